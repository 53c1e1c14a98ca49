#pragma once
// Guards for every test that makes network traffic: all addresses must be on
// loopback, and no proxy setting of the machine may route a request elsewhere.

#include <gtest/gtest.h>

#include <string>

#include "core/app.h"

namespace velto::test {

/// Whether a site URL ("http://127.0.0.1:8080/base"), a "host:port" or a bare host
/// names a loopback address: 127.0.0.0/8, ::1 or localhost.
bool isLoopbackTarget(const std::string& urlOrHostPort);

/// Success when the sites and the latency target of `s` are all on loopback; the
/// failure names the first address that is not. Network tests assert this before
/// they start anything, so a public address can never be used by mistake.
::testing::AssertionResult onLoopbackOnly(const Settings& s);

}  // namespace velto::test
