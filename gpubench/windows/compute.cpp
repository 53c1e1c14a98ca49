#include "gpubench/windows/gpu_sync.h"
#include "gpubench/windows/shaders.h"
#include "gpubench/windows/workloads.h"

namespace velto::gpubench {
namespace {

constexpr UINT kElements = 1024 * 1024;  // one float per thread
constexpr UINT kGroups = 64;             // per axis: 64 groups of 16 threads = 1024
constexpr int kDispatches = 40;
// Floating-point operations of the whole workload: dispatches x groups per dispatch
// x threads per group x loop iterations x 6 operations counted per iteration.
constexpr double kWorkloadFlops = 40.0 * 4096 * 256 * 512 * 6;
static_assert(kWorkloadFlops == 128849018880.0);

}  // namespace

ComputeResult runCompute(ID3D11Device* device, ID3D11DeviceContext* context) {
  ComputeResult c;
  ComPtr<ID3DBlob> code = compileShader(kComputeShaderSource, "cs_5_0");
  if (!code) {
    c.error = "D3D11 compute shader compilation failed";
    return c;
  }
  ComPtr<ID3D11ComputeShader> cs;
  const HRESULT hr = device->CreateComputeShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, cs.put());
  code.reset();
  if (FAILED(hr)) {
    c.error = "D3D11 compute shader creation failed";
    return c;
  }

  D3D11_BUFFER_DESC bd{};
  bd.ByteWidth = kElements * sizeof(float);
  bd.Usage = D3D11_USAGE_DEFAULT;
  bd.BindFlags = D3D11_BIND_UNORDERED_ACCESS;
  bd.CPUAccessFlags = 0;
  bd.MiscFlags = D3D11_RESOURCE_MISC_BUFFER_STRUCTURED;
  bd.StructureByteStride = sizeof(float);
  ComPtr<ID3D11Buffer> buffer;
  if (FAILED(device->CreateBuffer(&bd, nullptr, buffer.put()))) {
    c.error = "D3D11 compute buffer creation failed";
    return c;
  }
  D3D11_UNORDERED_ACCESS_VIEW_DESC ud{};
  ud.Format = DXGI_FORMAT_UNKNOWN;
  ud.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
  ud.Buffer.FirstElement = 0;
  ud.Buffer.NumElements = kElements;
  ud.Buffer.Flags = 0;
  ComPtr<ID3D11UnorderedAccessView> uav;
  if (FAILED(device->CreateUnorderedAccessView(buffer.get(), &ud, uav.put()))) {
    c.error = "D3D11 compute UAV creation failed";
    return c;
  }
  ComPtr<ID3D11Query> query = createEventQuery(device);

  context->CSSetShader(cs.get(), nullptr, 0);
  ID3D11UnorderedAccessView* views[] = {uav.get()};
  context->CSSetUnorderedAccessViews(0, 1, views, nullptr);

  const std::int64_t t0 = nowNs();
  for (int i = 0; i < kDispatches; ++i) context->Dispatch(kGroups, kGroups, 1);
  const bool finished = finishGpuWork(context, query.get());
  const std::int64_t t1 = nowNs();
  c.dispatches = kDispatches;
  c.seconds = static_cast<double>(t1 - t0) / 1e9;

  if (!finished) {
    c.error = "GPU did not finish the compute workload";
  } else {
    c.ok = c.seconds > 0;
    c.gflops = c.seconds > 0 ? kWorkloadFlops / c.seconds / 1e9 : 0;
  }
  return c;  // releases the query, the view, the buffer and the shader
}

}  // namespace velto::gpubench
