#include "base/json_value.h"

#include <sstream>

#include "base/utf8.h"

namespace velto {
namespace {

// nlohmann's messages start with "[json.exception.parse_error.101] "; the rest reads well.
std::string cleanMessage(const std::exception& e) {
  std::string text = e.what();
  if (!text.empty() && text.front() == '[') {
    const auto end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  return "json: " + text;
}

void numbersToDoubles(JsonValue& v) {
  if (v.is_number_integer() || v.is_number_unsigned()) {
    v = v.get<double>();
  } else if (v.is_structured()) {
    for (auto& item : v) numbersToDoubles(item);
  }
}

}  // namespace

Result<JsonValue> parseJsonDocument(std::string_view text, JsonNumbers numbers) {
  try {
    JsonValue value = JsonValue::parse(toValidUtf8(text));
    if (numbers == JsonNumbers::kDoubles) numbersToDoubles(value);
    return value;
  } catch (const std::exception& e) {
    return Error(cleanMessage(e));
  }
}

Result<JsonValue> parseFirstJsonValue(std::string_view text, JsonNumbers numbers) {
  try {
    // The stream form stops after the first complete value instead of demanding
    // the end of the input.
    std::istringstream in(toValidUtf8(text));
    JsonValue value;
    in >> value;
    if (numbers == JsonNumbers::kDoubles) numbersToDoubles(value);
    return value;
  } catch (const std::exception& e) {
    return Error(cleanMessage(e));
  }
}

void writeJsonValue(JsonWriter& w, const JsonValue& v) {
  switch (v.type()) {
    case JsonValue::value_t::null:
    case JsonValue::value_t::discarded:
      w.null();
      break;
    case JsonValue::value_t::boolean:
      w.boolean(v.get<bool>());
      break;
    case JsonValue::value_t::number_integer:
      w.integer(v.get<std::int64_t>());
      break;
    case JsonValue::value_t::number_unsigned:
      w.number(static_cast<double>(v.get<std::uint64_t>()));
      break;
    case JsonValue::value_t::number_float:
      w.number(v.get<double>());
      break;
    case JsonValue::value_t::string:
      w.string(v.get_ref<const std::string&>());
      break;
    case JsonValue::value_t::array:
      w.beginArray();
      for (const auto& item : v) writeJsonValue(w, item);
      w.endArray();
      break;
    case JsonValue::value_t::object:
      // std::map keeps keys in ascending byte order (char_traits compares as unsigned).
      w.beginObject();
      for (const auto& [key, item] : v.items()) {
        w.key(key);
        writeJsonValue(w, item);
      }
      w.endObject();
      break;
    case JsonValue::value_t::binary:
      w.null();
      break;
  }
}

Result<std::string> encodeJsonValue(const JsonValue& value, int indent) {
  JsonWriter w(indent);
  writeJsonValue(w, value);
  return w.finish();
}

std::string jsonText(const JsonValue& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  std::string out = encodeJsonValue(value).value();
  return out;
}

}  // namespace velto
