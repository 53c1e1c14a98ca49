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

TEST(ShutdownSignals, HangUpIsAShutdownRequestAndABrokenPipeIsNot) {
  platform::ShutdownSignals signals;
  // A closed terminal (SIGHUP) ends the agent the way Ctrl+C does, through the
  // shutdown that removes its temporary files, instead of killing it on the spot.
  std::raise(SIGHUP);
  EXPECT_TRUE(signals.waitFor(1000ms));
  // A write to a pipe or socket whose reader is gone fails with EPIPE; it neither
  // ends the process nor asks for a shutdown.
  std::raise(SIGPIPE);
  EXPECT_FALSE(signals.waitFor(10ms));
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
