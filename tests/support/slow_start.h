#pragma once
// Probe limits for tests that run the fake powershell.exe.

#include <chrono>

#include "probes/probe_limits.h"

namespace velto::test {

/// A probe limit long enough for a slow start of the fake powershell.exe under Wine.
/// A test that shows a deadline passing gives a short one of its own.
inline const ProbeLimits kSlowStartProbes{std::chrono::seconds(60)};

}  // namespace velto::test
