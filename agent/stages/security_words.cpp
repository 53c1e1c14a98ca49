#include "stages/security_words.h"

#include <optional>
#include <utility>
#include <vector>

#include "base/ascii.h"

namespace velto {
namespace {

constexpr const char* kDot = " \u00b7 ";

std::string trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

// "A=True, B=False" as (name, on) pairs; none when any part is not such a pair.
std::optional<std::vector<std::pair<std::string, bool>>> pairs(const std::string& text) {
  std::vector<std::pair<std::string, bool>> out;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string part = trimmed(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const auto eq = part.find('=');
    if (eq == std::string::npos || eq == 0) return std::nullopt;
    const std::string value = asciiLower(trimmed(std::string_view(part).substr(eq + 1)));
    if (value != "true" && value != "false") return std::nullopt;
    out.emplace_back(trimmed(std::string_view(part).substr(0, eq)), value == "true");
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::string listed(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

}  // namespace

std::string tpmWords(const std::string& tpm) {
  const std::string lower = asciiLower(tpm);
  if (lower == "present, ready=true") return "Present, ready";
  if (lower == "present, ready=false") return "Present, not ready";
  return tpm;
}

std::string defenderWords(const std::string& defender) {
  const auto p = pairs(defender);
  if (!p) return defender;
  std::string out;
  for (const auto& [name, on] : *p) {
    const std::string what = asciiLower(name) == "real-time" ? "Real-time protection" : name;
    out += (out.empty() ? "" : kDot) + what + (on ? " on" : " off");
  }
  return out;
}

std::string firewallWords(const std::string& firewall) {
  const auto p = pairs(firewall);
  if (!p) return firewall;
  std::vector<std::string> on, off;
  for (const auto& [name, enabled] : *p) (enabled ? on : off).push_back(name);
  std::string out;
  if (!on.empty()) out = "On (" + listed(on) + ")";
  if (!off.empty()) out += (out.empty() ? "Off (" : std::string(kDot) + "off (") + listed(off) + ")";
  return out;
}

}  // namespace velto
