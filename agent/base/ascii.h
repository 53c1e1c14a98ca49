#pragma once
// ASCII letter case, for protocol words (header names, URL schemes, host names) and
// the English words Windows tools print. Other bytes, UTF-8 included, stay as they
// are, and no locale is consulted.

#include <algorithm>
#include <string>
#include <string_view>

namespace velto {

/// `c` with an ASCII capital turned into its small letter.
constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/// `text` with its ASCII capitals turned into small letters.
inline std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiLower(c);
  return out;
}

/// Whether `a` and `b` are equal apart from the case of ASCII letters.
constexpr bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

/// Whether `text` begins with `prefix`, apart from the case of ASCII letters.
constexpr bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace velto
