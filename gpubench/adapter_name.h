#pragma once
// How velto-gpu turns the adapter's UTF-16 description into the narrow name it prints.

#include <cstddef>
#include <string>

namespace velto::gpubench {

/// The text up to its terminating zero (or `capacity` units when there is none),
/// one byte per UTF-16 unit: its low 8 bits, with no code-page conversion. ASCII
/// names come out unchanged; other characters become single bytes that need not be
/// valid UTF-8 (U+00E9 becomes 0xE9, U+2122 becomes 0x22).
template <class Char>
std::string narrowLow8(const Char* text, std::size_t capacity) {
  std::string out;
  for (std::size_t i = 0; i < capacity && text[i] != 0; ++i)
    out += static_cast<char>(static_cast<unsigned>(text[i]) & 0xFFu);
  return out;
}

}  // namespace velto::gpubench
