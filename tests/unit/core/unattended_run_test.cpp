// The console of an unattended run (-once): its lines and when it ends.
#include <gtest/gtest.h>

#include <memory>

#include "core/unattended_run.h"

namespace velto {
namespace {

Stage stage(const char* key, const char* label, StageStatus status, std::int64_t score, const char* summary) {
  Stage s;
  s.key = key;
  s.label = label;
  s.status = status;
  s.score = score;
  s.summary = summary;
  return s;
}

State runningState() {
  State s;
  s.status = RunStatus::Running;
  s.stages = {stage("inventory", "Hardware inventory", StageStatus::Done, 100, "8 GB \u00B7 2 disks"),
              stage("cpu", "Processor", StageStatus::Running, 0, ""),
              stage("display", "Display", StageStatus::Pending, 0, "")};
  return s;
}

State doneState() {
  State s = runningState();
  s.status = RunStatus::Done;
  s.stages[1] = stage("cpu", "Processor", StageStatus::Warn, 61, "Throttles under load");
  s.stages[2] = stage("display", "Display", StageStatus::Skipped, 0, "Not run in this pass");
  auto report = std::make_shared<Report>();
  report->overall = Score{74, "B", "Good, with attention points", true};
  s.report = report;
  s.reportPath = "/home/u/.config/VeltoPC/pc-benchmark-Ab3_x-Y9zQ0k.json";
  return s;
}

TEST(UnattendedRun, StageLines) {
  struct Case {
    Stage stage;
    const char* line;
  };
  const Case cases[] = {
      {stage("cpu", "Processor", StageStatus::Done, 87, "8 threads"), "  Processor          done      87  8 threads\n"},
      {stage("power", "Thermals & power", StageStatus::Warn, 5, ""), "  Thermals & power   warn       5\n"},
      {stage("display", "Display", StageStatus::Skipped, 0, "Not run in this pass"),
       "  Display            skipped    -  Not run in this pass\n"},
      {stage("gpu", "", StageStatus::Error, 0, "native GPU benchmark timed out"),
       "  gpu                error      0  native GPU benchmark timed out\n"},
      // Columns count characters, not bytes.
      {stage("x", "Pr\u00FCfung", StageStatus::Done, 100, "ok"), "  Pr\u00FCfung            done     100  ok\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(stageLine(c.stage), c.line);
  EXPECT_EQ(overallLine(Score{74, "B", "Good", true}), "  Overall: 74% grade B \u00B7 Good\n");
  EXPECT_EQ(overallLine(Score{0, "F", "", false}), "  Overall: 0% grade F\n");
}

TEST(UnattendedRun, AddressesLoseTheirKey) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:8/r/abc?key=s%2Fecret", "http://127.0.0.1:8/r/abc"},
      {"http://127.0.0.1:8/r/abc?x=2&key=secret", "http://127.0.0.1:8/r/abc?x=2"},
      {"http://127.0.0.1:8/r/abc?key=secret&x=2", "http://127.0.0.1:8/r/abc?x=2"},
      {"http://127.0.0.1:8/r/abc", "http://127.0.0.1:8/r/abc"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(addressWithoutKey(in), out) << in;
}

TEST(UnattendedRun, EachStageOnceThenTheEndAfterTheUpload) {
  UnattendedRun once(/*uploads=*/true);
  UnattendedRun::Step step = once.next(runningState(), false);
  EXPECT_EQ(step.lines, "  Hardware inventory done     100  8 GB \u00B7 2 disks\n");
  EXPECT_FALSE(step.exitStatus);
  EXPECT_EQ(once.next(runningState(), false).lines, "") << "printed once";

  // Done, the upload still going: the remaining stages and the end lines, no exit.
  State done = doneState();
  step = once.next(done, true);
  EXPECT_EQ(step.lines,
            "  Processor          warn      61  Throttles under load\n"
            "  Display            skipped    -  Not run in this pass\n"
            "  Overall: 74% grade B \u00B7 Good, with attention points\n"
            "  Report: /home/u/.config/VeltoPC/pc-benchmark-Ab3_x-Y9zQ0k.json\n");
  EXPECT_FALSE(step.exitStatus);
  EXPECT_EQ(once.next(done, true).lines, "");

  done.uploadUrl = "http://127.0.0.1:8/r/abc?key=secret";
  done.repairStatus = RepairStatus::Uploaded;
  step = once.next(done, false);
  EXPECT_EQ(step.lines, "  Uploaded: http://127.0.0.1:8/r/abc\n");
  EXPECT_EQ(step.exitStatus, kOnceCompleted);
}

TEST(UnattendedRun, AFailedUploadIsSaidAndTheRunStillCompleted) {
  UnattendedRun once(true);
  State done = doneState();
  done.repairStatus = RepairStatus::UploadFailed;
  done.log = std::vector<LogEntry>{{"10:00:00", "repair", "Upload failed: busy"}, {"10:00:01", "ok", "x"}};
  const UnattendedRun::Step step = once.next(done, false);
  EXPECT_NE(step.lines.find("  Report: "), std::string::npos);
  EXPECT_TRUE(step.lines.ends_with("  Upload failed: busy\n")) << step.lines;
  EXPECT_EQ(step.exitStatus, kOnceCompleted);
}

TEST(UnattendedRun, WithoutUploadsItEndsWithTheReport) {
  UnattendedRun once(false);
  const UnattendedRun::Step step = once.next(doneState(), false);
  EXPECT_TRUE(step.lines.ends_with("  Report: /home/u/.config/VeltoPC/pc-benchmark-Ab3_x-Y9zQ0k.json\n"
                                   "  Upload: off (-no-upload); the report stays on this PC\n"))
      << step.lines;
  EXPECT_EQ(step.exitStatus, kOnceCompleted);
}

TEST(UnattendedRun, AnErrorEndsWithStatus1) {
  struct Case {
    const char* error;
    const char* last;
  };
  for (const Case& c : {Case{"benchmark cancelled", "  Stopped: benchmark cancelled\n"},
                        Case{"", "  Stopped: unknown error\n"}}) {
    UnattendedRun once(true);
    State s = runningState();
    s.status = RunStatus::Error;
    s.error = c.error;
    const UnattendedRun::Step step = once.next(s, false);
    EXPECT_EQ(step.lines, std::string("  Hardware inventory done     100  8 GB \u00B7 2 disks\n") + c.last);
    EXPECT_EQ(step.exitStatus, kOnceFailed);
  }
}

TEST(UnattendedRun, ARunWhoseReportWasNotSavedEndsWithStatus3) {
  // 3, as the README documents it: completed, but the report is not on this PC.
  struct Case {
    const char* name;
    bool uploads;
    const char* uploadUrl;
    RepairStatus repairStatus;
  };
  const Case cases[] = {
      {"uploaded", true, "http://127.0.0.1:8/r/abc", RepairStatus::Uploaded},
      {"upload failed", true, "", RepairStatus::UploadFailed},
      {"uploads off", false, "", RepairStatus::UploadOff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnattendedRun once(c.uploads);
    State done = doneState();
    done.reportPath.clear();
    done.uploadUrl = c.uploadUrl;
    done.repairStatus = c.repairStatus;
    const UnattendedRun::Step step = once.next(done, false);
    EXPECT_NE(step.lines.find("  Report: not saved (see the log on the local page)\n"), std::string::npos) << step.lines;
    EXPECT_EQ(step.exitStatus, 3);
  }
}

}  // namespace
}  // namespace velto
