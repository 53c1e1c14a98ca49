#pragma once
// The one Windows header of velto-gpu: a lean windows.h without min/max macros, then
// Direct3D 11, DXGI 1.1 and the HLSL compiler (d3dcompiler_47).

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <d3d11.h>
#include <d3dcompiler.h>
#include <dxgi.h>
