#pragma once
// The two fixed workloads. Each records its own failure and never affects the other.

#include "gpubench/run_record.h"
#include "gpubench/windows/d3d.h"

namespace velto::gpubench {

/// Draws the full-screen triangle 90 times with the heavy pixel shader into a
/// 1024 x 1024 RGBA8 target and times it up to the GPU's completion.
RasterResult runRaster(ID3D11Device* device, ID3D11DeviceContext* context);

/// Dispatches the compute shader 40 times over 1024 x 1024 threads, one float each
/// into a structured buffer, and times it up to the GPU's completion.
ComputeResult runCompute(ID3D11Device* device, ID3D11DeviceContext* context);

}  // namespace velto::gpubench
