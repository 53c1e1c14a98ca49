#include "probes/run_conditions_reply.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "base/text_format.h"
#include "probes/powershell.h"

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

StartConditions decodeRunConditions(const CommandOutput& run, const PowerMoment& power) {
  JsonValue reply;
  // A failed script leaves every fact it reads unknown.
  if (decodePsJSON(run, reply)) reply = JsonValue();
  return decodeConditionsReply(reply, power);
}

}  // namespace velto
