#include "support/local_site.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/json_value.h"

namespace velto::test {

LocalSite::LocalSite(const std::string& basePath, const std::function<void(devsite::DevSite&)>& setup) {
  devsite::DevSiteOptions options;
  options.dataDir = data_.text();
  options.basePath = basePath;
  site_ = std::make_unique<devsite::DevSite>(options);
  if (setup) setup(*site_);
  const Error e = site_->start("127.0.0.1:0");
  EXPECT_FALSE(e) << e.text();
}

void LocalSite::fault(const std::string& route, const std::string& json) {
  const Result<JsonValue> faultRule = parseJsonDocument(json);
  ASSERT_FALSE(faultRule.error()) << faultRule.error().text();
  const Result<devsite::Fault> f = devsite::parseFault(faultRule.value());
  ASSERT_FALSE(f.error()) << f.error().text();
  site_->faults().set(route, f.value());
}

std::vector<devsite::RequestRecord> LocalSite::requestsFor(const std::string& route) const {
  std::vector<devsite::RequestRecord> out;
  for (auto& r : site_->requests()) {
    if (r.route == route) out.push_back(std::move(r));
  }
  return out;
}

bool LocalSite::waitForRequest(const std::string& route, std::chrono::milliseconds limit) const {
  return eventually([&] { return !requestsFor(route).empty(); }, limit);
}

unsigned short closedLoopbackPort() {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor acceptor(
      ioc, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

}  // namespace velto::test
