#pragma once
// Running a piece of a test on a thread with a stack of a chosen size, to see code
// that recurses as it would on a thread of a program whose stack reserve is smaller
// than the test process's own (a Windows program linked with GNU ld's default of
// 2 MiB, or less).

#include <cstddef>
#include <functional>

namespace velto::test {

/// Runs `fn` on a new thread whose whole stack is `bytes` (rounded up to what the
/// system allows) and waits for it. True when `fn` came back: a stack overflow ends
/// the test process on Linux, but under Wine it may end only that thread.
[[nodiscard]] bool runOnStackOf(std::size_t bytes, const std::function<void()>& fn);

}  // namespace velto::test
