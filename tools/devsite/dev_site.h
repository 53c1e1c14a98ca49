#pragma once
// The local stand-in of the repair site and the benchmark site, for tests and
// development runs. It listens on loopback only, serves the site calls the agent
// makes (speed endpoints, report uploads, report pages), and applies fault
// switches so the agent's error paths can be exercised. Add routes before start().

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "devsite/faults.h"
#include "devsite/repair_desk.h"
#include "devsite/report_store.h"
#include "devsite/route_table.h"

namespace velto::devsite {

struct DevSiteOptions {
  /// Folder for received reports (created when missing).
  std::string dataDir;
  /// The site's routes are served below this path ("" or "/some/base"); the admin
  /// routes stay at "/_admin/".
  std::string basePath;
  /// Threads that run delayed answers and make bodies; each pause holds one.
  int workerThreads = 8;
  /// The Ed25519 seed (base64url) repair jobs are signed with; "" means the test key
  /// of tests/fixtures/keys, which development builds of the agent trust.
  std::string jobSigningSeed;
};

/// One request the site answered, newest last.
struct RequestRecord {
  std::string route;  // "POST /api/speed", or "" when no route matched
  std::string method;
  std::string path;  // as requested, base path included
  std::string query;
  std::string contentType;
  std::uint64_t bodyBytes = 0;  // request body bytes read (routes that read bodies)
  int status = 0;               // the status answered, after faults
  HttpHeaders headers;
  std::chrono::steady_clock::time_point arrived{};  // when the site took it, before any fault's delay
};

/// Whether "host:port" names a loopback address: 127.0.0.0/8, ::1 or localhost.
bool isLoopbackAddress(const std::string& hostPort);

class DevSite {
 public:
  /// Builds the site with its standard routes (speed, reports, report pages, admin).
  explicit DevSite(DevSiteOptions options);
  /// Stops serving.
  ~DevSite();
  DevSite(const DevSite&) = delete;
  DevSite& operator=(const DevSite&) = delete;

  /// Listens on "host:port" (port 0 picks a free one) and serves. Any address that
  /// is not loopback is refused: "devsite serves loopback only, not <addr>".
  Error start(const std::string& addr);
  /// Stops serving: pauses in progress end at once, open requests get 2 seconds.
  void stop();

  unsigned short port() const;
  /// "http://127.0.0.1:<port>" followed by the base path.
  std::string url() const;
  /// "127.0.0.1:<port>": the listening address.
  std::string address() const;

  FaultTable& faults();
  ReportStore& reports();
  /// Repair sessions, queued jobs, pulses and results.
  RepairDesk& repairDesk();
  /// The site's routes (below the base path).
  RouteTable& routes();
  /// The admin routes (below /_admin/, loopback Host only, no faults).
  RouteTable& adminRoutes();
  const DevSiteOptions& options() const;
  /// Ends when the site stops; pauses wait on it.
  ContextPtr stopContext() const;

  /// The requests answered so far (the newest 1000).
  std::vector<RequestRecord> requests() const;
  void clearRequests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// Adds the speed endpoints: GET /api/speed?bytes=N and POST /api/speed.
void addSpeedRoutes(DevSite& site);
/// Adds the report uploads and pages: POST /api/diagnostics, POST
/// /api/benchmark-runs and GET /r/<id>.
void addReportRoutes(DevSite& site);
/// Adds the admin routes: the fault table and the request log.
void addAdminRoutes(DevSite& site);
/// Adds the repair channel: GET /api/agent/session, POST /api/agent/pulse, GET
/// /api/agent/jobs, POST /api/agent/results, and the admin routes /_admin/reports,
/// /_admin/sessions, /_admin/jobs, /_admin/results and /_admin/pulses.
void addRepairRoutes(DevSite& site);

}  // namespace velto::devsite
