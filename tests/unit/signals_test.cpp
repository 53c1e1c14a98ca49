#include "platform/signals.h"

#include <gtest/gtest.h>

#include <csignal>

namespace velto {
namespace {

using namespace std::chrono_literals;

#ifndef _WIN32
TEST(ShutdownSignals, RequestsAreQueuedOnceAndNotFatal) {
  platform::ShutdownSignals signals;
  EXPECT_FALSE(signals.waitFor(10ms));
  // Two requests before the wait count as one: the queue holds a single request.
  std::raise(SIGTERM);
  std::raise(SIGINT);
  EXPECT_TRUE(signals.waitFor(1000ms));
  EXPECT_FALSE(signals.waitFor(10ms));
  std::raise(SIGINT);
  signals.wait();
}
#else
TEST(ShutdownSignals, RequestsAreQueuedOnceAndNotFatal) {
  // Console control events cannot be raised reliably inside the test runner, so
  // only installing the handler and a quiet wait are checked here.
  platform::ShutdownSignals signals;
  EXPECT_FALSE(signals.waitFor(10ms));
}
#endif

}  // namespace
}  // namespace velto
