#include "gpubench/windows/gpu_sync.h"

namespace velto::gpubench {
namespace {

// D3DCOMPILE_ENABLE_STRICTNESS | D3DCOMPILE_OPTIMIZATION_LEVEL3.
constexpr UINT kCompileFlags = D3DCOMPILE_ENABLE_STRICTNESS | D3DCOMPILE_OPTIMIZATION_LEVEL3;
static_assert(kCompileFlags == 0x8800);

constexpr DWORD kPollIntervalMs = 2;

bool waitForQuery(ID3D11DeviceContext* context, ID3D11Query* query) {
  const std::int64_t start = nowNs();
  for (;;) {
    // No output buffer: S_OK once the GPU has passed the event, S_FALSE before that.
    const HRESULT hr = context->GetData(query, nullptr, 0, 0);
    if (hr == S_OK) return true;
    if (hr != S_FALSE) return false;
    if (static_cast<double>(nowNs() - start) / 1e9 * 1000 > kGpuWaitLimitMs) return false;
    Sleep(kPollIntervalMs);
  }
}

}  // namespace

std::int64_t nowNs() {
  static const std::int64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);  // never fails on Windows XP and later
    return static_cast<std::int64_t>(f.QuadPart);
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const auto ticks = static_cast<std::int64_t>(now.QuadPart);
  // Split so that ticks * 1e9 cannot overflow.
  return ticks / frequency * 1000000000 + ticks % frequency * 1000000000 / frequency;
}

ComPtr<ID3DBlob> compileShader(std::string_view source, const char* profile) {
  ComPtr<ID3DBlob> code;
  ComPtr<ID3DBlob> messages;
  const HRESULT hr = D3DCompile(source.data(), source.size(), nullptr, nullptr, nullptr, "main", profile,
                                kCompileFlags, 0, code.put(), messages.put());
  if (FAILED(hr)) code.reset();
  return code;
}

ComPtr<ID3D11Query> createEventQuery(ID3D11Device* device) {
  D3D11_QUERY_DESC desc{};
  desc.Query = D3D11_QUERY_EVENT;
  desc.MiscFlags = 0;
  ComPtr<ID3D11Query> query;
  if (FAILED(device->CreateQuery(&desc, query.put()))) query.reset();
  return query;
}

bool finishGpuWork(ID3D11DeviceContext* context, ID3D11Query* query) {
  if (query != nullptr) context->End(query);
  context->Flush();
  return query == nullptr || waitForQuery(context, query);
}

}  // namespace velto::gpubench
