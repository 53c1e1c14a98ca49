#include "core/json_writer.h"

#include <charconv>
#include <cmath>

#include "core/utf8.h"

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
      out += "\\u2028";
    } else if (d.rune == U'\u2029') {
      out += "\\u2029";
    } else if (d.size == 1) {
      appendUtf8(out, U'\uFFFD');  // an invalid byte
    } else {
      out.append(text.substr(pos, d.size));
    }
    pos += d.size;
  }
  out.push_back('"');
}

bool appendJsonNumber(std::string& out, double value) {
  if (!std::isfinite(value)) return false;
  char buf[64];
  const double magnitude = std::fabs(value);
  const bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  const auto format = exponent ? std::chars_format::scientific : std::chars_format::fixed;
  const auto res = std::to_chars(buf, buf + sizeof buf, value, format);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  if (!exponent) {
    out.append(text);
    return true;
  }
  // to_chars writes at least two exponent digits (1e-07); JSON peers expect 1e-7.
  const std::size_t e = text.find('e');
  out.append(text.substr(0, e + 2));  // mantissa, 'e' and the sign
  std::string_view digits = text.substr(e + 2);
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  out.append(digits);
  return true;
}

void JsonWriter::newline(std::size_t depth) {
  if (indent_ <= 0) return;
  out_.push_back('\n');
  out_.append(depth * static_cast<std::size_t>(indent_), ' ');
}

void JsonWriter::beforeValue() {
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
  const bool any = hasMember_.back();
  hasMember_.pop_back();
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
  if (failed_) return {{}, Error(failure_)};
  return {std::move(out_), {}};
}

}  // namespace velto
