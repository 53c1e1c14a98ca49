#pragma once
// The network stage's parts: the measurements (latency probes, the two speed
// transfers) and the pure judging of what they found, which the tests drive with
// made-up figures.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "core/stage_host.h"
#include "probes/system_collectors.h"

namespace velto {

/// Path of the download on the mode's site.
inline constexpr const char* kSpeedDownloadPath = "/api/speed?bytes=10000000";
/// Path of the upload on the mode's site.
inline constexpr const char* kSpeedUploadPath = "/api/speed";
/// Size of the upload body: 5 MiB of strong random bytes.
inline constexpr std::size_t kUploadBytes = 5 * 1024 * 1024;
/// Overall limit of each transfer.
inline constexpr std::chrono::seconds kTransferLimit{60};
/// Latency probes: connections made, and the limit of each.
inline constexpr int kLatencyProbes = 5;
inline constexpr std::chrono::seconds kLatencyProbeLimit{3};

/// What the stage measured, ready to be judged.
struct NetworkMeasurement {
  std::vector<NetAdapter> adapters;
  double latencyMs = 0;     // mean of the successful probes, 0 when none succeeded
  double downloadMbps = 0;  // 0 when the download failed
  double uploadMbps = 0;    // 0 when the upload failed
  std::string dns;          // "ok" or the resolver's error text
  std::string latencyHost;  // host of the latency target, named in the latency finding
  std::vector<double> latencyProbesMs = {};  // each successful probe, in order
};

/// Outcome of one speed transfer: the bytes of the reply body received (counted, not
/// kept, also when the transfer failed part way), the error, and the seconds from
/// just before the request was sent until its body was read.
struct TransferOutcome {
  std::uint64_t bytes = 0;
  Error error;
  double seconds = 0;
};

/// A probe's elapsed time in whole milliseconds, truncated (0.4 ms gives 0).
double wholeMilliseconds(std::chrono::nanoseconds elapsed);

/// The mean of the recorded probes, 0 when there are none.
double meanLatency(const std::vector<double>& probesMs);

/// Megabits per second for `bytes` moved in `seconds`.
double megabitsPerSecond(double bytes, double seconds);

/// Status "done", the score, summary, metrics and findings of a measurement, and the
/// spread of the latency probes.
StageOutcome judgeNetwork(const NetworkMeasurement& m);

/// Five TCP connects to `target` ("host:port"), one after another, each limited to
/// 3 seconds; the whole milliseconds of each that succeeded.
std::vector<double> probeLatency(const ContextPtr& ctx, const std::string& target);

/// GET of `url` with its own client (`limit`, 60 s in the stage) bound to ctx; status 200 exactly is
/// success, any other status the error "HTTP <code>". The body is read to its end
/// and counted, never held: a site may send as much as it likes.
TransferOutcome downloadTest(const ContextPtr& ctx, const std::string& url,
                             std::chrono::milliseconds limit = kTransferLimit);

/// POST of `size` strong random bytes (made before the timer starts) as
/// application/octet-stream, with its own client (`limit`) bound to ctx; any 2xx status is
/// success, another the error "HTTP <code>". The reply body is read to its end,
/// counted and dropped.
TransferOutcome uploadTest(const ContextPtr& ctx, const std::string& url, std::size_t size,
                           std::chrono::milliseconds limit = kTransferLimit);

/// The stage: adapters, latency, the speed transfers against the mode's site, DNS.
Result<StageOutcome> stageNetwork(StageHost& host, const ContextPtr& ctx);

}  // namespace velto
