// The network stage's probes: the host:port split and the name lookup of texts that
// are addresses, names with a port, or no name at all. Loopback only.
#include <gtest/gtest.h>

#include "platform/net_probe.h"

namespace velto::platform {
namespace {

TEST(SplitHostPort, SplitsNamesAddressesAndBracketedAddresses) {
  const struct {
    const char* text;
    bool ok;
    const char* host;
    const char* port;
  } cases[] = {
      {"127.0.0.1:443", true, "127.0.0.1", "443"},
      {"localhost:8080", true, "localhost", "8080"},
      {"[::1]:443", true, "::1", "443"},
      {"127.0.0.1", false, "", ""},
      {"::1:443", false, "", ""},
  };
  for (const auto& c : cases) {
    const auto hp = splitHostPort(c.text);
    ASSERT_EQ(hp.has_value(), c.ok) << c.text;
    if (!hp) continue;
    EXPECT_EQ(hp->host, c.host) << c.text;
    EXPECT_EQ(hp->port, c.port) << c.text;
  }
}

TEST(LookupHost, AddressesAnswerThemselvesAndTextsWithAPortAreNoHost) {
  const struct {
    const char* name;
    const char* result;  // the one address, or the error text
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"::1", "::1"},
      // Windows' address parser accepts these two; they still name no host.
      {"127.0.0.1:40401", "lookup 127.0.0.1:40401: no such host"},
      {"[::1]:443", "lookup [::1]:443: no such host"},
      {"a b", "lookup a b: no such host"},
  };
  for (const auto& c : cases) {
    const auto r = lookupHost(c.name);
    if (r.error()) {
      EXPECT_EQ(r.error().text(), c.result) << c.name;
    } else {
      ASSERT_EQ(r.value().size(), 1u) << c.name;
      EXPECT_EQ(r.value()[0], c.result) << c.name;
    }
  }
}

}  // namespace
}  // namespace velto::platform
