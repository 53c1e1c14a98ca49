#include "base/json_decode.h"

#include <cmath>
#include <limits>

namespace velto {

std::string_view jsonKindName(const JsonValue& v) {
  switch (v.type()) {
    case JsonValue::value_t::null: return "null";
    case JsonValue::value_t::boolean: return "bool";
    case JsonValue::value_t::number_integer:
    case JsonValue::value_t::number_unsigned: return "number";
    case JsonValue::value_t::number_float: return "number";
    case JsonValue::value_t::string: return "string";
    case JsonValue::value_t::array: return "array";
    case JsonValue::value_t::object: return "object";
    default: return "value";
  }
}

void FieldReader::noteMismatch(std::string& mismatch, const JsonValue& v, std::string_view field,
                               std::string_view want) {
  // An empty string means no mismatch so far; later ones are dropped.
  if (!mismatch.empty()) return;
  std::string kind(jsonKindName(v));
  // With the number itself shown, 1.5 for an integer field "n" reads: json: cannot unmarshal
  // number 1.5 into field "n" of type integer.
  if (v.is_number() && want == "integer") kind = "number " + v.dump();  // a fraction or out of range
  mismatch = "json: cannot unmarshal " + kind;
  if (!field.empty()) mismatch += " into field \"" + std::string(field) + "\"";
  mismatch += " of type " + std::string(want);
}

// A value that is not an object acts as one without keys. The pointer refers into that object and
// is valid only while it stays unchanged.
const JsonValue* FieldReader::find(std::string_view key) const {
  if (!object_.is_object()) return nullptr;
  const auto it = object_.find(key);
  if (it == object_.end()) return nullptr;
  return &*it;
}

void FieldReader::read(std::string_view key, std::string& out) {
  const JsonValue* v = find(key);
  if (!v || v->is_null()) return;
  if (v->is_string()) {
    out = v->get<std::string>();
  } else {
    noteMismatch(firstMismatch_, *v, key, "string");
  }
}

void FieldReader::read(std::string_view key, std::int64_t& out) {
  const JsonValue* v = find(key);
  if (!v || v->is_null()) return;
  // nlohmann counts an unsigned number as an integer too, and reads one past
  // INT64_MAX back as a negative int64; so unsigned goes first, with its range check.
  if (v->is_number_unsigned()) {
    if (v->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      out = static_cast<std::int64_t>(v->get<std::uint64_t>());
    } else {
      noteMismatch(firstMismatch_, *v, key, "integer");
    }
  } else if (v->is_number_integer()) {
    out = v->get<std::int64_t>();
  } else {
    noteMismatch(firstMismatch_, *v, key, "integer");
  }
}

void FieldReader::read(std::string_view key, double& out) {
  const JsonValue* v = find(key);
  if (!v || v->is_null()) return;
  if (v->is_number()) {
    // Integers are accepted too; beyond 2^53 they may be rounded to the nearest double.
    out = v->get<double>();
  } else {
    noteMismatch(firstMismatch_, *v, key, "number");
  }
}

void FieldReader::read(std::string_view key, bool& out) {
  const JsonValue* v = find(key);
  if (!v || v->is_null()) return;
  if (v->is_boolean()) {
    out = v->get<bool>();
  } else {
    noteMismatch(firstMismatch_, *v, key, "bool");
  }
}

void FieldReader::read(std::string_view key, JsonValue& out) {
  const JsonValue* v = find(key);
  if (!v) return;
  // A null is copied here as well, unlike in the overloads for text, numbers and booleans.
  out = *v;
}

void FieldReader::read(std::string_view key, std::vector<std::string>& out) {
  const JsonValue* v = find(key);
  if (!v || v->is_null()) return;
  std::vector<std::string> items;
  if (!v->is_array()) {
    noteMismatch(firstMismatch_, *v, key, "list");
    return;
  }
  for (const auto& item : *v) {
    if (item.is_string()) {
      items.push_back(item.get<std::string>());
    } else {
      if (!item.is_null()) noteMismatch(firstMismatch_, item, key, "string");
      // A null or wrong item becomes empty text so that the others keep their positions: ["a", 1,
      // "b"] gives "a", "", "b", plus a mismatch.
      items.emplace_back();
    }
  }
  out = std::move(items);
}

// Wraps the list in an object to reuse the keyed overload, so a mismatch names the field "items".
Error decodeInto(const JsonValue& value, std::vector<std::string>& target) {
  std::string mismatch;
  JsonValue wrapper = JsonValue::object();
  wrapper["items"] = value;
  FieldReader(wrapper, mismatch).read("items", target);
  return mismatch.empty() ? Error() : Error(mismatch);
}

Error decodeInto(const JsonValue& value, JsonValue& target) {
  if (value.is_null()) return {};
  if (!value.is_object()) {
    std::string mismatch;
    FieldReader::noteMismatch(mismatch, value, "", "object");
    return Error(mismatch);
  }
  // Replaces the whole target; keys it held before are not merged.
  target = value;
  return {};
}

Error decodeDocument(std::string_view text, JsonValue& target) {
  auto parsed = parseJsonDocument(text, JsonNumbers::kDoubles);
  if (parsed.error()) return parsed.error();
  return decodeInto(parsed.value(), target);
}

}  // namespace velto
