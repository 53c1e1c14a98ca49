// Feeds arbitrary bytes to the reader of velto-gpu's result line; what decoded must
// re-encode as valid JSON.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "stages/native_gpu.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  const auto result = velto::decodeNativeGPUOutput(output);
  if (!result.hasValue()) return 0;
  velto::JsonWriter w;
  w.beginArray();
  w.string(result.value().adapter);
  w.string(result.value().error);
  w.string(result.value().raster.error);
  w.string(result.value().compute.error);
  w.number(result.value().score);
  w.number(result.value().raster.fps);
  w.number(result.value().compute.gflops);
  w.endArray();
  const auto encoded = w.finish();
  if (!encoded.error()) velto::fuzz::mustReparse(encoded.value());
  return 0;
}
