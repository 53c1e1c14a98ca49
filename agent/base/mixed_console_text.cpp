#include "base/mixed_console_text.h"

#include <cstdint>
#include <optional>

#include "base/utf8.h"

namespace velto {
namespace {

constexpr unsigned char kCR = 0x0D;
constexpr unsigned char kLF = 0x0A;
// A tool's line has a Latin-1 unit (a blank, a digit, its CR) well before this many
// units; looking no further keeps the search linear in lines of the code page.
constexpr std::size_t kLatinWithin = 512;

// One UTF-16LE line found at a line start: its length in bytes and its text.
struct WideLine {
  std::size_t size = 0;
  std::string text;
};

class Reader {
 public:
  explicit Reader(std::string_view bytes) : b_(bytes) {}

  std::size_t size() const { return b_.size(); }
  unsigned char at(std::size_t i) const { return static_cast<unsigned char>(b_[i]); }
  bool has(std::size_t i) const { return i < b_.size(); }

  // PowerShell's own line end after a line it read from a UTF-16 tool: 0D 0A, then
  // the NUL that was the high byte of the tool's CR or LF.
  bool resplitBreakAt(std::size_t i) const {
    return has(i + 2) && at(i) == kCR && at(i + 1) == kLF && at(i + 2) == 0;
  }
  // A CR LF of the code page: 0D 0A with no NUL after it.
  bool narrowLineEndAt(std::size_t i) const {
    return has(i + 1) && at(i) == kCR && at(i + 1) == kLF && !(has(i + 2) && at(i + 2) == 0);
  }

  // The UTF-16LE line that starts at `pos`, or nothing when the bytes there are not one.
  std::optional<WideLine> wideLineAt(std::size_t pos) const {
    std::u16string units;
    bool latin = false;  // a unit with a NUL high byte was seen
    std::size_t i = pos;
    if (has(i + 1) && at(i) == 0xFF && at(i + 1) == 0xFE) i += 2;  // a byte-order mark
    while (has(i + 1)) {
      // The code page's own line end: this line is not UTF-16. (A tool's last line
      // without a line end of its own, which PowerShell ends with its CR LF, is
      // taken as code-page text then, its NULs dropped: its ASCII reads right.)
      if (narrowLineEndAt(i) || narrowLineEndAt(i + 1)) return std::nullopt;
      if (resplitBreakAt(i)) {
        // A tool's CR LF arrives as two such breaks, a lone CR or LF as one.
        const bool pair = resplitBreakAt(i + 3);
        units += pair ? u"\r\n" : u"\n";
        i += pair ? 6 : 3;
        latin = true;
        break;
      }
      if (!latin && units.size() >= kLatinWithin) return std::nullopt;
      const char16_t unit = static_cast<char16_t>(at(i) | (at(i + 1) << 8));
      i += 2;
      if (unit == 0 || unit == 0xFEFF) continue;
      if (unit < 0x100) latin = true;
      units += unit;
      if (unit == u'\n') break;
    }
    if (!latin) return std::nullopt;
    return WideLine{i - pos, fromUtf16(units)};
  }

 private:
  static std::string fromUtf16(const std::u16string& units) {
    std::string out;
    for (std::size_t k = 0; k < units.size(); ++k) {
      char32_t c = units[k];
      if (c >= 0xD800 && c <= 0xDBFF && k + 1 < units.size() && units[k + 1] >= 0xDC00 && units[k + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (units[k + 1] - 0xDC00);
        ++k;
      } else if (c >= 0xD800 && c <= 0xDFFF) {
        c = 0xFFFD;  // an unpaired surrogate
      }
      appendUtf8(out, c);
    }
    return out;
  }

  std::string_view b_;
};

}  // namespace

std::string decodeMixedConsoleText(std::string_view bytes, const std::function<std::string(std::string_view)>& narrow) {
  if (bytes.find('\0') == std::string_view::npos) return narrow(bytes);
  const Reader r(bytes);
  std::string out;
  std::string pending;  // code-page bytes not decoded yet, NULs left out
  const auto flush = [&] {
    if (!pending.empty()) out += narrow(pending);
    pending.clear();
  };
  std::size_t pos = 0;
  while (pos < r.size()) {
    if (std::optional<WideLine> wide = r.wideLineAt(pos)) {
      flush();
      out += wide->text;
      pos += wide->size;
      continue;
    }
    // One line of the code page, up to and with its LF.
    const std::size_t lf = bytes.find('\n', pos);
    const std::size_t end = lf == std::string_view::npos ? r.size() : lf + 1;
    for (std::size_t i = pos; i < end; ++i) {
      if (bytes[i] != '\0') pending += bytes[i];
    }
    pos = end;
  }
  flush();
  return out;
}

}  // namespace velto
