// Windows: adapter 0's facts from DXGI, a Direct3D 11 device on it (or on WARP when
// that fails), then the raster and compute workloads.
#include "gpubench/benchmark.h"

#include <iterator>

#include "gpubench/adapter_name.h"
#include "gpubench/windows/com_ptr.h"
#include "gpubench/windows/d3d.h"
#include "gpubench/windows/workloads.h"

namespace velto::gpubench {
namespace {

constexpr D3D_FEATURE_LEVEL kFeatureLevels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0,
                                                D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0};
static_assert(kInitialFeatureLevel == D3D_FEATURE_LEVEL_9_1);

// Adapter 0 in the system's order, the one Windows uses by default. Empty when the
// factory or the enumeration fails.
ComPtr<IDXGIAdapter1> firstAdapter(IDXGIFactory1* factory) {
  ComPtr<IDXGIAdapter1> adapter;
  if (factory != nullptr && FAILED(factory->EnumAdapters1(0, adapter.put()))) adapter.reset();
  return adapter;
}

HRESULT createDevice(IDXGIAdapter1* adapter, D3D_DRIVER_TYPE type, ComPtr<ID3D11Device>& device,
                     D3D_FEATURE_LEVEL& level, ComPtr<ID3D11DeviceContext>& context) {
  return D3D11CreateDevice(adapter, type, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, kFeatureLevels,
                           static_cast<UINT>(std::size(kFeatureLevels)), D3D11_SDK_VERSION, device.put(), &level,
                           context.put());
}

}  // namespace

RunRecord runBenchmark() {
  RunRecord run;
  // Declared in this order so they are released as context, device, adapter, factory.
  ComPtr<IDXGIFactory1> factory;
  if (FAILED(CreateDXGIFactory1(__uuidof(IDXGIFactory1), factory.putVoid()))) factory.reset();
  ComPtr<IDXGIAdapter1> adapter = firstAdapter(factory.get());
  if (adapter) {
    DXGI_ADAPTER_DESC1 desc{};
    if (SUCCEEDED(adapter->GetDesc1(&desc))) {
      run.adapter.name = narrowLow8(desc.Description, std::size(desc.Description));
      run.adapter.vendorId = desc.VendorId;
      run.adapter.deviceId = desc.DeviceId;
      run.adapter.dedicatedVideoMemory = desc.DedicatedVideoMemory;
    }
  }

  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  auto level = static_cast<D3D_FEATURE_LEVEL>(kInitialFeatureLevel);
  HRESULT hr = createDevice(adapter.get(), adapter ? D3D_DRIVER_TYPE_UNKNOWN : D3D_DRIVER_TYPE_HARDWARE, device,
                            level, context);
  if (FAILED(hr)) {
    // No usable hardware device: try Microsoft's software rasteriser. The adapter
    // facts above still describe adapter 0.
    run.software = true;
    hr = createDevice(nullptr, D3D_DRIVER_TYPE_WARP, device, level, context);
  }
  run.featureLevel = static_cast<std::int32_t>(level);
  run.deviceOk = SUCCEEDED(hr);
  if (!run.deviceOk) return run;

  run.raster = runRaster(device.get(), context.get());
  run.compute = runCompute(device.get(), context.get());
  return run;
}

}  // namespace velto::gpubench
