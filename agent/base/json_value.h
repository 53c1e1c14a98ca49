#pragma once
// Generic JSON values (the report's maps, PowerShell replies decoded into a map,
// job params) and the two ways of reading JSON text.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json_writer.h"

namespace velto {

/// Null, boolean, number, text, list, or object with keys in ascending byte order.
using JsonValue = nlohmann::json;

/// How deep JSON text may nest (lists and objects inside one another, the outermost
/// counting as 1) for either reader below to take it. Every document the agent reads
/// from outside (site replies, posted bodies, PowerShell output, journal lines) comes
/// through them, so every value built from outside nests at most this deep, and what
/// later walks it recursively (copies, comparisons) stays within a few KiB of stack.
inline constexpr int kMaxJsonDepth = 64;

/// An empty JSON object ({}), as opposed to a default JsonValue, which is null.
inline JsonValue jsonObject() { return JsonValue::object(); }

enum class JsonNumbers {
  kKeep,     // integers stay integers, so a fraction for an integer field can be refused
  kDoubles,  // every number becomes a 64-bit float, as generic maps hold them
};

/// Reads text that must be exactly one JSON value (white space around it allowed).
/// Bytes that are not valid UTF-8 are read as U+FFFD, never as an error. Text nested
/// deeper than kMaxJsonDepth fails with "json: nested deeper than 64 levels" as soon
/// as the reader meets the level past the limit; the value is then null.
Result<JsonValue> parseJsonDocument(std::string_view text, JsonNumbers numbers = JsonNumbers::kKeep);

/// Reads the first JSON value of the text and ignores whatever follows it, the way a
/// stream decoder reads a request body. The same depth limit applies.
Result<JsonValue> parseFirstJsonValue(std::string_view text, JsonNumbers numbers = JsonNumbers::kKeep);

/// Walks `value` depth first with a stack of its own instead of recursion, so a value
/// of any depth is safe on any thread. Calls on `sink`: beginObject() / endObject()
/// and beginArray() / endArray() around containers, key(name, first) before each
/// member's value, element(first) before each list item, and scalar(v) for every
/// value that is not a container; `first` tells whether it is the container's first.
template <class Sink>
void walkJsonValue(const JsonValue& value, Sink& sink) {
  struct Open {
    const JsonValue* container;
    JsonValue::const_iterator next;
  };
  std::vector<Open> open;
  const JsonValue* v = &value;
  while (v) {
    if (v->is_object()) {
      sink.beginObject();
      open.push_back({v, v->cbegin()});
    } else if (v->is_array()) {
      sink.beginArray();
      open.push_back({v, v->cbegin()});
    } else {
      sink.scalar(*v);
    }
    // The next value to write: the next member of the innermost open container, once
    // the containers that are finished have been closed.
    v = nullptr;
    while (!v && !open.empty()) {
      Open& top = open.back();
      if (top.next == top.container->cend()) {
        if (top.container->is_object()) {
          sink.endObject();
        } else {
          sink.endArray();
        }
        open.pop_back();
        continue;
      }
      const bool first = top.next == top.container->cbegin();
      if (top.container->is_object()) {
        sink.key(top.next.key(), first);
      } else {
        sink.element(first);
      }
      v = &*top.next;
      ++top.next;
    }
  }
}

/// Writes a generic value with the writer's rules (keys in ascending byte order), at
/// any depth.
void writeJsonValue(JsonWriter& writer, const JsonValue& value);

/// Compact JSON text of a generic value; fails on a non-finite number.
Result<std::string> encodeJsonValue(const JsonValue& value, int indent = 0);

/// A value "as text": a string unchanged, null or absent as "", a number in its
/// shortest decimal form, true or false, other values as compact JSON.
std::string jsonText(const JsonValue& value);

}  // namespace velto
