// The "inventory" stage: reads the machine's system map, publishes it through the
// host for the report and the Windows health stage, counts disks, adapters and audio
// entries, and shows the main facts. It judges nothing: 100 when the inventory could
// be read, 0 with a warning when it could not.
#include "stages/stage_inventory.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/text_format.h"
#include "probes/powershell.h"
#include "probes/system_collectors.h"

namespace velto {
namespace {

std::string fixed(double value, int decimals) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  return res.ec == std::errc() ? std::string(buf, res.ptr) : std::string("0");
}

// A number cut toward zero to an integer, held within ±9e18 so the conversion is defined.
std::int64_t truncated(double value) {
  constexpr double kLimit = 9e18;
  return static_cast<std::int64_t>(std::trunc(std::clamp(value, -kLimit, kLimit)));
}

const JsonValue* member(const JsonValue& system, std::string_view key) {
  if (!system.is_object()) return nullptr;
  const auto it = system.find(key);
  return it == system.end() ? nullptr : &*it;
}

double number(const JsonValue& system, std::string_view key) {
  const JsonValue* v = member(system, key);
  return v ? toFloat(*v) : 0;
}

// The first item of a list member as text, when the member is a non-empty list.
const JsonValue* firstItem(const JsonValue& system, std::string_view key) {
  const JsonValue* v = member(system, key);
  if (!v || !v->is_array() || v->empty()) return nullptr;
  return &v->front();
}

}  // namespace

std::string systemText(const JsonValue& system, std::string_view key) {
  const JsonValue* v = member(system, key);
  return v ? jsonText(*v) : std::string();
}

StageOutcome judgeInventory(const JsonValue& system, std::int64_t disks, std::int64_t adapters, std::int64_t audio) {
  StageOutcome out;
  const double ramGb = number(system, "ramGb");
  std::vector<Metric> metrics = {
      {"OS", systemText(system, "os"), "", ""},
      {"CPU", systemText(system, "cpu"), "", ""},
      {"Cores / threads",
       std::to_string(truncated(number(system, "cores"))) + " / " + std::to_string(truncated(number(system, "threads"))),
       "", ""},
      {"Memory", fixed(ramGb, 1) + " GB", "", ""},
      {"Motherboard", systemText(system, "motherboard"), "", ""},
      {"BIOS", systemText(system, "bios"), "", ""},
      {"Physical disks", std::to_string(disks), "", ""},
      {"Network adapters", std::to_string(adapters), "", ""},
      {"Audio endpoints", std::to_string(audio), "", ""},
  };

  const std::string error = systemText(system, "error");
  if (!error.empty()) {
    out.status = StageStatus::Warn;
    out.score = 0;
    out.summary = "Inventory failed: " + error;
    out.metrics = std::move(metrics);
    out.findings = std::vector<Finding>{
        {"warn", "System inventory could not be read", error, "Run the agent as administrator and retry."}};
    return out;
  }

  if (const JsonValue* gpu = firstItem(system, "gpus")) metrics.push_back({"Graphics", jsonText(*gpu), "", ""});
  if (const JsonValue* monitor = firstItem(system, "monitors"))
    metrics.push_back({"Monitor", jsonText(*monitor), "", ""});

  out.status = StageStatus::Done;
  out.score = 100;
  out.summary = systemText(system, "cpu") + " \u00b7 " + fixed(ramGb, 1) + " GB RAM \u00b7 " +
                countText(disks, "physical disk", "physical disks");
  out.metrics = std::move(metrics);
  out.findings = std::vector<Finding>{};
  return out;
}

Result<StageOutcome> stageInventory(StageHost& host, const ContextPtr&) {
  host.progress(8, "Reading firmware, CPU, memory modules, disks and buses");
  const ProbeLimits& probes = host.settings().tuning.probes;
  JsonValue system = collectSystemWindows(probes);
  host.editSystemMap([&system](std::optional<JsonValue>& map) { map = system; });

  host.progress(45, "Enumerating GPUs, monitors, network adapters and battery");
  const auto disks = collectDiskHealth(probes);
  const auto diskCount = disks.error() ? std::int64_t{0} : static_cast<std::int64_t>(disks.value().size());
  const auto adapterCount = static_cast<std::int64_t>(collectNetAdapters(probes).size());
  const auto audioCount = static_cast<std::int64_t>(collectAudioInfo(probes).size());

  host.progress(80, "Cross-checking device inventory");
  return judgeInventory(system, diskCount, adapterCount, audioCount);
}

}  // namespace velto
