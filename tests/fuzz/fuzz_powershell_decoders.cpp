// Feeds arbitrary bytes to the readers of PowerShell replies, the way psJSON and
// psJSONArray read a script's output for each collector's record. The first byte
// picks the record; the rest is the script's output.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/run_conditions.h"
#include "fuzz_check.h"
#include "probes/powershell.h"
#include "probes/system_collectors.h"
#include "probes/windows_collectors.h"

namespace {

// The display script's reply as system_collectors.cpp reads it (its record is private
// there): integers, a number and the " | "-joined monitor names.
struct DisplayReply {
  std::int64_t width = 0;
  std::int64_t height = 0;
  double refreshHz = 0;
  std::int64_t colorDepth = 0;
  std::string monitors;
};
void decodeFields(velto::FieldReader& r, DisplayReply& d) {
  r.read("width", d.width);
  r.read("height", d.height);
  r.read("refreshHz", d.refreshHz);
  r.read("colorDepth", d.colorDepth);
  r.read("monitors", d.monitors);
}

template <class T>
void one(std::string_view output) {
  T target;
  (void)velto::detail::decodePsOutput(velto::CommandOutput{std::string(output), {}},
                                      [&](std::string_view text) { return velto::decodeDocument(text, target); }, false);
}

template <class T>
void list(std::string_view output) {
  std::vector<T> target;
  (void)velto::detail::decodePsOutput(velto::CommandOutput{std::string(output), {}},
                                      [&](std::string_view text) { return velto::decodeDocument(text, target); }, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view output(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 12) {
    case 0: {
      DisplayReply reply;
      (void)velto::detail::decodePsOutput(velto::CommandOutput{std::string(output), {}},
                                          [&](std::string_view text) { return velto::decodeDocument(text, reply); }, false);
      (void)velto::splitMonitorNames(reply.monitors);
      break;
    }
    case 1: list<velto::NetAdapter>(output); break;
    case 2: list<velto::DiskHealth>(output); break;
    case 3: one<velto::SensorSnapshot>(output); break;
    case 4: one<velto::PowerInfo>(output); break;
    case 5: one<velto::WindowsHealth>(output); break;
    case 6: one<velto::SecurityInfo>(output); break;
    case 7: one<velto::StabilityInfo>(output); break;
    case 8: list<std::string>(output); break;  // the audio devices
    case 9: {
      // The system inventory and other generic maps: every number a double.
      velto::JsonValue system = velto::jsonObject();
      const velto::Error e = velto::detail::decodePsOutput(
          velto::CommandOutput{std::string(output), {}},
          [&](std::string_view text) { return velto::decodeDocument(text, system); }, false);
      if (!e) velto::fuzz::mustRoundTrip(system);
      if (system.is_object()) {
        for (const auto& [key, value] : system.items()) {
          (void)velto::toFloat(value);
          (void)velto::jsonText(value);
        }
      }
      break;
    }
    case 11: {
      // The run-conditions reply: whatever it holds, the conditions the report
      // carries must encode (no number that JSON cannot hold) and read again.
      velto::JsonValue reply;
      (void)velto::detail::decodePsOutput(velto::CommandOutput{std::string(output), {}},
                                          [&](std::string_view text) { return velto::decodeDocument(text, reply); }, false);
      velto::RunConditions conditions;
      conditions.start = velto::decodeConditionsReply(reply, {});
      const auto encoded = velto::encodeJsonValue(velto::conditionsJson(conditions));
      if (encoded.error()) std::abort();
      velto::fuzz::mustReparse(encoded.value());
      break;
    }
    default: {
      // A run that failed beside its output (a non-zero exit) is read the same way.
      velto::WindowsHealth health;
      (void)velto::detail::decodePsOutput(velto::CommandOutput{std::string(output), velto::Error("exit status 1")},
                                          [&](std::string_view text) { return velto::decodeDocument(text, health); },
                                          false);
    }
  }
  return 0;
}
