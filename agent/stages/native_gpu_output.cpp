// Reading velto-gpu's one JSON line back, apart from starting the program, so that
// the decoder can be tested and fuzzed on any host.
#include "stages/native_gpu.h"

#include "base/utf8.h"

namespace velto {

void decodeFields(FieldReader& r, NativeRasterResult& raster) {
  r.read("ok", raster.ok);
  r.read("fps", raster.fps);
  r.read("frameMs", raster.frameMs);
  r.read("frames", raster.frames);
  r.read("seconds", raster.seconds);
  r.read("error", raster.error);
}

void decodeFields(FieldReader& r, NativeComputeResult& compute) {
  r.read("ok", compute.ok);
  r.read("gflops", compute.gflops);
  r.read("dispatches", compute.dispatches);
  r.read("seconds", compute.seconds);
  r.read("error", compute.error);
}

void decodeFields(FieldReader& r, NativeGPUResult& result) {
  r.read("ok", result.ok);
  r.read("adapter", result.adapter);
  r.read("vendorId", result.vendorId);
  r.read("deviceId", result.deviceId);
  r.read("vramMb", result.vramMb);
  r.read("software", result.software);
  r.read("featureLevel", result.featureLevel);
  r.read("score", result.score);
  r.read("error", result.error);
  r.read("raster", result.raster);
  r.read("compute", result.compute);
}

Result<NativeGPUResult> decodeNativeGPUOutput(std::string_view output) {
  // velto-gpu writes the adapter name one byte per UTF-16 unit. Bytes that are not
  // UTF-8 read as U+FFFD; so do the control bytes a name can narrow to, which it
  // writes unescaped and which can only stand inside a string of its line (JSON
  // allows none of them anywhere), so that an unusual name does not void the run.
  std::string text;
  for (const char c : toValidUtf8(output)) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') {
      appendUtf8(text, U'\uFFFD');
    } else {
      text += c;
    }
  }
  NativeGPUResult out;
  if (const Error err = decodeDocument(text, out)) return err.wrap("native GPU benchmark returned invalid data");
  if (!out.ok) return Error("native GPU benchmark could not create a Direct3D device: " + out.error);
  return out;
}

}  // namespace velto
