#include <gtest/gtest.h>

#include <tuple>

#include "base/utf8.h"
#include "remote/repair_actions.h"
#include "support/oem_code_page.h"
#include "support/test_process.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

// The fake powershell.exe runs no script: VELTO_FAKE_PS tells it what the real one
// would have printed and how it would have exited.
class RepairRunner : public ::testing::Test {
 protected:
  void SetUp() override { tools_ = test::FakeTools::withPowerShell(); }

  ActionResult runWith(const std::string& fake, const std::string& id, bool admin = true,
                       std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    test::ScopedEnv env("VELTO_FAKE_PS", fake);
    return executeRepairAction(id, admin, limit);
  }

  std::unique_ptr<test::FakeTools> tools_;
};

TEST_F(RepairRunner, SuccessfulRunIsDoneWithTrimmedOutput) {
  const ActionResult r = runWith("#fake:say=\n#fake:say=Windows IP Configuration\n#fake:say=DNS cache flushed and adapter registration requested.\n", "dns_flush", false);
  EXPECT_EQ(r.status, "done");
  EXPECT_EQ(r.output, "Windows IP Configuration\r\nDNS cache flushed and adapter registration requested.");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(r.restart);
}

TEST_F(RepairRunner, ExitCodesBecomeFailuresWithTheOutputInTheError) {
  // DISM.exe's own exit codes go through the action's script: 87 (a bad parameter)
  // is passed on, 3010 (done, restart pending) is success like 0.
  struct Case {
    int dism;
    const char* status;
    int exitCode;
    const char* error;
  } cases[] = {
      {0, "done", 0, ""},
      {3010, "done", 0, ""},
      {87, "failed", 87, "exit status 87\nDISM says: The parameter is incorrect."},
      {5, "failed", 5, "exit status 5\nDISM says: The parameter is incorrect."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dism);
    const ActionResult dism = runWith("#fake:native=DISM.exe," + std::to_string(c.dism) +
                                          "\n#fake:say=DISM says: The parameter is incorrect.\n",
                                      "dism_restore_health");
    EXPECT_EQ(dism.status, c.status);
    EXPECT_EQ(dism.exitCode, c.exitCode);
    EXPECT_EQ(dism.error, c.error);
  }
  // sfc.exe: 0 and 1 (nothing to repair, or all repaired) are success, others pass on.
  using SfcCase = std::tuple<int, const char*, int>;
  for (const auto& [sfc, status, exitCode] : {SfcCase{0, "done", 0}, SfcCase{1, "done", 0}, SfcCase{2, "failed", 2}}) {
    SCOPED_TRACE(sfc);
    const ActionResult scan = runWith("#fake:native=sfc.exe," + std::to_string(sfc) + "\n", "sfc_scan");
    EXPECT_EQ(scan.status, status);
    EXPECT_EQ(scan.exitCode, exitCode);
  }
  ActionResult r = runWith("#fake:say=Error: 87\n#fake:say=The parameter is incorrect.\n#fake:exit=87\n", "dism_restore_health");
  EXPECT_EQ(r.status, "failed");
  EXPECT_EQ(r.exitCode, 87);
  EXPECT_EQ(r.error, "exit status 87\nError: 87\r\nThe parameter is incorrect.");
  // A failure with no output carries the exit status alone.
  r = runWith("#fake:exit=5\n", "power_plan_balanced", false);
  EXPECT_EQ(r.error, "exit status 5");
}

TEST_F(RepairRunner, SfcsUtf16TranscriptAndTheScriptsOwnLineReadRightInEveryLanguage) {
  // sfc.exe writes UTF-16LE into the pipe whatever the code page, and the script's
  // own line after it comes in the console's code page (850 here: the host build's
  // stand-in; Wine's console has its own, in which these letters are the same bytes).
  test::OemCodePage oem;
  const struct {
    const char* language;
    const char* transcript;  // as sfc.exe writes it
    const char* expected;    // the same text in UTF-8
    const char* ownLine;     // a line PowerShell writes in the code page
  } cases[] = {
      {"English", "repair_sfc_scan_unfixed_en.txt", "repair_sfc_scan_unfixed_en.utf8.txt", ""},
      {"German", "repair_sfc_scan_unfixed_de.txt", "repair_sfc_scan_unfixed_de.utf8.txt",
       "Pr\u00fcfprotokoll f\u00fcr J\u00f6rg M\u00fcller: Gr\u00f6\u00dfe 12 KB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    std::string fake = std::string("#fake:native=sfc.exe,2\n#fake:file=") + c.transcript + "\n#fake:codepage=console\n";
    if (*c.ownLine) fake += std::string("#fake:say=") + c.ownLine + "\n";
    fake += "#fake:say=SFC exited with 2; it could not repair every damaged file.\n";
    const ActionResult r = runWith(fake, "sfc_scan");
    const std::optional<std::string> expected = test::readFile(std::string(VELTO_FAKE_FIXTURES "/") + c.expected);
    ASSERT_TRUE(expected);
    std::string want(trimSpace(*expected));
    want += "\r\n";
    if (*c.ownLine) want += std::string(c.ownLine) + "\r\n";
    want += "SFC exited with 2; it could not repair every damaged file.";
    EXPECT_EQ(r.output, want);
    EXPECT_EQ(r.output.find('\0'), std::string::npos) << "a NUL reached the transcript";
    EXPECT_EQ(r.output.find("\uFFFD"), std::string::npos) << "a character was lost";
    EXPECT_EQ(r.status, "failed");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.error, "exit status 2\n" + want);
  }
}

TEST_F(RepairRunner, CheckDiskExitOneIsDone) {
  const ActionResult r = runWith("#fake:say=Errors found.\n#fake:exit=1\n", "check_disk");
  EXPECT_EQ(r.status, "done");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.error, "CHKDSK found file-system errors. It did not fix them in this read-only scan.");
  EXPECT_EQ(runWith("#fake:exit=3\n", "check_disk").status, "failed");
}

TEST_F(RepairRunner, OutputIsTruncatedAtTwentyThousandBytesAlsoInsideTheError) {
  const ActionResult r = runWith("#fake:repeat=25000,x\n#fake:exit=2\n", "temp_cleanup", false);
  ASSERT_EQ(r.output.size(), 20021u);
  EXPECT_EQ(r.output.substr(19999), "x\n\xE2\x80\xA6 output truncated");
  EXPECT_EQ(r.error, "exit status 2\n" + r.output);
}

TEST_F(RepairRunner, KilledAtTheLimitReportsMinusOneAndKeepsTheRestartFlag) {
  const ActionResult r = runWith("#fake:say=Resetting...\n#fake:sleep=forever\n", "network_stack_reset", true, 300ms);
  EXPECT_EQ(r.status, "failed");
  EXPECT_EQ(r.error, "Timed out after 5m0s.");
  EXPECT_EQ(r.exitCode, -1);
  EXPECT_TRUE(r.restart);
  const ActionResult slow = runWith("#fake:sleep=forever\n", "dism_restore_health", true, 300ms);
  EXPECT_EQ(slow.error, "Timed out after 1h5m0s.");
}

TEST_F(RepairRunner, RestartFlagHoldsOnFailure) {
  const ActionResult r = runWith("#fake:exit=1\n", "windows_update_reset");
  EXPECT_EQ(r.status, "failed");
  EXPECT_TRUE(r.restart);
}

TEST(RepairRunnerWithoutPowerShell, StartFailureIsReportedWithExitCodeZero) {
  test::TempDir empty;
  test::ScopedEnv path("PATH", empty.text());
  const ActionResult r = executeRepairAction("dns_flush", false);
  EXPECT_EQ(r.status, "failed");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.error.find("powershell.exe"), std::string::npos) << r.error;
}

}  // namespace
}  // namespace velto
