// Text that is not ASCII, on its two roads from Windows PowerShell: the JSON probes
// print only ASCII (escapes), and plain text (repair transcripts, error texts) is
// read in the code page console programs write in. The fake PowerShell's codepage
// mode writes its answers as PowerShell 5.1 does when its output is redirected.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/json_decode.h"
#include "platform/code_page.h"
#include "probes/powershell.h"
#include "remote/repair_actions.h"
#include "support/slow_start.h"
#include "support/test_process.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

struct Named {
  std::string name;
};
void decodeFields(FieldReader& r, Named& n) { r.read("name", n.name); }

// The bytes below come from Python's codecs ("BÜRO-PC".encode("cp850") and so on).
std::string bytes(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

const std::string kJapaneseSpeakers = "\u30B9\u30D4\u30FC\u30AB\u30FC (Realtek)";  // スピーカー (Realtek)

TEST(CodePage, BytesOfACodePageAsUtf8) {
  const struct {
    unsigned codePage;
    const char* hex;
    std::optional<std::string> text;
  } cases[] = {
      {850, "429a524f2d5043", "B\u00DCRO-PC"},
      {850, "4a817267656e", "J\u00FCrgen"},
      {850, "496e74656ca9", "Intel\u00AE"},
      {437, "429a524f2d5043", "B\u00DCRO-PC"},
      {437, "a9", "\u2310"},
      {932, "83588373815b834a815b20285265616c74656b29", kJapaneseSpeakers},
      {932, "41ff42", std::nullopt},  // FF is no character in 932
      {932, "4183", std::nullopt},    // a lead byte without its second byte
      {850, "", std::string()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::codePageToUtf8(bytes(c.hex), c.codePage), c.text) << c.codePage << " " << c.hex;
  }
}

class ConsoleText : public ::testing::Test {
 protected:
  // Runs the fake with directives in code page `codePage` and returns what the
  // bridge made of its output.
  static std::string plainOutput(unsigned codePage, const std::string& say) {
    test::ScopedEnv env("VELTO_FAKE_PS", "#fake:codepage=" + std::to_string(codePage));
    return execOutput(60s, "powershell.exe", {"-Command", "#fake:say=" + say}).output;
  }

  std::unique_ptr<test::FakeTools> tools_ = test::FakeTools::withPowerShell();
};

TEST_F(ConsoleText, JsonProbesArriveIntactInAnyCodePage) {
  // The probe wrapper makes PowerShell escape every character above U+007F, so the
  // console's code page never sees them.
  for (const unsigned cp : {850u, 932u, 437u}) {
    SCOPED_TRACE(cp);
    test::ScopedEnv env("VELTO_FAKE_PS", "#fake:codepage=" + std::to_string(cp));
    Named n;
    const Error e = psJSON(test::kSlowStartProbes,
                           "#fake:say={\"name\":\"B\u00DCRO-PC \u00B7 " + kJapaneseSpeakers + " \U0001F50A\"}", n);
    ASSERT_FALSE(e) << e.text();
    EXPECT_EQ(n.name, "B\u00DCRO-PC \u00B7 " + kJapaneseSpeakers + " \U0001F50A");
  }
}

TEST_F(ConsoleText, PlainTextIsReadInTheConsoleCodePage) {
  // The host build's stand-in for the console code page is set per case; a Windows
  // build reads its console's own code page (437 under Wine here), where only the
  // Western European text can be written at all.
  const struct {
    unsigned codePage;
    std::string text;
  } cases[] = {
      {850, "B\u00DCRO-PC \u00B7 J\u00FCrgen \u00B7 Intel\u00AE \u00B7 Haut-parleurs (Realtek)"},
      {437, "B\u00DCRO-PC \u00B7 J\u00FCrgen"},
      {932, kJapaneseSpeakers},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codePage);
    test::ScopedEnv stand_in("VELTO_CONSOLE_CODEPAGE", std::to_string(c.codePage));
    if (platform::consoleCodePage() != c.codePage) continue;  // Windows: not this console's code page
    EXPECT_EQ(plainOutput(c.codePage, c.text), c.text);
  }
  // Bytes that are no character in the code page either still become U+FFFD.
  test::ScopedEnv stand_in("VELTO_CONSOLE_CODEPAGE", "932");
  if (platform::consoleCodePage() == 932) {
    EXPECT_EQ(execOutput(60s, "powershell.exe", {"-Command", "#fake:hex=41ff42"}).output, "A\uFFFD" "B");
  }
}

TEST_F(ConsoleText, RepairTranscriptsAreReadInTheConsoleCodePage) {
  test::ScopedEnv stand_in("VELTO_CONSOLE_CODEPAGE", "850");
  const unsigned cp = platform::consoleCodePage();
  test::ScopedEnv env("VELTO_FAKE_PS", "#fake:codepage=" + std::to_string(cp) +
                                           "\n#fake:say=Windows-IP-Konfiguration f\u00FCr B\u00DCRO-PC");
  const ActionResult r = executeRepairAction("dns_flush", false);
  EXPECT_EQ(r.status, "done") << r.error;
  EXPECT_EQ(r.output, "Windows-IP-Konfiguration f\u00FCr B\u00DCRO-PC");
}

}  // namespace
}  // namespace velto
