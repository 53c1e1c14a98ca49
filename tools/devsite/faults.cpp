#include "devsite/faults.h"

#include <algorithm>

namespace velto::devsite {
namespace {

constexpr std::int64_t kMaxMillis = 600'000;
constexpr std::int64_t kMaxBodyBytes = std::int64_t{1} << 40;

Result<std::int64_t> integerMember(const JsonValue& v, const std::string& name, std::int64_t lo, std::int64_t hi) {
  if (!v.is_number_integer() && !v.is_number_unsigned())
    return Error(name + " must be a whole number, got " + v.dump());
  const auto n = v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(hi)
                     ? hi + 1
                     : v.get<std::int64_t>();
  if (n < lo || n > hi)
    return Error(name + " must be between " + std::to_string(lo) + " and " + std::to_string(hi));
  return n;
}

}  // namespace

bool validRouteName(const std::string& route) {
  const auto blank = route.find(' ');
  if (blank == std::string::npos || blank == 0 || blank + 1 >= route.size()) return false;
  if (!std::all_of(route.begin(), route.begin() + static_cast<std::ptrdiff_t>(blank),
                   [](char c) { return c >= 'A' && c <= 'Z'; }))
    return false;
  const std::string path = route.substr(blank + 1);
  return path[0] == '/' && path.find_first_of(" ?#") == std::string::npos;
}

Result<Fault> parseFault(const JsonValue& faultRule) {
  if (!faultRule.is_object()) return Error("a fault must be a JSON object");
  Fault f;
  for (const auto& [name, v] : faultRule.items()) {
    Error e;
    if (name == "status") {
      auto n = integerMember(v, name, 100, 599);
      e = n.error();
      if (!e) f.status = static_cast<int>(n.value());
    } else if (name == "body") {
      if (!v.is_string()) e = Error("body must be text");
      else f.body = v.get<std::string>();
    } else if (name == "bodyBytes") {
      auto n = integerMember(v, name, 0, kMaxBodyBytes);
      e = n.error();
      if (!e) f.bodyBytes = static_cast<std::uint64_t>(n.value());
    } else if (name == "delayMs") {
      auto n = integerMember(v, name, 0, kMaxMillis);
      e = n.error();
      if (!e) f.delay = std::chrono::milliseconds(n.value());
    } else if (name == "stallMs") {
      auto n = integerMember(v, name, 0, kMaxMillis);
      e = n.error();
      if (!e) f.stall = std::chrono::milliseconds(n.value());
    } else if (name == "cut") {
      if (!v.is_boolean()) e = Error("cut must be true or false");
      else f.cut = v.get<bool>();
    } else if (name == "times") {
      auto n = integerMember(v, name, 1, std::int64_t{1} << 40);
      e = n.error();
      if (!e) f.times = n.value();
    } else {
      e = Error("unknown fault member \"" + name + "\"");
    }
    if (e) return e;
  }
  return f;
}

JsonValue faultJson(const Fault& f) {
  JsonValue j = jsonObject();
  if (f.status) j["status"] = *f.status;
  if (f.body) j["body"] = *f.body;
  if (f.bodyBytes) j["bodyBytes"] = *f.bodyBytes;
  if (f.delay.count()) j["delayMs"] = f.delay.count();
  if (f.stall.count()) j["stallMs"] = f.stall.count();
  if (f.cut) j["cut"] = true;
  if (f.times) j["times"] = *f.times;
  return j;
}

Error FaultTable::replace(const JsonValue& table) {
  if (!table.is_object()) return Error("faults must be a JSON object keyed by \"METHOD /path\"");
  std::map<std::string, Fault> next;
  for (const auto& [route, v] : table.items()) {
    if (!validRouteName(route)) return Error("\"" + route + "\" is not a route name like \"GET /api/speed\"");
    Result<Fault> f = parseFault(v);
    if (f.error()) return f.error().wrap(route);
    next[route] = f.value();
  }
  std::lock_guard lock(mu_);
  faults_ = std::move(next);
  return {};
}

void FaultTable::set(const std::string& route, const Fault& fault) {
  std::lock_guard lock(mu_);
  faults_[route] = fault;
}

void FaultTable::clear() {
  std::lock_guard lock(mu_);
  faults_.clear();
}

std::optional<Fault> FaultTable::take(const std::string& route) {
  std::lock_guard lock(mu_);
  const auto it = faults_.find(route);
  if (it == faults_.end()) return std::nullopt;
  Fault f = it->second;
  if (it->second.times && --*it->second.times <= 0) faults_.erase(it);
  return f;
}

JsonValue FaultTable::describe() const {
  std::lock_guard lock(mu_);
  JsonValue j = jsonObject();
  for (const auto& [route, f] : faults_) j[route] = faultJson(f);
  return j;
}

}  // namespace velto::devsite
