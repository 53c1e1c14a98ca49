// The words of every status on the wire, from the vocabularies the State and its
// stage records are read by.
#include "core/status.h"

#include <gtest/gtest.h>

#include "core/records.h"
#include "support/status_print.h"

namespace velto {
namespace {

TEST(StatusWords, StageStatuses) {
  const std::pair<StageStatus, const char*> cases[] = {
      {StageStatus::Pending, "pending"}, {StageStatus::Running, "running"}, {StageStatus::Done, "done"},
      {StageStatus::Warn, "warn"},       {StageStatus::Skipped, "skipped"}, {StageStatus::Error, "error"},
  };
  for (const auto& [status, word] : cases) EXPECT_EQ(statusWord(status), word);
}

TEST(StatusWords, RunStatuses) {
  const std::pair<RunStatus, const char*> cases[] = {{RunStatus::Idle, "idle"},
                                                     {RunStatus::Running, "running"},
                                                     {RunStatus::Done, "done"},
                                                     {RunStatus::Error, "error"}};
  for (const auto& [status, word] : cases) EXPECT_EQ(statusWord(status), word);
}

TEST(StatusWords, RepairStatusesAndNoneLeftOutOfTheState) {
  const std::pair<RepairStatus, const char*> cases[] = {
      {RepairStatus::None, ""},
      {RepairStatus::UploadOff, "upload-off"},
      {RepairStatus::UploadFailed, "upload-failed"},
      {RepairStatus::Uploaded, "uploaded"},
      {RepairStatus::Waiting, "waiting"},
      {RepairStatus::Connected, "connected"},
      {RepairStatus::Running, "running"},
  };
  for (const auto& [status, word] : cases) {
    EXPECT_EQ(statusWord(status), word);
    State state;
    state.repairStatus = status;
    const std::string json = encodeJson(state).value();
    if (status == RepairStatus::None) {
      EXPECT_EQ(json.find("\"repairStatus\""), std::string::npos) << json;
    } else {
      EXPECT_NE(json.find(std::string("\"repairStatus\":\"") + word + "\""), std::string::npos) << json;
    }
  }
}

TEST(StatusWords, FinishedStages) {
  for (const StageStatus s : {StageStatus::Done, StageStatus::Warn, StageStatus::Skipped, StageStatus::Error})
    EXPECT_TRUE(isFinished(s)) << statusWord(s);
  for (const StageStatus s : {StageStatus::Pending, StageStatus::Running}) EXPECT_FALSE(isFinished(s)) << statusWord(s);
}

}  // namespace
}  // namespace velto
