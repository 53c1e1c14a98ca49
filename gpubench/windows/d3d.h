#pragma once
// The Direct3D header of velto-gpu: the project's lean windows.h, then Direct3D 11,
// DXGI 1.1 and the HLSL compiler (d3dcompiler_47).

#include "agent/platform/windows/win.h"

#include <d3d11.h>
#include <d3dcompiler.h>
#include <dxgi.h>
