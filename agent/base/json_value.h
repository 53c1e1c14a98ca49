#pragma once
// Generic JSON values (the report's maps, PowerShell replies decoded into a map,
// job params) and the two ways of reading JSON text.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json_writer.h"

namespace velto {

/// Null, boolean, number, text, list, or object with keys in ascending byte order.
using JsonValue = nlohmann::json;

/// An empty JSON object ({}), as opposed to a default JsonValue, which is null.
inline JsonValue jsonObject() { return JsonValue::object(); }

enum class JsonNumbers {
  kKeep,     // integers stay integers, so a fraction for an integer field can be refused
  kDoubles,  // every number becomes a 64-bit float, as generic maps hold them
};

/// Reads text that must be exactly one JSON value (white space around it allowed).
/// Bytes that are not valid UTF-8 are read as U+FFFD, never as an error.
Result<JsonValue> parseJsonDocument(std::string_view text, JsonNumbers numbers = JsonNumbers::kKeep);

/// Reads the first JSON value of the text and ignores whatever follows it, the way a
/// stream decoder reads a request body.
Result<JsonValue> parseFirstJsonValue(std::string_view text, JsonNumbers numbers = JsonNumbers::kKeep);

/// Writes a generic value with the writer's rules (keys in ascending byte order).
void writeJsonValue(JsonWriter& writer, const JsonValue& value);

/// Compact JSON text of a generic value; fails on a non-finite number.
Result<std::string> encodeJsonValue(const JsonValue& value, int indent = 0);

/// A value "as text": a string unchanged, null or absent as "", a number in its
/// shortest decimal form, true or false, other values as compact JSON.
std::string jsonText(const JsonValue& value);

}  // namespace velto
