#include "base/windows_command_line.h"

#include <gtest/gtest.h>

#include <random>

namespace velto {
namespace {

// Splits a command line the way CommandLineToArgvW and the C run time do: the
// program name up to the next quote (when quoted) or blank, then arguments where
// 2n backslashes before a quote give n backslashes and toggle quoting, 2n+1 give n
// backslashes and a literal quote, other backslashes are literal, and "" inside
// quotes is a literal quote.
std::vector<std::string> splitWindowsCommandLine(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  std::string program;
  if (i < s.size() && s[i] == '"') {
    for (++i; i < s.size() && s[i] != '"'; ++i) program += s[i];
    if (i < s.size()) ++i;
  } else {
    for (; i < s.size() && s[i] != ' ' && s[i] != '\t'; ++i) program += s[i];
  }
  out.push_back(program);
  for (;;) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= s.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < s.size() && (quoted || (s[i] != ' ' && s[i] != '\t'))) {
      if (s[i] == '\\') {
        std::size_t n = 0;
        for (; i < s.size() && s[i] == '\\'; ++i) ++n;
        if (i < s.size() && s[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(n, '\\');
        }
      } else if (s[i] == '"') {
        ++i;
        if (quoted && i < s.size() && s[i] == '"') {
          arg += '"';
          ++i;
        } else {
          quoted = !quoted;
        }
      } else {
        arg += s[i++];
      }
    }
    out.push_back(arg);
  }
  return out;
}

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
  const struct {
    const char* arg;
    const char* quoted;
  } cases[] = {
      {"", R"("")"},
      {"plain", "plain"},
      {"-Command", "-Command"},
      {R"(C:\dir\file)", R"(C:\dir\file)"},
      {R"(trailing\)", R"(trailing\)"},  // no quote follows, so the backslash stays single
      {"two words", R"("two words")"},
      {"tab\there", "\"tab\there\""},
      {"line\nbreak", "\"line\nbreak\""},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a"b)", R"("a\"b")"},
      {R"(dir with space\)", R"("dir with space\\")"},
      {R"(back\\slashes\\)", R"(back\\slashes\\)"},
      {R"(x\"y)", R"("x\\\"y")"},
      {R"(\\")", R"("\\\\\"")"},
      {R"(")", R"("\"")"},
      {"url.dll,FileProtocolHandler", "url.dll,FileProtocolHandler"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteWindowsArgument(c.arg), c.quoted) << c.arg;
}

TEST(WindowsCommandLine, ReferenceSplitRecoversEveryArgument) {
  const std::vector<std::string> args = {"",          " ",         "\t",           "a b",      R"(a\)",
                                         R"(a b\)",   R"(a b\\)",  R"(\")",        R"(\\")",   R"(""")",
                                         R"(a\\\"b)", "é and 日本", R"({"k":"v"})", "\\\\server\\share\\", "-Command"};
  auto line = buildWindowsCommandLine(R"(C:\Program Files\fake\powershell.exe)", args);
  ASSERT_FALSE(line.error()) << line.error().text();
  const auto split = splitWindowsCommandLine(line.value());
  ASSERT_EQ(split.size(), args.size() + 1) << line.value();
  EXPECT_EQ(split[0], R"(C:\Program Files\fake\powershell.exe)");
  for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(split[i + 1], args[i]) << i << ": " << line.value();
}

TEST(WindowsCommandLine, RandomArgumentsRoundTrip) {
  // Short texts over the characters that matter to the parsers, many times over.
  std::mt19937 rng(12345);
  const char alphabet[] = {'a', ' ', '\t', '"', '\\', 'b'};
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> args(rng() % 4 + 1);
    for (auto& arg : args) {
      const std::size_t len = rng() % 7;
      for (std::size_t k = 0; k < len; ++k) arg += alphabet[rng() % sizeof alphabet];
    }
    auto line = buildWindowsCommandLine("prog.exe", args);
    ASSERT_FALSE(line.error());
    const auto split = splitWindowsCommandLine(line.value());
    ASSERT_EQ(split.size(), args.size() + 1) << line.value();
    for (std::size_t i = 0; i < args.size(); ++i) ASSERT_EQ(split[i + 1], args[i]) << line.value();
  }
}

TEST(WindowsCommandLine, RefusesWhatCannotBePassed) {
  EXPECT_EQ(buildWindowsCommandLine("bad\"name.exe", {}).error(), Error("program name contains a double quote"));
  EXPECT_EQ(buildWindowsCommandLine("prog.exe", {"ok", std::string("nul\0inside", 10)}).error(),
            Error("argument contains a NUL character"));
}

}  // namespace
}  // namespace velto
