#include "base/error.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace velto {
namespace {

Result<int> half(int n) {
  if (n % 2 != 0) return Error("odd: " + std::to_string(n));
  return n / 2;
}

TEST(Result, HoldsAValueOrAnErrorNeverBoth) {
  const Result<int> two = half(4);
  ASSERT_TRUE(two.hasValue());
  EXPECT_EQ(two.value(), 2);
  EXPECT_FALSE(two.error()) << "a value comes with no error";

  const Result<int> odd = half(3);
  EXPECT_FALSE(odd.hasValue());
  EXPECT_EQ(odd.error(), Error("odd: 3"));
}

TEST(Result, TheValueOfAFailedResultCannotBeRead) {
  const Result<std::string> failed = Error("disk full");
  try {
    (void)failed.value();
    ADD_FAILURE() << "a value was read from a failed result";
  } catch (const BadResultAccess& e) {
    EXPECT_EQ(std::string(e.what()), "value read from a failed result: disk full");
  }
  EXPECT_THROW((void)Result<std::string>(Error("x")).value(), BadResultAccess) << "nor moved out of one";
}

TEST(Result, AFailureNeedsAnError) {
  EXPECT_THROW(Result<int>{Error()}, BadResultAccess) << "an empty error is no reason";
}

TEST(Result, DefaultValuesConversionsAndMoveOnlyValues) {
  const Result<std::string> empty;
  ASSERT_TRUE(empty.hasValue());
  EXPECT_EQ(empty.value(), "");
  const Result<std::string> text = "abc";  // converts to the value type
  EXPECT_EQ(text.value(), "abc");
  const Result<std::optional<int>> none = std::nullopt;
  ASSERT_TRUE(none.hasValue());
  EXPECT_FALSE(none.value().has_value());

  Result<std::unique_ptr<int>> owned = std::make_unique<int>(7);
  const std::unique_ptr<int> taken = std::move(owned).value();
  EXPECT_EQ(*taken, 7);
}

TEST(Error, CodesTellKindsApartAndSurviveWrapping) {
  EXPECT_EQ(Error("x").code(), ErrorCode::kFailed);
  EXPECT_EQ(Error().code(), ErrorCode::kFailed);
  const Error timedOut(ErrorCode::kTimedOut, "powershell.exe timed out");
  const Error wrapped = timedOut.wrap("inventory");
  EXPECT_EQ(wrapped.text(), "inventory: powershell.exe timed out");
  EXPECT_EQ(wrapped.code(), ErrorCode::kTimedOut);
  EXPECT_NE(Error("session ended"), Error(ErrorCode::kRefused, "session ended")) << "the same words, another kind";
  EXPECT_EQ(Error(ErrorCode::kRefused, "session ended"), Error(ErrorCode::kRefused, "session ended"));
  EXPECT_NE(Error(), Error(""));
}

}  // namespace
}  // namespace velto
