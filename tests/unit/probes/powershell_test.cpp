#include "probes/powershell.h"

#include <gtest/gtest.h>

#include <thread>

#include "fakes/fake_common.h"
#include "platform/browser.h"
#include "support/oem_code_page.h"
#include "support/slow_start.h"
#include "support/test_process.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

struct ProbeRecord {
  std::string name = "default";
  std::int64_t count = -1;
  double load = -1;
  bool ok = false;
};

void decodeFields(FieldReader& r, ProbeRecord& p) {
  r.read("name", p.name);
  r.read("count", p.count);
  r.read("load", p.load);
  r.read("ok", p.ok);
}

// Long enough for a slow start under Wine; a test that shows a deadline passing
// gives its own.
const ProbeLimits kProbes = test::kSlowStartProbes;

// Every test runs against the fake powershell.exe, first on PATH.
class PowerShellBridge : public ::testing::Test {
 protected:
  std::unique_ptr<test::FakeTools> tools_ = test::FakeTools::withPowerShell();
};

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool startsWith(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }

TEST_F(PowerShellBridge, PsPassesTheScriptBehindThePreferenceLine) {
  static_assert(kPsPreferenceLine.size() == 83);
  const auto run = ps(kProbes, "#fake:args");
  ASSERT_FALSE(run.error) << run.error.text();
  const std::string script = std::string(kPsPreferenceLine) + "#fake:args";
  EXPECT_EQ(run.output, "-NoProfile\n-NonInteractive\n-ExecutionPolicy\nBypass\n-Command\n" + fake::escapeArgument(script));
}

TEST_F(PowerShellBridge, ExecOutputTrimsAndKeepsTheExitError) {
  const auto run = execOutput(60s, "powershell.exe", {"-Command", "#fake:say=  \t\n#fake:say=  some text \n#fake:exit=7"});
  EXPECT_EQ(run.output, "some text");
  EXPECT_EQ(run.error, Error("exit status 7"));
}

TEST_F(PowerShellBridge, JsonBeforeANonZeroExitCounts) {
  ProbeRecord p;
  const Error e =
      psJSON(kProbes, "#fake:say={\"name\":\"disk\",\"count\":2,\"load\":12.5,\"ok\":true}\n#fake:exit=3", p);
  EXPECT_FALSE(e) << e.text();
  EXPECT_EQ(p.name, "disk");
  EXPECT_EQ(p.count, 2);
  EXPECT_DOUBLE_EQ(p.load, 12.5);
  EXPECT_TRUE(p.ok);
}

TEST_F(PowerShellBridge, NoOutput) {
  ProbeRecord p;
  EXPECT_EQ(psJSON(kProbes, "#fake:exit=0", p), Error("empty PowerShell output"));
  EXPECT_EQ(psJSON(kProbes, "#fake:say= \t \n#fake:say=", p), Error("empty PowerShell output"));
  EXPECT_EQ(psJSON(kProbes, "#fake:exit=5", p), Error("exit status 5"));  // the exit error, unchanged
  std::vector<ProbeRecord> list;
  EXPECT_EQ(psJSONArray(kProbes, "#fake:exit=0", list), Error("empty PowerShell output"));
  EXPECT_EQ(p.name, "default");
}

TEST_F(PowerShellBridge, StartFailureIsReturnedUnchanged) {
  test::TempDir empty;
  test::ScopedEnv path("PATH", empty.text());  // no powershell.exe anywhere
  ProbeRecord p;
  EXPECT_EQ(psJSON(kProbes, "anything", p), Error("exec: \"powershell.exe\": executable file not found in PATH"));
}

TEST_F(PowerShellBridge, PlainWordsAreQuotedInTheError) {
  ProbeRecord p;
  const Error e = psJSON(kProbes, "#fake:say=Get-CimInstance : Access denied", p);
  ASSERT_TRUE(e);
  EXPECT_TRUE(startsWith(e.text(), "PowerShell JSON: json: ")) << e.text();
  EXPECT_TRUE(endsWith(e.text(), ": Get-CimInstance : Access denied")) << e.text();
}

TEST_F(PowerShellBridge, LongOutputIsQuotedTo200Characters) {
  // Two-byte characters: the limit counts characters, not bytes.
  std::string chars200;
  for (int i = 0; i < 200; ++i) chars200 += "é";
  ProbeRecord p;
  const Error e = psJSON(kProbes, "#fake:repeat=300,é", p);
  ASSERT_TRUE(e);
  EXPECT_TRUE(endsWith(e.text(), ": " + chars200)) << e.text();
  EXPECT_EQ(e.text().find(chars200 + "é"), std::string::npos);

  std::vector<ProbeRecord> list;
  const Error arrayError = psJSONArray(kProbes, "#fake:repeat=300,x", list);
  ASSERT_TRUE(arrayError);
  EXPECT_TRUE(startsWith(arrayError.text(), "PowerShell JSON array: ")) << arrayError.text();
  EXPECT_TRUE(endsWith(arrayError.text(), ": " + std::string(200, 'x'))) << arrayError.text();
}

TEST_F(PowerShellBridge, AWarningBeforeTheJsonDoesNotBreakAProbe) {
  // What the console host prints for a cmdlet's warning when nothing catches the
  // warning stream: the line comes first, the JSON after it.
  const auto bare = ps(kProbes, "#fake:warn=Waiting for service 'Windows Update (wuauserv)' to start...\n"
                                "#fake:say={\"name\":\"disk\"}");
  EXPECT_EQ(bare.output, "WARNING: Waiting for service 'Windows Update (wuauserv)' to start...\r\n{\"name\":\"disk\"}");

  // A probe's wrapper drops the warning stream, so the JSON arrives alone.
  ProbeRecord p;
  EXPECT_FALSE(psJSON(kProbes, "#fake:warn=The names of some imported commands include unapproved verbs.\n"
                               "#fake:say={\"name\":\"disk\",\"count\":2}",
                      p));
  EXPECT_EQ(p.name, "disk");
  EXPECT_EQ(p.count, 2);
  EXPECT_NE(asciiJsonScript("x").find("\n} 3>$null 4>$null 5>$null 6>$null\n"), std::string::npos);

  // And a line that reached the output anyway (a host that printed before the
  // script ran) is passed over by the decoders, for objects and lists alike.
  const std::string warned = "WARNUNG: Auf den Dienst wird gewartet...\r\n";
  ProbeRecord q;
  EXPECT_FALSE(decodePsJSON({warned + "{\"name\":\"ssd\",\"ok\":true}", {}}, q));
  EXPECT_EQ(q.name, "ssd");
  EXPECT_TRUE(q.ok);
  std::vector<ProbeRecord> list;
  EXPECT_FALSE(decodePsJSONArray({warned + "{\"name\":\"one\"}", {}}, list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "one");
  EXPECT_FALSE(decodePsJSONArray({warned + warned + "[{\"name\":\"a\"},{\"name\":\"b\"}]", {}}, list));
  EXPECT_EQ(list.size(), 2u);
  // A broken document after such a line is still an error, quoting the whole output.
  const Error e = decodePsJSON({warned + "{\"name\":", {}}, q);
  ASSERT_TRUE(e);
  EXPECT_TRUE(endsWith(e.text(), ": WARNUNG: Auf den Dienst wird gewartet...\r\n{\"name\":")) << e.text();
  // Words and no document at all stay the error they were.
  EXPECT_TRUE(endsWith(decodePsJSON({"WARNING: x\r\nno JSON here", {}}, q).text(), ": WARNING: x\r\nno JSON here"));
}

TEST_F(PowerShellBridge, AUtf8ByteOrderMarkAtTheStartIsDropped) {
  // Windows PowerShell 5.1 starts its output with EF BB BF when the console's code
  // page is 65001 (UTF-8).
  ProbeRecord p;
  EXPECT_FALSE(psJSON(kProbes, "#fake:hex=efbbbf7b226e616d65223a2262c3bc726f227d0d0a", p));
  EXPECT_EQ(p.name, "b\u00fcro");
  std::vector<ProbeRecord> list;
  EXPECT_FALSE(psJSONArray(kProbes, "#fake:hex=efbbbf5b7b226e616d65223a2261227d5d", list));
  ASSERT_EQ(list.size(), 1u);
  // Plain text too: the mark is no character of the output, in UTF-8 or in a code page.
  EXPECT_EQ(execOutput(60s, "powershell.exe", {"-Command", "#fake:hex=efbbbf446f6e652e0d0a"}).output, "Done.");
  test::OemCodePage oem;
  EXPECT_EQ(consoleOutputToUtf8("\xEF\xBB\xBF" "B\x9aRO"), "B\u00DCRO");  // 9A is \u00DC in 437 and 850
  EXPECT_EQ(consoleOutputToUtf8("\xEF\xBB\xBF"), "");
  EXPECT_EQ(consoleOutputToUtf8("a\xEF\xBB\xBF"), "a\xEF\xBB\xBF") << "only a mark at the start";
}

TEST_F(PowerShellBridge, ArrayShapes) {
  std::vector<ProbeRecord> list(3);
  EXPECT_FALSE(psJSONArray(kProbes, "#fake:say={\"name\":\"only\",\"count\":1}", list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "only");
  EXPECT_EQ(list[0].load, -1);  // absent keys keep the record's defaults

  EXPECT_FALSE(psJSONArray(kProbes, "#fake:say=[{\"name\":\"a\"},{\"name\":\"b\"}]", list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].name, "b");

  EXPECT_FALSE(psJSONArray(kProbes, "#fake:say=[]", list));
  EXPECT_TRUE(list.empty());

  std::vector<std::string> texts;
  EXPECT_FALSE(psJSONArray(kProbes, "#fake:say=[\"Speakers\",\"Headphones\"]", texts));
  EXPECT_EQ(texts, (std::vector<std::string>{"Speakers", "Headphones"}));

  for (const char* bare : {"5", "\"text\""}) {
    const Error e = psJSONArray(kProbes, std::string("#fake:say=") + bare, list);
    ASSERT_TRUE(e) << bare;
    EXPECT_TRUE(startsWith(e.text(), "PowerShell JSON array: ")) << e.text();
    EXPECT_TRUE(endsWith(e.text(), std::string(": ") + bare)) << e.text();
  }
}

TEST_F(PowerShellBridge, OneWrongFieldLeavesTheOthersFilled) {
  ProbeRecord p;
  const Error e = psJSON(kProbes, "#fake:say={\"name\":\"disk\",\"count\":\"many\",\"load\":3.5,\"extra\":[1]}", p);
  ASSERT_TRUE(e);
  EXPECT_TRUE(startsWith(e.text(), "PowerShell JSON: json: cannot unmarshal string into field \"count\"")) << e.text();
  EXPECT_EQ(p.name, "disk");
  EXPECT_EQ(p.count, -1);
  EXPECT_DOUBLE_EQ(p.load, 3.5);

  // The array reader quotes the text it decoded, brackets added.
  std::vector<ProbeRecord> list;
  const Error arrayError = psJSONArray(kProbes, "#fake:say={\"name\":\"x\",\"count\":1.5}", list);
  ASSERT_TRUE(arrayError);
  EXPECT_TRUE(endsWith(arrayError.text(), ": [{\"name\":\"x\",\"count\":1.5}]")) << arrayError.text();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "x");
}

TEST_F(PowerShellBridge, TextThatIsNotUtf8IsReadInTheConsoleCodePage) {
  // {"name":"My ® PC"} as code page 850 prints it: A9 is not valid UTF-8 alone, and
  // is ® in 850 (⌐ in 437, the console code page of a Windows build under Wine).
  test::OemCodePage oem;
  ProbeRecord p;
  const Error e = psJSON(kProbes, "#fake:hex=7b226e616d65223a224d7920a9205043227d0d0a", p);
  EXPECT_FALSE(e) << e.text();
  EXPECT_EQ(p.name, test::OemCodePage::pick({{850, "My \u00AE PC"}, {437, "My \u2310 PC"}}));
}

TEST_F(PowerShellBridge, GenericObjectsHoldNumbersAsFloats) {
  JsonValue system = jsonObject();
  EXPECT_FALSE(psJSON(kProbes, "#fake:say={\"cpu\":\"Ryzen\",\"cores\":8,\"ramGb\":31.9,\"gpus\":[]}", system));
  EXPECT_TRUE(system["cores"].is_number_float());
  EXPECT_EQ(toFloat(system["cores"]), 8);
  EXPECT_EQ(system["cpu"], "Ryzen");
  EXPECT_TRUE(system["gpus"].is_array());
}

TEST_F(PowerShellBridge, CannedOutputFromTheFixtureTable) {
  JsonValue value = jsonObject();
  EXPECT_FALSE(psJSON(kProbes, "Get-Something | velto-table-check | ConvertTo-Json", value));
  EXPECT_EQ(value["name"], "table");
  ProbeRecord p;
  EXPECT_TRUE(psJSON(kProbes, "a script nobody canned", p));
}

TEST_F(PowerShellBridge, ProbePastItsDeadlineIsKilled) {
  test::TempDir dir;
  const std::string childPid = dir.file("child.pid");
  const std::string grandchildPid = dir.file("grandchild.pid");
  ProbeRecord p;
  const std::string script =
      "#fake:pid=" + childPid + "\n#fake:child=" + grandchildPid + "\n#fake:say={}\n#fake:sleep=forever";
  const Error e = psJSON({.script = 2s}, script, p);
  EXPECT_EQ(e, Error(ErrorCode::kTimedOut, "powershell.exe timed out"));
  // The fake may not have got as far as writing its ids on a slow start; when it
  // did, neither it nor the process it started may still run.
  for (const std::string& file : {childPid, grandchildPid}) {
    const long pid = test::readPid(file);
    EXPECT_TRUE(test::endedWithin(pid, 10s)) << file;
  }
}

TEST_F(PowerShellBridge, ProbeOfAStoppedRunIsKilledAtOnce) {
  // Stopping the run ends a probe that would otherwise hold the run (and a shutdown)
  // until its own limit: the probe is killed and says it was cancelled, not timed out.
  test::TempDir dir;
  const std::string childPid = dir.file("child.pid");
  auto [run, stop] = Context::withCancel(Context::background());
  std::thread stopper([&, stop = stop] {
    test::eventually([&] { return test::readPid(childPid) > 0; }, 60s);
    stop();
  });
  ProbeRecord p;
  const Error e = psJSON({.script = 600s, .within = run}, "#fake:pid=" + childPid + "\n#fake:sleep=forever", p);
  stopper.join();
  EXPECT_EQ(e, Error(ErrorCode::kCancelled, "powershell.exe cancelled"));
  const long pid = test::readPid(childPid);
  EXPECT_TRUE(test::endedWithin(pid, 10s));
}

TEST(ToFloat, LenientNumbers) {
  const struct {
    JsonValue value;
    double want;
  } cases[] = {
      {" 12.5 ", 12.5},
      {"\t-3\r\n", -3},
      {"+7", 7},
      {"1e3", 1000},
      {8, 8},
      {std::uint64_t{4293918720}, 4293918720.0},
      {31.9, 31.9},
      {"letters", 0},
      {"12abc", 0},
      {"", 0},
      {"NaN", 0},
      {"1e999", 0},
      {true, 0},
      {nullptr, 0},
      {JsonValue::array({1}), 0},
      {jsonObject(), 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(toFloat(c.value), c.want) << c.value.dump();
}

TEST(OpenBrowser, OnlyWebAddressesAreOpened) {
  for (const char* url : {"http://127.0.0.1:12398/", "https://repair.velto.example/r/1?key=a%20b", "HTTPS://X.example"})
    EXPECT_TRUE(platform::detail::isBrowserUrl(url)) << url;
  for (const char* url : {"", "http://", "file:///C:/Windows/System32/calc.exe", "C:\\Windows\\notepad.exe",
                          "javascript:alert(1)", "-flag", "http://x.example/\nnext", "ms-settings:display"})
    EXPECT_FALSE(platform::detail::isBrowserUrl(url)) << url;
}

TEST(OpenBrowser, StartsTheSystemUrlHandler) {
  test::FakeTools tools;
  test::ScopedEnv record("VELTO_ECHO_ARGS_FILE", tools.dir().file("launched.txt"));
#ifdef _WIN32
  tools.add(VELTO_ECHO_ARGS, "rundll32.exe");
  const std::string expected = "url.dll,FileProtocolHandler\nhttp://127.0.0.1:12398/\n";
#else
  tools.add(VELTO_ECHO_ARGS, "xdg-open");
  const std::string expected = "http://127.0.0.1:12398/\n";
#endif
  platform::openBrowser("file:///etc/passwd");  // refused before anything starts
  platform::openBrowser("http://127.0.0.1:12398/");
  ASSERT_TRUE(test::eventually([&] { return test::readFile(tools.dir().file("launched.txt")).has_value(); }));
  EXPECT_EQ(test::readFile(tools.dir().file("launched.txt")), expected);
}

}  // namespace
}  // namespace velto
