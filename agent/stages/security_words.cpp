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

// One "Name=True" pair: on, off, or not known (an empty or "Unknown" value).
struct Pair {
  std::string name;
  std::optional<bool> on;
};

// "A=True, B=False" as pairs; none when any part is not such a pair.
std::optional<std::vector<Pair>> pairs(std::string_view text) {
  std::vector<Pair> out;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string part = trimmed(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const auto eq = part.find('=');
    if (eq == std::string::npos || eq == 0) return std::nullopt;
    const std::string value = asciiLower(trimmed(std::string_view(part).substr(eq + 1)));
    Pair p{trimmed(std::string_view(part).substr(0, eq)), std::nullopt};
    if (value == "true") {
      p.on = true;
    } else if (value == "false") {
      p.on = false;
    } else if (!value.empty() && value != "unknown") {
      return std::nullopt;
    }
    out.push_back(std::move(p));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// The text before " · " (the pairs) and from it on (a remark such as " · Passive Mode").
std::pair<std::string_view, std::string_view> splitRemark(std::string_view text) {
  const auto at = text.find(kDot);
  if (at == std::string_view::npos) return {text, {}};
  return {text.substr(0, at), text.substr(at)};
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
  if (lower == "present, ready=unknown" || lower == "present, ready=") return "Present, readiness unknown";
  return tpm;
}

std::string defenderWords(const std::string& defender) {
  const auto [head, remark] = splitRemark(defender);
  const auto p = pairs(head);
  if (!p) return defender;
  std::string out;
  for (const Pair& pair : *p) {
    const std::string what = asciiLower(pair.name) == "real-time" ? "Real-time protection" : pair.name;
    out += (out.empty() ? "" : kDot) + what + (!pair.on ? " unknown" : *pair.on ? " on" : " off");
  }
  return out + std::string(remark);
}

std::string firewallWords(const std::string& firewall) {
  const auto p = pairs(firewall);
  if (!p) return firewall;
  std::vector<std::string> on, off, unknown;
  for (const Pair& pair : *p) (!pair.on ? unknown : *pair.on ? on : off).push_back(pair.name);
  std::string out;
  const auto add = [&out](const char* first, const char* later, const std::vector<std::string>& names) {
    if (names.empty()) return;
    out += (out.empty() ? std::string(first) : std::string(kDot) + later) + " (" + listed(names) + ")";
  };
  add("On", "on", on);
  add("Off", "off", off);
  add("Unknown", "unknown", unknown);
  return out;
}

}  // namespace velto
