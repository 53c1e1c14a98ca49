#include "probes/ps_literal.h"

#include "base/utf8.h"

namespace velto {
namespace {

bool isSingleQuote(char32_t rune) { return rune == U'\'' || (rune >= U'\u2018' && rune <= U'\u201B'); }

}  // namespace

std::string psSingleQuoted(std::string_view text) {
  std::string out = "'";
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedRune r = decodeRune(text, pos);
    pos += r.size;
    appendUtf8(out, r.rune);
    // A doubled quote is one literal quote; PowerShell pairs any two quote characters,
    // so repeating the same one is enough.
    if (isSingleQuote(r.rune) || r.rune == U'\\') appendUtf8(out, r.rune);
  }
  out += "'";
  return out;
}

}  // namespace velto
