#include "core/run_conditions.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "base/text_format.h"

namespace velto {
namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::optional<double> numberMember(const JsonValue& o, const char* key) {
  const auto it = o.find(key);
  if (it == o.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

std::string textMember(const JsonValue& o, const char* key) {
  const auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

double roundTenth(double v) { return std::round(v * 10) / 10; }

JsonValue orNull(const std::optional<double>& v) { return v ? JsonValue(*v) : JsonValue(); }
JsonValue orNull(const std::optional<bool>& v) { return v ? JsonValue(*v) : JsonValue(); }

std::string powerSource(const PowerMoment& p) {
  if (!p.onBattery) return "unknown";
  return *p.onBattery ? "battery" : "mains";
}

JsonValue momentJson(const PowerMoment& p) {
  JsonValue o = jsonObject();
  o["powerSource"] = powerSource(p);
  o["chargePercent"] = orNull(p.chargePercent);
  o["tempC"] = orNull(p.tempC);
  o["tempNeedsAdmin"] = p.tempNeedsAdmin;
  return o;
}

}  // namespace

std::optional<bool> looksVirtual(const std::string& manufacturer, const std::string& model) {
  const std::string m = lower(manufacturer);
  const std::string n = lower(model);
  if (m.empty() && n.empty()) return std::nullopt;
  const auto has = [](const std::string& text, const char* part) { return text.find(part) != std::string::npos; };
  // Hyper-V: "Microsoft Corporation" / "Virtual Machine"; VMware: "VMware, Inc." /
  // "VMware7,1"; VirtualBox: "innotek GmbH" / "VirtualBox"; QEMU/KVM: "QEMU" /
  // "Standard PC (Q35 + ICH9, 2009)"; Xen: "Xen" / "HVM domU"; Parallels.
  for (const char* part : {"vmware", "innotek", "qemu", "xen", "parallels", "red hat"}) {
    if (has(m, part)) return true;
  }
  for (const char* part : {"virtual machine", "virtualbox", "vmware", "kvm", "hvm domu", "standard pc (", "bochs"}) {
    if (has(n, part)) return true;
  }
  return false;
}

StartConditions decodeConditionsReply(const JsonValue& reply, const PowerMoment& power) {
  StartConditions c;
  c.power = power;
  if (!reply.is_object()) return c;
  c.powerPlanGuid = lower(textMember(reply, "powerPlanGuid"));
  c.powerPlanName = textMember(reply, "powerPlanName");
  c.freeMemoryMb = numberMember(reply, "freeMemoryMb");
  c.totalMemoryMb = numberMember(reply, "totalMemoryMb");
  const std::string manufacturer = textMember(reply, "manufacturer");
  const std::string model = textMember(reply, "model");
  c.virtualMachine = looksVirtual(manufacturer, model);
  c.machineModel = manufacturer.empty() || model.empty() ? manufacturer + model : manufacturer + " " + model;
  // One sample prints as a bare number unless the script keeps the list; take both.
  std::vector<double> samples;
  if (const auto it = reply.find("loadSamples"); it != reply.end()) {
    if (it->is_number() && std::isfinite(it->get<double>())) samples.push_back(it->get<double>());
    if (it->is_array()) {
      for (const JsonValue& v : *it) {
        if (v.is_number() && std::isfinite(v.get<double>())) samples.push_back(v.get<double>());
      }
    }
  }
  if (!samples.empty()) {
    double sum = 0;
    for (double v : samples) sum += v;
    c.backgroundLoadPercent = roundTenth(std::clamp(sum / static_cast<double>(samples.size()), 0.0, 100.0));
  }
  return c;
}

std::vector<ConditionFlag> conditionFlags(const RunConditions& conditions) {
  std::vector<ConditionFlag> flags;
  const StartConditions& s = conditions.start;
  const bool batteryAtStart = s.power.onBattery.value_or(false);
  const bool batteryAtEnd = conditions.end && conditions.end->onBattery.value_or(false);
  if (batteryAtStart || batteryAtEnd) {
    flags.push_back({"battery", batteryAtStart ? "Running on battery" : "The charger was unplugged during the run",
                     "Windows slows the processor on battery: plug in the charger and run again."});
  }
  if (s.powerPlanGuid == kPowerSaverGuid) {
    const std::string name = s.powerPlanName.empty() ? "Power saver" : s.powerPlanName;
    flags.push_back({"powerSaver", "Power plan \u201c" + name + "\u201d is active",
                     "This plan holds the processor back: choose Balanced or High performance in Power Options and run "
                     "again."});
  }
  if (s.backgroundLoadPercent && *s.backgroundLoadPercent > kBusyLoadPercent) {
    flags.push_back({"backgroundLoad", formatText("Processor %.0f%% busy before the run", *s.backgroundLoadPercent),
                     "Other programs were using the processor: close them, wait a minute and run again."});
  }
  if (s.power.tempC && *s.power.tempC >= kHotStartC) {
    flags.push_back({"hotStart", formatText("Processor already at %.0f\u00b0C at the start", *s.power.tempC),
                     "A hot processor slows itself down: let the PC cool for a few minutes and run again."});
  }
  return flags;
}

JsonValue conditionsJson(const RunConditions& conditions) {
  const StartConditions& s = conditions.start;
  JsonValue start = momentJson(s.power);
  start["powerPlan"] = s.powerPlanName.empty() ? JsonValue() : JsonValue(s.powerPlanName);
  start["powerPlanGuid"] = s.powerPlanGuid.empty() ? JsonValue() : JsonValue(s.powerPlanGuid);
  start["backgroundLoadPercent"] = orNull(s.backgroundLoadPercent);
  start["freeMemoryMb"] = orNull(s.freeMemoryMb);
  start["totalMemoryMb"] = orNull(s.totalMemoryMb);
  start["virtualMachine"] = orNull(s.virtualMachine);
  start["machine"] = s.machineModel;

  JsonValue flags = JsonValue::array();
  for (const ConditionFlag& f : conditionFlags(conditions)) {
    JsonValue o = jsonObject();
    o["key"] = f.key;
    o["title"] = f.title;
    o["advice"] = f.advice;
    flags.push_back(std::move(o));
  }
  JsonValue out = jsonObject();
  out["start"] = std::move(start);
  out["end"] = conditions.end ? momentJson(*conditions.end) : JsonValue();
  out["flags"] = std::move(flags);
  return out;
}

}  // namespace velto
