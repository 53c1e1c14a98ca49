#include "base/json_writer.h"

#include <charconv>
#include <cmath>

#include "base/utf8.h"

namespace velto {

void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        // Escaped, these three cannot form markup such as "</script>" when the JSON is embedded in
        // HTML; a JSON reader gets the same characters back.
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++pos;
      continue;
    }
    const DecodedRune d = decodeRune(text, pos);
    if (d.rune == U'\u2028') {
      // JavaScript counts U+2028 and U+2029 as line terminators, so they are escaped although JSON
      // allows them raw.
      out += "\\u2028";
    } else if (d.rune == U'\u2029') {
      out += "\\u2029";
    } else if (d.size == 1) {
      // ASCII was handled above and a valid longer sequence has at least two bytes, so size 1 can
      // only mean a bad byte.
      appendUtf8(out, U'\uFFFD');  // an invalid byte
    } else {
      out.append(text.substr(pos, d.size));
    }
    pos += d.size;
  }
  out.push_back('"');
}

bool appendJsonNumber(std::string& out, double value) {
  // Nothing has been appended yet, so the caller can still write a substitute.
  if (!std::isfinite(value)) return false;
  // ECMAScript's Number::toString, which browsers and the repair site's signer use:
  // the shortest digits that read back as the same double, placed as plain text for
  // magnitudes in [1e-6, 1e21) and in exponent form (1e+21, 1.5e-7) outside, -0 as 0.
  if (value == 0) {  // -0 too
    out.push_back('0');
    return true;
  }
  if (value < 0) out.push_back('-');
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  // "d.ddde+XX": the significant digits and the exponent of the first one.
  const std::size_t e = text.find('e');
  // 1234.5 arrives as "1.2345e+03": digits "12345", exponent 3, so k = 5 and n = 4. A single digit
  // such as "5e+00" has no point to skip.
  std::string digits(1, text[0]);
  if (e > 1) digits.append(text.substr(2, e - 2));
  int exponent = 0;
  // from_chars accepts a minus but not a plus, so the plus is stepped over.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;  // the decimal point sits after n digits
  if (k <= n && n <= 21) {
    // 1500 has digits "15" and n = 4, so two zeros are added.
    out.append(digits);
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(digits, 0, static_cast<std::size_t>(n));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    // 0.00015 has digits "15" and n = -3, giving "0." then "000" then "15".
    out.append("0.");
    out.append(static_cast<std::size_t>(-n), '0');
    out.append(digits);
  } else {
    out.push_back(digits[0]);
    if (k > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(n - 1 < 0 ? '-' : '+');
    out.append(std::to_string(n - 1 < 0 ? 1 - n : n - 1));
  }
  return true;
}

void JsonWriter::newline(std::size_t depth) {
  if (indent_ <= 0) return;
  out_.push_back('\n');
  out_.append(depth * static_cast<std::size_t>(indent_), ' ');
}

void JsonWriter::beforeValue() {
  // The key already placed the comma and line break for its pair, so the value follows directly.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!hasMember_.empty()) {
    if (hasMember_.back()) out_.push_back(',');
    hasMember_.back() = true;
    newline(hasMember_.size());
  }
}

void JsonWriter::open(char bracket) {
  beforeValue();
  out_.push_back(bracket);
  hasMember_.push_back(false);
}

void JsonWriter::close(char bracket) {
  // Needs an open list or object, since back() on an empty stack is undefined. An empty one closes
  // on the same line, as "[]" or "{}".
  const bool any = hasMember_.back();
  hasMember_.pop_back();
  // After the pop the depth is the parent's, which lines the bracket up with the line that opened
  // it.
  if (any) newline(hasMember_.size());
  out_.push_back(bracket);
}

void JsonWriter::beginObject() { open('{'); }
void JsonWriter::endObject() { close('}'); }
void JsonWriter::beginArray() { open('['); }
void JsonWriter::endArray() { close(']'); }

void JsonWriter::key(std::string_view name) {
  beforeValue();
  appendJsonString(out_, name);
  out_.push_back(':');
  if (indent_ > 0) out_.push_back(' ');
  afterKey_ = true;
}

void JsonWriter::string(std::string_view text) {
  beforeValue();
  appendJsonString(out_, text);
}

void JsonWriter::number(double value) {
  beforeValue();
  if (!appendJsonNumber(out_, value)) {
    if (!failed_) {
      failed_ = true;
      failure_ = "json: unsupported value: " + std::string(std::isnan(value) ? "NaN" : (value > 0 ? "+Inf" : "-Inf"));
    }
    out_.push_back('0');  // keeps the text well-formed; the document is rejected anyway
  }
}

void JsonWriter::integer(std::int64_t value) {
  beforeValue();
  // The longest 64-bit integer, -9223372036854775808, takes 20 characters.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, res.ptr);
}

void JsonWriter::boolean(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
}

void JsonWriter::null() {
  beforeValue();
  out_ += "null";
}

Result<std::string> JsonWriter::finish() {
  if (failed_) return Error(failure_);
  return std::move(out_);
}

}  // namespace velto
