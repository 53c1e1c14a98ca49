#pragma once
// Guards for every test that makes network traffic: all addresses must be on
// loopback, and no proxy setting of the machine may route a request elsewhere.

#include <gtest/gtest.h>

#include <string>

namespace velto::test {

/// Whether a site URL ("http://127.0.0.1:8080/base"), a "host:port" or a bare host
/// names a loopback address: 127.0.0.0/8, ::1 or localhost.
bool isLoopbackTarget(const std::string& urlOrHostPort);

}  // namespace velto::test
