#pragma once
// UTF-8 helpers. Windows tools print in the console code page or in UTF-16, so
// text from outside is never assumed to be valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace velto {

/// One decoded code point: `rune` is U+FFFD and `size` is 1 for an invalid byte
/// (a stray continuation byte, a truncated or overlong sequence, a surrogate, or a
/// value above U+10FFFF). `size` is 0 only at the end of the text.
struct DecodedRune {
  char32_t rune;
  std::size_t size;
};
DecodedRune decodeRune(std::string_view text, std::size_t pos);

/// Appends the UTF-8 bytes of one code point.
void appendUtf8(std::string& out, char32_t rune);

/// Whether the text holds no invalid byte (see decodeRune).
bool isValidUtf8(std::string_view text);

/// The text with every invalid byte replaced by U+FFFD; valid text is returned unchanged.
std::string toValidUtf8(std::string_view text);

/// Whether a code point is Unicode white space (ASCII blanks and line breaks, U+0085,
/// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool isSpaceRune(char32_t rune);

/// The text without the white space at either end (see isSpaceRune).
std::string_view trimSpace(std::string_view text);

/// At most the first `count` code points (not bytes) of the text.
std::string_view utf8Prefix(std::string_view text, std::size_t count);

/// A path as UTF-8 text, whatever the platform's native path encoding.
std::string pathToUtf8(const std::filesystem::path& path);

}  // namespace velto
