#pragma once
// What both workloads share: the clock, shader compilation and waiting for the GPU.

#include <cstdint>
#include <string_view>

#include "gpubench/windows/com_ptr.h"
#include "gpubench/windows/d3d.h"

namespace velto::gpubench {

/// A workload whose GPU work has not finished after this long counts as failed.
inline constexpr double kGpuWaitLimitMs = 120000;

/// Monotonic time in nanoseconds (QueryPerformanceCounter), for spans only.
std::int64_t nowNs();

/// Compiles `source` with entry point "main" for `profile` ("vs_5_0", "ps_5_0",
/// "cs_5_0"), strict and fully optimised. The compiler's messages are dropped;
/// empty on failure.
ComPtr<ID3DBlob> compileShader(std::string_view source, const char* profile);

/// An event query, or empty when the device cannot make one (the workload is then
/// timed without waiting for the GPU).
ComPtr<ID3D11Query> createEventQuery(ID3D11Device* device);

/// Marks the end of the submitted work with `query` (when there is one), flushes and
/// waits for the GPU to reach the mark, polling every 2 ms. False when the query
/// reports an error or the GPU has not finished within kGpuWaitLimitMs.
bool finishGpuWork(ID3D11DeviceContext* context, ID3D11Query* query);

}  // namespace velto::gpubench
