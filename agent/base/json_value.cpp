#include "base/json_value.h"

#include <string>

#include "base/utf8.h"

namespace velto {
namespace {

// nlohmann's messages start with "[json.exception.parse_error.101] "; the rest reads well.
std::string cleanMessage(const std::exception& e) {
  // Cuts the bracketed prefix only when its closing "] " is found; otherwise the message is kept
  // whole.
  std::string text = e.what();
  if (!text.empty() && text.front() == '[') {
    const auto end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  return "json: " + text;
}

// nlohmann's own document builder with two changes: a list or object that opens past
// kMaxJsonDepth stops the reader at once (its parser keeps a stack of its own, so
// only the depth of what it builds matters), and with kDoubles every number becomes a
// double as it is read.
class BoundedDocument : public nlohmann::detail::json_sax_dom_parser<JsonValue> {
  using Builder = nlohmann::detail::json_sax_dom_parser<JsonValue>;

 public:
  BoundedDocument(JsonValue& root, JsonNumbers numbers) : Builder(root, true), doubles_(numbers == JsonNumbers::kDoubles) {}

  bool number_integer(number_integer_t v) {
    return doubles_ ? Builder::number_float(static_cast<double>(v), {}) : Builder::number_integer(v);
  }
  bool number_unsigned(number_unsigned_t v) {
    return doubles_ ? Builder::number_float(static_cast<double>(v), {}) : Builder::number_unsigned(v);
  }
  bool start_object(std::size_t elements) { return enter() && Builder::start_object(elements); }
  bool end_object() {
    --depth_;
    return Builder::end_object();
  }
  bool start_array(std::size_t elements) { return enter() && Builder::start_array(elements); }
  bool end_array() {
    --depth_;
    return Builder::end_array();
  }

  bool tooDeep() const { return tooDeep_; }

 private:
  bool enter() {
    if (++depth_ <= kMaxJsonDepth) return true;
    tooDeep_ = true;
    return false;
  }

  const bool doubles_;
  int depth_ = 0;
  bool tooDeep_ = false;
};

// `strict`: the text must hold nothing but the value (and white space).
Result<JsonValue> parseBounded(std::string_view text, JsonNumbers numbers, bool strict) {
  JsonValue value;
  try {
    BoundedDocument builder(value, numbers);
    const bool read = JsonValue::sax_parse(toValidUtf8(text), &builder, nlohmann::json::input_format_t::json, strict);
    if (builder.tooDeep()) return Error("json: nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    if (!read) return Error("json: syntax error");  // the builder throws first
    return value;
  } catch (const std::exception& e) {
    return Error(cleanMessage(e));
  }
}

// The writer's side of a walk (walkJsonValue): the writer places the commas itself.
struct WriterSink {
  JsonWriter& w;
  void beginObject() { w.beginObject(); }
  void endObject() { w.endObject(); }
  void beginArray() { w.beginArray(); }
  void endArray() { w.endArray(); }
  void key(const std::string& name, bool) { w.key(name); }
  void element(bool) {}
  void scalar(const JsonValue& v) {
    switch (v.type()) {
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
      default:  // null, and the binary and discarded kinds JSON text never yields
        w.null();
    }
  }
};

}  // namespace

Result<JsonValue> parseJsonDocument(std::string_view text, JsonNumbers numbers) {
  return parseBounded(text, numbers, true);
}

Result<JsonValue> parseFirstJsonValue(std::string_view text, JsonNumbers numbers) {
  // Not strict: the reader stops after the first complete value.
  return parseBounded(text, numbers, false);
}

void writeJsonValue(JsonWriter& w, const JsonValue& v) {
  // std::map keeps object keys in ascending byte order (char_traits compares as unsigned).
  WriterSink sink{w};
  walkJsonValue(v, sink);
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
