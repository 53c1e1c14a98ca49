// Console output in which lines of a UTF-16LE tool sit between lines in the console's
// code page: each part reads right. The UTF-16 input is the compiler's own encoding of
// u"" literals; the code page is 850, decoded by the platform's converter.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/mixed_console_text.h"
#include "base/utf8.h"
#include "platform/code_page.h"

namespace velto {
namespace {

// The bytes a tool writes for `text` in UTF-16LE.
std::string wide(std::u16string_view text) {
  std::string out;
  for (const char16_t u : text) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

std::string cp850(std::string_view bytes) {
  if (auto text = platform::codePageToUtf8(bytes, 850)) return *text;
  return toValidUtf8(bytes);
}

std::string decode(std::string_view bytes) { return decodeMixedConsoleText(bytes, cp850); }

TEST(MixedConsoleText, EachLineReadsInItsOwnEncoding) {
  using namespace std::string_literals;
  const struct {
    const char* what;
    std::string bytes;
    std::string want;
  } cases[] = {
      {"code page alone", "Gr\x94\xe1" "e\r\n"s, "Gr\u00f6\u00dfe\r\n"},
      {"an English tool, then the script's line",
       wide(u"\r\nVerification 100% complete.\r\n") + "SFC exited with 2.\r\n",
       "\r\nVerification 100% complete.\r\nSFC exited with 2.\r\n"},
      {"a German tool between two lines of the code page",
       "Start \x81\r\n"s + wide(u"\u00dcberpr\u00fcfung 100 % abgeschlossen.\r\n") + "Ende f\x81r J\x94rg\r\n",
       "Start \u00fc\r\n\u00dcberpr\u00fcfung 100 % abgeschlossen.\r\nEnde f\u00fcr J\u00f6rg\r\n"},
      {"a Japanese tool", wide(u"\u30b7\u30b9\u30c6\u30e0 \u30b9\u30ad\u30e3\u30f3\r\n\u691c\u8a3c 100%\r\n") + "done\r\n",
       "\u30b7\u30b9\u30c6\u30e0 \u30b9\u30ad\u30e3\u30f3\r\n\u691c\u8a3c 100%\r\ndone\r\n"},
      {"a line of kanji alone, held by its CR LF", wide(u"\u4e0a\u4e0b\u5de6\u53f3\r\n"), "\u4e0a\u4e0b\u5de6\u53f3\r\n"},
      {"progress rewritten with CR", wide(u"Verification 5% complete.\rVerification 100% complete.\r\n"),
       "Verification 5% complete.\rVerification 100% complete.\r\n"},
      {"a byte-order mark", "\xff\xfe"s + wide(u"Ab\r\n"), "Ab\r\n"},
      {"a surrogate pair and an unpaired one", wide(u"\U0001F600 ") + "\x00\xd8"s + wide(u"x\r\n"),
       "\U0001F600 \uFFFDx\r\n"},
      // PowerShell read the tool's bytes as code-page text line by line and wrote each
      // line with its own CR LF: every CR and LF unit arrives as 0D 0A 00.
      {"PowerShell's re-written lines", "S\0F\0C\0\r\n\0\r\n\0O\0K\0\r\n\0\r\n\0\r\n"s, "SFC\r\nOK\r\n\r\n"},
      {"German re-written lines, then the script's line", "\xdc\0b\0e\0r\0\r\n\0\r\n\0\r\n"s + "Ende\r\n",
       "\u00dcber\r\n\r\nEnde\r\n"},
      {"a stray NUL in the code page", "abc\0\r\nd\x81\r\n"s, "abc\r\nd\u00fc\r\n"},
      {"a tool's last line without a line end", wide(u"Done."), "Done."},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.bytes), c.want) << c.what;
}

TEST(MixedConsoleText, AnyBytesGiveTextWithoutNul) {
  std::mt19937 random(20260301);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes(random() % 64, '\0');
    for (char& b : bytes) {
      const unsigned r = random() % 8;
      // Mostly the bytes that matter here: NUL, CR, LF, ASCII, high bytes.
      b = static_cast<char>(r == 0 ? 0 : r == 1 ? '\r' : r == 2 ? '\n' : r < 5 ? 'a' + random() % 26 : random() % 256);
    }
    const std::string text = decode(bytes);
    ASSERT_TRUE(isValidUtf8(text)) << round;
    ASSERT_EQ(text.find('\0'), std::string::npos) << round;
  }
}

}  // namespace
}  // namespace velto
