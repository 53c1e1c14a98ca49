#pragma once
// The site stand-in run inside the test process, on a free loopback port with a data
// folder of its own, and a loopback port on which nothing listens.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devsite/dev_site.h"
#include "support/test_process.h"

namespace velto::test {

class LocalSite {
 public:
  /// Starts the site; `setup` may add routes before it starts serving.
  explicit LocalSite(const std::string& basePath = "", const std::function<void(devsite::DevSite&)>& setup = {});

  devsite::DevSite& site() { return *site_; }
  /// "http://127.0.0.1:<port>" with the base path.
  std::string url() const { return site_->url(); }
  /// "127.0.0.1:<port>".
  std::string address() const { return site_->address(); }

  /// Sets the fault of one route from its JSON form ({"status": 204}).
  void fault(const std::string& route, const std::string& json);
  /// The requests answered for one route ("GET /api/speed"), oldest first.
  std::vector<devsite::RequestRecord> requestsFor(const std::string& route) const;
  /// Waits until a request for `route` has arrived; false after `limit`.
  bool waitForRequest(const std::string& route, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

 private:
  TempDir data_;
  std::unique_ptr<devsite::DevSite> site_;
};

/// A loopback port on which nothing listens: bound to a free port, then released.
unsigned short closedLoopbackPort();

}  // namespace velto::test
