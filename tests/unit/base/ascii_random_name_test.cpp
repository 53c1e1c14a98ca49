// The ASCII letter-case helpers and the random file names.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/ascii.h"
#include "base/random.h"

namespace velto {
namespace {

TEST(AsciiLower, LowersOnlyAsciiCapitals) {
  // Expected texts written out by hand from the ASCII table; bytes above 0x7F (UTF-8
  // of "Ä", "É") and the neighbours of A–Z ('@', '[') stay as they are.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"Content-Type", "content-type"},
      {"HTTPS://Example.ORG", "https://example.org"},
      {"@AZ[`az{", "@az[`az{"},
      {"\xC3\x84pfel \xC3\x89t\xC3\xA9", "\xC3\x84pfel \xC3\x89t\xC3\xA9"},
      {"Microsoft Basic Render Driver", "microsoft basic render driver"},
  };
  for (const auto& c : cases) EXPECT_EQ(asciiLower(c.in), c.out) << c.in;
}

TEST(AsciiLower, ComparesIgnoringCase) {
  const struct {
    std::string_view a;
    std::string_view b;
    bool equal;
    bool prefix;  // whether b begins a, ignoring case
  } cases[] = {
      {"Origin", "origin", true, true},
      {"HTTP://x", "http://", false, true},
      {"http:/", "http://", false, false},
      {"True", "TRUE", true, true},
      {"Tru", "True", false, false},
      {"\xC3\x84", "\xC3\xA4", false, false},  // Ä and ä are not ASCII letters
      {"", "", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equalsIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(startsWithIgnoringAsciiCase(c.a, c.b), c.prefix) << c.a << " / " << c.b;
  }
}

TEST(RandomHexFileName, PrefixThirtyTwoHexDigitsSuffix) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    const std::optional<std::string> name = randomHexFileName("velto-gpu-", ".exe");
    ASSERT_TRUE(name);
    ASSERT_EQ(name->size(), std::string("velto-gpu-").size() + 32 + 4) << *name;
    EXPECT_TRUE(name->starts_with("velto-gpu-")) << *name;
    EXPECT_TRUE(name->ends_with(".exe")) << *name;
    EXPECT_EQ(name->substr(10, 32).find_first_not_of("0123456789abcdef"), std::string::npos) << *name;
    seen.insert(*name);
  }
  EXPECT_EQ(seen.size(), 8u);  // 128 random bits: a repeat means the source is broken
}

}  // namespace
}  // namespace velto
