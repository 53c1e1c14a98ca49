#include "support/loopback.h"

#include <optional>

#include "base/site_url.h"
#include "devsite/dev_site.h"
#include "support/test_process.h"

namespace velto::test {
namespace {

// The proxy variables libcurl (and Wine's WinHTTP) read. The test binary runs with
// none of them, so a developer's proxy setting cannot send a test's request off
// the machine.
class NoProxyEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"})
      cleared_.emplace_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  }
  void TearDown() override { cleared_.clear(); }

 private:
  std::vector<std::unique_ptr<ScopedEnv>> cleared_;
};

[[maybe_unused]] ::testing::Environment* const kNoProxy =
    ::testing::AddGlobalTestEnvironment(new NoProxyEnvironment);

}  // namespace

bool isLoopbackTarget(const std::string& urlOrHostPort) {
  const std::string host = siteHost(urlOrHostPort);
  const bool hasPort = !host.empty() && host.back() != ']' && host.find(':') != std::string::npos &&
                       host.find(':') == host.rfind(':');
  const bool bracketedWithPort = !host.empty() && host.front() == '[' && host.find("]:") != std::string::npos;
  return devsite::isLoopbackAddress(hasPort || bracketedWithPort ? host : host + ":0");
}

}  // namespace velto::test
