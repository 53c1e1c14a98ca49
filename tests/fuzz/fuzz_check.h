#pragma once
// What every decoder fuzz target checks besides "no crash": whatever decoded writes
// back out as JSON that reads again.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "base/json_decode.h"
#include "core/records.h"

namespace velto::fuzz {

inline void mustReparse(const std::string& text) {
  if (parseJsonDocument(text).error()) std::abort();
}

/// A decoded value never nests deeper than the readers' limit (kMaxJsonDepth).
inline void mustBeShallow(const JsonValue& value) {
  struct Depth {
    int now = 0;
    int most = 0;
    void beginObject() { most = std::max(most, ++now); }
    void endObject() { --now; }
    void beginArray() { most = std::max(most, ++now); }
    void endArray() { --now; }
    void key(const std::string&, bool) {}
    void element(bool) {}
    void scalar(const JsonValue&) {}
  } depth;
  walkJsonValue(value, depth);
  if (depth.most > kMaxJsonDepth) std::abort();
}

/// Encodes a decoded generic value; a value that encodes must read again.
inline void mustRoundTrip(const JsonValue& value) {
  mustBeShallow(value);
  const auto encoded = encodeJsonValue(value);
  if (!encoded.error()) mustReparse(encoded.value());
}

}  // namespace velto::fuzz
