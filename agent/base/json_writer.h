#pragma once
// The JSON writer used for every document the agent produces: the live state, the
// report file, uploads and the canonical job text. Rules:
//  - strings: standard escapes, \b \f \n \r \t, other control characters as \u00xx,
//    <, >, & as \u003c \u003e \u0026, U+2028/U+2029 escaped, every invalid UTF-8 byte
//    written as U+FFFD, so the output is always valid JSON and valid UTF-8;
//  - numbers: ECMAScript's Number::toString, so a peer's JSON.stringify writes the
//    same text: the shortest digits that read back to the same double, plain decimal
//    for magnitudes in [1e-6, 1e21) (123456789012345678901 as 123456789012345680000)
//    and zero (-0 as 0), exponent form (1e-7, 1.5e+21) outside;
//  - a NaN or infinity makes the whole document fail;
//  - indented form: two spaces per level, "key": value, empty containers as [] and {}.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velto {

class JsonWriter {
 public:
  /// indent 0 writes compact JSON; 2 writes the report file form.
  explicit JsonWriter(int indent = 0) : indent_(indent) {}

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void key(std::string_view name);
  void string(std::string_view text);
  void number(double value);
  void integer(std::int64_t value);
  void boolean(bool value);
  void null();

  /// The document, or an error when a number could not be encoded.
  Result<std::string> finish();
  bool failed() const { return failed_; }

 private:
  void beforeValue();
  void open(char bracket);
  void close(char bracket);
  void newline(std::size_t depth);

  std::string out_;
  int indent_;
  // One entry per open container: whether it already holds a member.
  std::vector<bool> hasMember_;
  bool afterKey_ = false;
  bool failed_ = false;
  std::string failure_;
};

/// Appends `text` as a quoted JSON string with the escaping rules above.
void appendJsonString(std::string& out, std::string_view text);

/// The number as JSON text, or false for a NaN or an infinity.
bool appendJsonNumber(std::string& out, double value);

}  // namespace velto
