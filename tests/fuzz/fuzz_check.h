#pragma once
// What every decoder fuzz target checks besides "no crash": whatever decoded writes
// back out as JSON that reads again.
#include <cstdlib>
#include <string>

#include "base/json_decode.h"
#include "core/records.h"

namespace velto::fuzz {

inline void mustReparse(const std::string& text) {
  if (parseJsonDocument(text).error()) std::abort();
}

/// Encodes a decoded generic value; a value that encodes must read again.
inline void mustRoundTrip(const JsonValue& value) {
  const auto encoded = encodeJsonValue(value);
  if (!encoded.error()) mustReparse(encoded.value());
}

}  // namespace velto::fuzz
