// Feeds arbitrary bytes to the decoders of the page's posted bodies and checks what
// must always hold: no crash, and whatever decoded re-encodes as valid JSON.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"

using velto::fuzz::mustReparse;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  velto::BrowserDisplay display;
  if (!velto::decodeFirstValue(body, display)) {
    auto encoded = velto::encodeJson(display);
    if (!encoded.error()) mustReparse(encoded.value());  // a posted number can still be finite only
  }
  velto::BrowserAudio audio;
  (void)velto::decodeFirstValue(body, audio);  // whatever it filled must encode
  mustReparse(velto::encodeJson(audio).value());

  auto generic = velto::parseFirstJsonValue(body, velto::JsonNumbers::kDoubles);
  if (!generic.error()) velto::fuzz::mustRoundTrip(generic.value());
  return 0;
}
