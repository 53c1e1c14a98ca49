/*
 * Runs repair actions by their id and checks how a PowerShell run's exit code, output or timeout
 * turns into an ActionResult. The fixture sets up the fake powershell.exe before each of its
 * tests, and runWith hands the fake its instructions through an environment variable that is set
 * for one call only. The result's fields are checked together, because a finished action may still
 * carry an error text and a failed one may have exit code 0. The last test does without the
 * fixture, since it needs a PATH on which no PowerShell can be found.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "remote/repair_actions.h"
#include "support/test_process.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

// The fake powershell.exe runs no script: VELTO_FAKE_PS tells it what the real one
// would have printed and how it would have exited.
class RepairRunner : public ::testing::Test {
 protected:
  void SetUp() override { tools_ = test::FakeTools::withPowerShell(); }

  // The limit replaces the time the action may really run, so that a timeout can be tested in
  // milliseconds. With nullopt the caller sets no limit of its own.
  ActionResult runWith(const std::string& fake, const std::string& id, bool admin = true,
                       std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    test::ScopedEnv env("VELTO_FAKE_PS", fake);
    return executeRepairAction(id, admin, limit);
  }

  std::unique_ptr<test::FakeTools> tools_;
};

TEST_F(RepairRunner, SuccessfulRunIsDoneWithTrimmedOutput) {
  // The first line printed is empty. Trimming removes it and the final line break, while the CRLF
  // between the two remaining lines stays.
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
    // The native line sets the exit code of DISM.exe as the action's script sees it, and the
    // script then decides its own. The message is printed in every case, yet it reaches the error
    // only when the action failed.
    const ActionResult dism = runWith("#fake:native=DISM.exe," + std::to_string(c.dism) +
                                          "\n#fake:say=DISM says: The parameter is incorrect.\n",
                                      "dism_restore_health");
    EXPECT_EQ(dism.status, c.status);
    EXPECT_EQ(dism.exitCode, c.exitCode);
    EXPECT_EQ(dism.error, c.error);
  }
  // sfc.exe: 0 and 1 (nothing to repair, or all repaired) are success, others pass on.
  using SfcCase = std::tuple<int, const char*, int>;
  // An sfc.exe code of 1 is reported as exit code 0, so the caller can't tell it from a run with
  // nothing to repair.
  for (const auto& [sfc, status, exitCode] : {SfcCase{0, "done", 0}, SfcCase{1, "done", 0}, SfcCase{2, "failed", 2}}) {
    SCOPED_TRACE(sfc);
    const ActionResult scan = runWith("#fake:native=sfc.exe," + std::to_string(sfc) + "\n", "sfc_scan");
    EXPECT_EQ(scan.status, status);
    EXPECT_EQ(scan.exitCode, exitCode);
  }
  // Here powershell.exe itself ends with 87, without a native tool in between. A bare line feed
  // parts the status from the output, whose own lines keep their CRLF.
  ActionResult r = runWith("#fake:say=Error: 87\n#fake:say=The parameter is incorrect.\n#fake:exit=87\n", "dism_restore_health");
  EXPECT_EQ(r.status, "failed");
  EXPECT_EQ(r.exitCode, 87);
  EXPECT_EQ(r.error, "exit status 87\nError: 87\r\nThe parameter is incorrect.");
  // A failure with no output carries the exit status alone.
  r = runWith("#fake:exit=5\n", "power_plan_balanced", false);
  EXPECT_EQ(r.error, "exit status 5");
}

TEST_F(RepairRunner, CheckDiskExitOneIsDone) {
  // Unlike the DISM and sfc actions, this one keeps exit code 1 in a "done" result and explains it
  // in the error, so a filled error does not by itself mean failure.
  const ActionResult r = runWith("#fake:say=Errors found.\n#fake:exit=1\n", "check_disk");
  EXPECT_EQ(r.status, "done");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.error, "CHKDSK found file-system errors. It did not fix them in this read-only scan.");
  EXPECT_EQ(runWith("#fake:exit=3\n", "check_disk").status, "failed");
}

TEST_F(RepairRunner, OutputIsTruncatedAtTwentyThousandBytesAlsoInsideTheError) {
  const ActionResult r = runWith("#fake:repeat=25000,x\n#fake:exit=2\n", "temp_cleanup", false);
  // 20000 bytes of x, a line feed, the 3-byte ellipsis and the 17 bytes of " output truncated"
  // make 20021. The substring therefore starts at the last x kept.
  ASSERT_EQ(r.output.size(), 20021u);
  EXPECT_EQ(r.output.substr(19999), "x\n\xE2\x80\xA6 output truncated");
  EXPECT_EQ(r.error, "exit status 2\n" + r.output);
}

TEST_F(RepairRunner, KilledAtTheLimitReportsMinusOneAndKeepsTheRestartFlag) {
  // The run is cut off after 300 ms, but the message names the action's own limit, which differs
  // between the two actions here. The exit code is -1 because the killed process never gave one.
  const ActionResult r = runWith("#fake:say=Resetting...\n#fake:sleep=forever\n", "network_stack_reset", true, 300ms);
  EXPECT_EQ(r.status, "failed");
  EXPECT_EQ(r.error, "Timed out after 5m0s.");
  EXPECT_EQ(r.exitCode, -1);
  EXPECT_TRUE(r.restart);
  const ActionResult slow = runWith("#fake:sleep=forever\n", "dism_restore_health", true, 300ms);
  EXPECT_EQ(slow.error, "Timed out after 1h5m0s.");
}

TEST_F(RepairRunner, RestartFlagHoldsOnFailure) {
  // The flag belongs to the action and not to its outcome, so it is set although the run failed.
  const ActionResult r = runWith("#fake:exit=1\n", "windows_update_reset");
  EXPECT_EQ(r.status, "failed");
  EXPECT_TRUE(r.restart);
}

TEST(RepairRunnerWithoutPowerShell, StartFailureIsReportedWithExitCodeZero) {
  test::TempDir empty;
  // PATH leads only to an empty folder, so the process never starts. The exit code stays 0, which
  // is why a caller must go by the status.
  test::ScopedEnv path("PATH", empty.text());
  const ActionResult r = executeRepairAction("dns_flush", false);
  EXPECT_EQ(r.status, "failed");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.error.find("powershell.exe"), std::string::npos) << r.error;
}

}  // namespace
}  // namespace velto
