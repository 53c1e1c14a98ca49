#pragma once
// Fault switches of the site stand-in: per route, answers that let the agent's error
// paths be tested (another status, a short or oversized body, a delay, a pause in
// the middle of the body, a body cut off). Routes are named "METHOD /path" as the
// route table lists them ("GET /api/speed", "POST /api/diagnostics", "GET /r/").
//
// JSON form (the admin route's body and the -faults flag):
//   {"GET /api/speed": {"status": 204},
//    "POST /api/diagnostics": {"status": 500, "body": "busy", "times": 1},
//    "GET /api/speed?": ...}  is refused: keys are exactly a method, a blank, a path.
// Members of one fault, all optional:
//   status     (100..599) answer with this status and no work of the route; the
//              request body is still read first
//   body       (text) the reply body instead of the route's own
//   bodyBytes  (0..2^40) exactly this many body bytes: fewer than the route would
//              send (cut from its end) or more (padded with filler)
//   delayMs    (0..600000) wait this long before the status line
//   stallMs    (0..600000) pause this long after the first half of the body
//   cut        (bool) announce the whole length but close after half the body
//   times      (1..) apply to this many requests, then go away; absent: until cleared

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/json_value.h"

namespace velto::devsite {

struct Fault {
  std::optional<int> status;
  std::optional<std::string> body;
  std::optional<std::uint64_t> bodyBytes;
  std::chrono::milliseconds delay{0};
  std::chrono::milliseconds stall{0};
  bool cut = false;
  std::optional<std::int64_t> times;
};

/// One fault from its JSON object; a clear error for an unknown member or a value
/// of the wrong kind or out of range.
Result<Fault> parseFault(const JsonValue& faultRule);
/// The JSON object of a fault (the members that are set).
JsonValue faultJson(const Fault& fault);

/// The faults in force, safe to use from several threads.
class FaultTable {
 public:
  /// Replaces every fault with those of `table` (an object keyed "METHOD /path").
  /// Nothing changes when any entry is refused.
  Error replace(const JsonValue& table);
  /// Sets or replaces the fault of one route.
  void set(const std::string& route, const Fault& fault);
  void clear();
  /// The fault for one request of `route`, counting it against `times`.
  std::optional<Fault> take(const std::string& route);
  /// The table in its JSON form.
  JsonValue describe() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, Fault> faults_;
};

/// Whether `route` is "METHOD /path": an upper-case method, one blank, a path
/// starting with "/".
bool validRouteName(const std::string& route);

}  // namespace velto::devsite
