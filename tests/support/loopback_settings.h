#pragma once
// The guard of tests that run the agent's network code with a whole Settings.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/settings.h"
#include "support/loopback.h"

namespace velto::test {

/// Success when the sites and the latency target of `s` are all on loopback; the
/// failure names the first address that is not. Network tests assert this before
/// they start anything, so a public address can never be used by mistake.
inline ::testing::AssertionResult onLoopbackOnly(const Settings& s) {
  for (const auto& [what, address] : {std::pair<const char*, const std::string&>{"-site", s.site},
                                      {"-benchmark-site", s.benchmarkSite},
                                      {"-latency-target", s.latencyTarget}}) {
    if (!isLoopbackTarget(address))
      return ::testing::AssertionFailure() << "refusing to run a network test: " << what << " " << address
                                           << " is not a loopback address";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace velto::test
