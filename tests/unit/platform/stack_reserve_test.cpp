// The stack the Windows build's threads get: the reserve the build writes into each
// program (cmake/Warnings.cmake), read back from inside a running one.
#include <gtest/gtest.h>

#include <thread>

#ifdef _WIN32
#include "platform/windows/win.h"
#endif

namespace velto {
namespace {

TEST(StackReserve, TheWindowsBuildsThreadsGetEightMebibytes) {
#ifdef _WIN32
  const auto reserved = [] {
    ULONG_PTR low = 0, high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    return high - low;
  };
  EXPECT_GE(reserved(), ULONG_PTR{8} << 20) << "the main thread";
  ULONG_PTR started = 0;
  std::thread([&] { started = reserved(); }).join();
  EXPECT_GE(started, ULONG_PTR{8} << 20) << "a thread started without a size of its own";
#else
  GTEST_SKIP() << "the host build's threads get the size the system gives (ulimit -s)";
#endif
}

}  // namespace
}  // namespace velto
