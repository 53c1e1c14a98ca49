#include <gtest/gtest.h>

#include "base/utf8.h"

namespace velto {
namespace {

TEST(TrimSpace, UnicodeWhiteSpaceAtBothEnds) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\r\n{\"a\":1}\r\n", "{\"a\":1}"},
      {"\xC2\xA0x y\xE3\x80\x80", "x y"},       // no-break space, ideographic space
      {"\xE2\x80\x83inner\xC2\x85", "inner"},   // em space, next line
      {"a\xC2\xA0" "b", "a\xC2\xA0" "b"},        // inside stays
      {" \xFF ", "\xFF"},                        // an invalid byte is not white space
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace velto
