#include "gpubench/windows/gpu_sync.h"
#include "gpubench/windows/shaders.h"
#include "gpubench/windows/workloads.h"

namespace velto::gpubench {
namespace {

constexpr UINT kTargetSize = 1024;
constexpr int kFrames = 90;

}  // namespace

RasterResult runRaster(ID3D11Device* device, ID3D11DeviceContext* context) {
  RasterResult r;
  ComPtr<ID3DBlob> vsCode = compileShader(kVertexShaderSource, "vs_5_0");
  ComPtr<ID3DBlob> psCode = compileShader(kPixelShaderSource, "ps_5_0");
  if (!vsCode || !psCode) {
    r.error = "D3D11 shader compilation failed";
    return r;
  }

  ComPtr<ID3D11VertexShader> vs;
  ComPtr<ID3D11PixelShader> ps;
  HRESULT hr = device->CreateVertexShader(vsCode->GetBufferPointer(), vsCode->GetBufferSize(), nullptr, vs.put());
  if (SUCCEEDED(hr))
    hr = device->CreatePixelShader(psCode->GetBufferPointer(), psCode->GetBufferSize(), nullptr, ps.put());
  vsCode.reset();
  psCode.reset();
  if (FAILED(hr)) {
    r.error = "D3D11 shader creation failed";
    return r;
  }

  D3D11_TEXTURE2D_DESC td{};
  td.Width = kTargetSize;
  td.Height = kTargetSize;
  td.MipLevels = 1;
  td.ArraySize = 1;
  td.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  td.SampleDesc.Count = 1;
  td.SampleDesc.Quality = 0;
  td.Usage = D3D11_USAGE_DEFAULT;
  td.BindFlags = D3D11_BIND_RENDER_TARGET;
  td.CPUAccessFlags = 0;
  td.MiscFlags = 0;
  ComPtr<ID3D11Texture2D> target;
  if (FAILED(device->CreateTexture2D(&td, nullptr, target.put()))) {
    r.error = "D3D11 render target creation failed";
    return r;
  }
  ComPtr<ID3D11RenderTargetView> view;
  if (FAILED(device->CreateRenderTargetView(target.get(), nullptr, view.put()))) {
    r.error = "D3D11 render target view creation failed";
    return r;
  }
  ComPtr<ID3D11Query> query = createEventQuery(device);

  // The target is never cleared or read back: only the shading work matters.
  ID3D11RenderTargetView* views[] = {view.get()};
  context->OMSetRenderTargets(1, views, nullptr);
  D3D11_VIEWPORT viewport{};
  viewport.Width = static_cast<float>(kTargetSize);
  viewport.Height = static_cast<float>(kTargetSize);
  viewport.MinDepth = 0;
  viewport.MaxDepth = 1;
  context->RSSetViewports(1, &viewport);
  context->IASetInputLayout(nullptr);  // the vertex shader needs only SV_VertexID
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  context->VSSetShader(vs.get(), nullptr, 0);
  context->PSSetShader(ps.get(), nullptr, 0);

  const std::int64_t t0 = nowNs();
  for (int i = 0; i < kFrames; ++i) context->Draw(3, 0);
  const bool finished = finishGpuWork(context, query.get());
  const std::int64_t t1 = nowNs();
  r.frames = kFrames;
  r.seconds = static_cast<double>(t1 - t0) / 1e9;

  if (!finished) {
    r.error = "GPU did not finish the raster workload";
  } else if (r.seconds > 0) {
    r.ok = true;
    r.fps = kFrames / r.seconds;
    r.frameMs = r.seconds * 1000 / kFrames;
  }
  return r;  // releases the query, the view, the target and both shaders
}

}  // namespace velto::gpubench
