#include "base/stable_json.h"

#include "base/json_writer.h"

namespace velto {
namespace {

// The canonical text's side of a walk (walkJsonValue, which needs no recursion, so
// params of any depth are safe): no white space, and keys in the std::map's
// ascending byte order already.
struct StableSink {
  std::string& out;
  void beginObject() { out += '{'; }
  void endObject() { out += '}'; }
  void beginArray() { out += '['; }
  void endArray() { out += ']'; }
  void key(const std::string& name, bool first) {
    if (!first) out += ',';
    appendJsonString(out, name);
    out += ':';
  }
  void element(bool first) {
    if (!first) out += ',';
  }
  void scalar(const JsonValue& v) {
    switch (v.type()) {
      case JsonValue::value_t::string:
        appendJsonString(out, v.get_ref<const std::string&>());
        break;
      case JsonValue::value_t::boolean:
        out += v.get<bool>() ? "true" : "false";
        break;
      case JsonValue::value_t::number_integer:
      case JsonValue::value_t::number_unsigned:
      case JsonValue::value_t::number_float:
        // Values read as doubles, as job values are, make 1, 1.0 and 1e0 all read "1".
        // A value that cannot be a JSON number never comes out of the decoder.
        if (!appendJsonNumber(out, v.get<double>())) out += "null";
        break;
      default:
        out += "null";
    }
  }
};

}  // namespace

std::string stableJSON(const JsonValue& value) {
  std::string out;
  StableSink sink{out};
  walkJsonValue(value, sink);
  return out;
}

}  // namespace velto
