#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace velto {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelEndsChildrenNotParents) {
  auto [parent, cancelParent] = Context::withCancel(Context::background());
  auto [child, cancelChild] = Context::withCancel(parent);
  auto [grandchild, unused] = Context::withCancel(child);
  cancelChild();
  EXPECT_TRUE(child->done());
  EXPECT_TRUE(grandchild->done());
  EXPECT_FALSE(parent->done());
  EXPECT_EQ(child->err(), Error(ErrorCode::kCancelled, "context canceled"));
  cancelParent();
  EXPECT_TRUE(parent->done());
  auto [late, unused2] = Context::withCancel(parent);
  EXPECT_TRUE(late->done()) << "a child of an ended context starts ended";
  EXPECT_EQ(late->err().code(), ErrorCode::kCancelled) << "and ended alike";
  EXPECT_FALSE(Context::background()->done());
}

TEST(Context, DeadlineEndsContextAndWakesWaiters) {
  auto [ctx, cancel] = Context::withTimeout(Context::background(), 50ms);
  EXPECT_FALSE(ctx->done());
  EXPECT_TRUE(ctx->waitFor(10s));
  EXPECT_EQ(ctx->err(), Error(ErrorCode::kTimedOut, "context deadline exceeded"));
  auto [child, unused] = Context::withCancel(ctx);
  EXPECT_EQ(child->err().code(), ErrorCode::kTimedOut) << "a child of a timed-out context times out with it";
  // A child cannot outlive its parent's deadline.
  auto [parent, c1] = Context::withTimeout(Context::background(), 1h);
  auto [later, c2] = Context::withTimeout(parent, 2h);
  EXPECT_EQ(later->deadline(), parent->deadline());
}

TEST(Context, WaitReturnsFalseWhenTimePassesFirst) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  EXPECT_FALSE(ctx->waitFor(20ms));
  std::thread t([cancel = cancel] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  EXPECT_TRUE(ctx->waitFor(10s));
  t.join();
}

TEST(Context, OnDoneRunsOnceAndReleasedCallbacksNever) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  std::atomic<int> ran{0}, released{0};
  auto keep = ctx->onDone([&] { ++ran; });
  {
    auto gone = ctx->onDone([&] { ++released; });
  }
  cancel();
  cancel();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(released, 0);
  auto late = ctx->onDone([&] { ++ran; });  // already ended: runs at once
  EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace velto
