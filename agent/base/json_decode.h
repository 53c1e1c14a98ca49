#pragma once
// Filling records from decoded JSON, by key. The rules, shared by the bodies the page
// posts and by every PowerShell reply:
//  - keys that match no field are ignored; fields without a key keep their value;
//  - null leaves a field as it was;
//  - a value of the wrong kind (text for a number, a fraction for an integer, a
//    non-list for a list) leaves that field as it was, every other field is still
//    filled, and the first such mismatch is reported as the error.
// A record type T opts in with a free function `void decodeFields(FieldReader&, T&)`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_value.h"

namespace velto {

class FieldReader;

namespace detail {
template <class T>
concept DecodableRecord = requires(FieldReader& r, T& t) { decodeFields(r, t); };
}  // namespace detail

class FieldReader {
 public:
  FieldReader(const JsonValue& object, std::string& firstMismatch)
      : object_(object), firstMismatch_(firstMismatch) {}

  void read(std::string_view key, std::string& out);
  void read(std::string_view key, std::int64_t& out);
  void read(std::string_view key, double& out);
  void read(std::string_view key, bool& out);
  void read(std::string_view key, JsonValue& out);
  void read(std::string_view key, std::vector<std::string>& out);

  template <detail::DecodableRecord T>
  void read(std::string_view key, T& out) {
    if (const JsonValue* v = find(key)) decodeValue(*v, out, key, firstMismatch_);
  }

  template <detail::DecodableRecord T>
  void read(std::string_view key, std::vector<T>& out) {
    if (const JsonValue* v = find(key)) decodeValue(*v, out, key, firstMismatch_);
  }

  /// Decodes one value into a record: an object fills fields, null changes nothing,
  /// anything else is a mismatch.
  template <detail::DecodableRecord T>
  static void decodeValue(const JsonValue& v, T& out, std::string_view where, std::string& mismatch) {
    if (v.is_null()) return;
    if (!v.is_object()) {
      noteMismatch(mismatch, v, where, "object");
      return;
    }
    FieldReader inner(v, mismatch);
    decodeFields(inner, out);
  }

  /// Decodes a list of records: a list replaces the target with fresh elements.
  template <detail::DecodableRecord T>
  static void decodeValue(const JsonValue& v, std::vector<T>& out, std::string_view where, std::string& mismatch) {
    if (v.is_null()) return;
    if (!v.is_array()) {
      noteMismatch(mismatch, v, where, "list");
      return;
    }
    std::vector<T> items(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) decodeValue(v[i], items[i], where, mismatch);
    out = std::move(items);
  }

  static void noteMismatch(std::string& mismatch, const JsonValue& v, std::string_view field, std::string_view want);

  /// Records a mismatch found by a record's own check of a field.
  void mismatch(const JsonValue& v, std::string_view field, std::string_view want) {
    noteMismatch(firstMismatch_, v, field, want);
  }

 private:
  const JsonValue* find(std::string_view key) const;

  const JsonValue& object_;
  std::string& firstMismatch_;
};

/// Name of a JSON value's kind as decoding errors show it ("string", "number", ...).
std::string_view jsonKindName(const JsonValue& v);

/// Fills `target` from a decoded value; returns the first mismatch as an error.
template <class T>
Error decodeInto(const JsonValue& value, T& target) {
  std::string mismatch;
  FieldReader::decodeValue(value, target, "", mismatch);
  return mismatch.empty() ? Error() : Error(mismatch);
}

/// Decodes a list of texts (a top-level JSON list of strings).
Error decodeInto(const JsonValue& value, std::vector<std::string>& target);

/// Fills a generic object: the value must be a JSON object (or null, which changes nothing).
Error decodeInto(const JsonValue& value, JsonValue& target);

/// Reads `text` as exactly one JSON document into a generic object, numbers as doubles.
Error decodeDocument(std::string_view text, JsonValue& target);

/// Reads the first JSON value of `text` (what follows is ignored) and fills `target`.
template <class T>
Error decodeFirstValue(std::string_view text, T& target) {
  auto parsed = parseFirstJsonValue(text);
  if (parsed.error()) return parsed.error();
  return decodeInto(parsed.value(), target);
}

/// Reads `text` as exactly one JSON document and fills `target`.
template <class T>
Error decodeDocument(std::string_view text, T& target) {
  auto parsed = parseJsonDocument(text);
  if (parsed.error()) return parsed.error();
  return decodeInto(parsed.value(), target);
}

}  // namespace velto
