// Feeds arbitrary bytes to the public decoders of the PowerShell probes, the same
// functions the collectors apply to a script's output. The first byte picks the
// decoder and whether the run also failed (a non-zero exit beside the output); the
// rest is the script's output as the bridge hands it over.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/run_conditions.h"
#include "fuzz_check.h"
#include "probes/gpu_collector.h"
#include "probes/memory_collector.h"
#include "probes/powershell.h"
#include "probes/run_conditions_reply.h"
#include "probes/system_collectors.h"
#include "probes/windows_collectors.h"

namespace {

// Every value a decoder returns must be one the JSON writer can encode (no NaN or
// infinite number, only valid UTF-8) and read back.
void mustEncode(const velto::JsonValue& value) {
  const auto encoded = velto::encodeJsonValue(value);
  if (encoded.error()) std::abort();
  velto::fuzz::mustReparse(encoded.value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string output(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Half the inputs come with the run's failure beside them: valid JSON still counts.
  const velto::CommandOutput run{output, data[0] & 0x80 ? velto::Error("exit status 1") : velto::Error()};
  switch (data[0] % 14) {
    case 0: (void)velto::decodeDisplayInfo(run); break;
    case 1: (void)velto::decodeNetAdapters(run); break;
    case 2: (void)velto::decodeDiskHealth(run); break;
    case 3: (void)velto::decodeSensorSnapshot(run); break;
    case 4: (void)velto::decodePowerInfo(run); break;
    case 5: (void)velto::decodeWindowsHealth(run); break;
    case 6: (void)velto::decodeSecurityInfo(run); break;
    case 7: (void)velto::decodeStabilityInfo(run); break;
    case 8: (void)velto::decodeAudioDevices(run); break;
    case 9: {
      // The system map: whatever it holds is carried into the report whole.
      const velto::JsonValue system = velto::decodeSystemMap(run);
      velto::fuzz::mustRoundTrip(system);
      if (system.is_object()) {
        for (const auto& [key, value] : system.items()) {
          (void)velto::toFloat(value);
          (void)velto::jsonText(value);
        }
      }
      break;
    }
    case 10: (void)velto::decodeDiskFree(run); break;
    case 11: {
      // The run-conditions reply: whatever it holds, the conditions the report
      // carries must encode and read again.
      velto::RunConditions conditions;
      conditions.start = velto::decodeRunConditions(run, {});
      mustEncode(velto::conditionsJson(conditions));
      break;
    }
    case 12: (void)velto::decodeGPUInfo(run); break;
    default: (void)velto::decodeMemoryFacts(run); break;
  }
  return 0;
}
