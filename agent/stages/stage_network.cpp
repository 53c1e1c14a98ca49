// The "network" stage: adapters, TCP latency to the latency target, a real download
// from and upload to the speed endpoint of the mode's site, and a DNS lookup of that
// site's host. It never fails: every problem shows as a zero and a finding.
#include "stages/stage_network.h"

#include <algorithm>
#include <cstdio>

#include "base/random.h"
#include "base/site_url.h"
#include "base/text_format.h"
#include "core/scoring.h"
#include "core/spread.h"
#include "platform/clock.h"
#include "platform/http_client.h"
#include "platform/net_probe.h"

namespace velto {
namespace {

using Clock = std::chrono::steady_clock;

template <class... Args>
std::string format(const char* pattern, Args... args) {
  const int n = std::snprintf(nullptr, 0, pattern, args...);
  std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  std::snprintf(out.data(), out.size() + 1, pattern, args...);
  return out;
}

double secondsSince(Clock::time_point start) { return toSeconds(Clock::now() - start); }

static_assert(NetworkTuning{}.transferLimit == kTransferLimit, "the stage's default limit is the transfers'");

// Each transfer has a client of its own, so nothing of one carries into the other.
platform::HttpClient transferClient(std::chrono::milliseconds limit) {
  platform::HttpClientOptions options;
  options.timeout = limit;
  return platform::HttpClient(options);
}

// The speed endpoint's bodies matter only by their length: they are counted as they
// arrive and never held, so a site that keeps sending costs time (up to the limit)
// but no memory.
platform::HttpClientRequest countedRequest(std::string method, std::string url) {
  platform::HttpClientRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.bodyUse = platform::BodyUse::kCount;
  return request;
}

}  // namespace

double wholeMilliseconds(std::chrono::nanoseconds elapsed) { return static_cast<double>(wholeMillis(elapsed)); }

double meanLatency(const std::vector<double>& probesMs) {
  if (probesMs.empty()) return 0;
  double sum = 0;
  for (double v : probesMs) sum += v;
  return sum / static_cast<double>(probesMs.size());
}

double megabitsPerSecond(double bytes, double seconds) {
  // A transfer always takes some time; the floor keeps a clock that did not move
  // from turning the rate into an infinity that no report could hold.
  return bytes * 8 / std::max(seconds, 1e-9) / 1'000'000;
}

StageOutcome judgeNetwork(const NetworkMeasurement& m) {
  StageOutcome out;
  out.status = StageStatus::Done;
  const std::int64_t score = percentOf(m.downloadMbps, 100) * 55 / 100 + percentOf(m.uploadMbps, 20) * 30 / 100 +
                             percentOf(40, std::max(m.latencyMs, 1.0)) * 15 / 100;
  out.score = std::clamp<std::int64_t>(score, 0, 100);
  out.summary = format("%.1f Mbps down \u00B7 %.1f Mbps up \u00B7 %.0f ms latency", m.downloadMbps, m.uploadMbps,
                       m.latencyMs);

  std::vector<Metric> metrics = {
      {"Download", format("%.1f", m.downloadMbps), "Mbps", "", figures::kNetworkDownload},
      {"Upload", format("%.1f", m.uploadMbps), "Mbps", "", figures::kNetworkUpload},
      {"Latency", format("%.0f", m.latencyMs), "ms", "", figures::kNetworkLatency},
      {"DNS", m.dns, "", ""},
  };
  for (const NetAdapter& a : m.adapters)
    metrics.push_back({"Adapter", a.name + " \u00B7 " + a.state + " \u00B7 " + a.speed, "", ""});
  out.metrics = std::move(metrics);

  std::vector<Finding> findings;
  if (m.downloadMbps > 0 && m.downloadMbps < 20) {
    findings.push_back(
        {"warn", "Download throughput is low",
         format("The 10 MB test averaged %.1f Mbps. Wi-Fi signal, the router or the ISP may be the limit.",
                m.downloadMbps),
         "Test on Ethernet or next to the router; check for background downloads."});
  }
  if (m.latencyMs > 120) {
    findings.push_back({"warn", "Network latency is high",
                        format("TCP latency to %s averaged %.0f ms.", m.latencyHost.c_str(), m.latencyMs),
                        "Check Wi-Fi signal and router load; prefer Ethernet for calls and gaming."});
  }
  if (m.downloadMbps == 0 && m.uploadMbps == 0) {
    findings.push_back({"warn", "Internet throughput could not be measured",
                        "The speed endpoint did not respond. The local adapter was still enumerated.",
                        "Check the internet connection and retry."});
  }
  out.findings = std::move(findings);
  addSpread(out.spread, "Latency", "ms", m.latencyProbesMs, 0, figures::kNetworkLatency);
  return out;
}

std::vector<double> probeLatency(const ContextPtr& ctx, const std::string& target) {
  std::vector<double> probes;
  for (int i = 0; i < kLatencyProbes; ++i) {
    const auto start = Clock::now();
    // A refused or timed-out connection drops this probe; nothing else is done with it.
    if (platform::tcpConnect(ctx, target, kLatencyProbeLimit)) continue;
    probes.push_back(wholeMilliseconds(Clock::now() - start));
  }
  return probes;
}

TransferOutcome downloadTest(const ContextPtr& ctx, const std::string& url, std::chrono::milliseconds limit) {
  TransferOutcome out;
  const platform::HttpClient client = transferClient(limit);
  const auto start = Clock::now();
  const platform::HttpClientResponse r = client.send(ctx, countedRequest("GET", url));
  out.seconds = secondsSince(start);
  out.bytes = r.bodyBytes;
  if (r.error) {
    out.error = r.error;
  } else if (r.status != 200) {
    out.error = Error("HTTP " + std::to_string(r.status));
  }
  return out;
}

TransferOutcome uploadTest(const ContextPtr& ctx, const std::string& url, std::size_t size,
                           std::chrono::milliseconds limit) {
  TransferOutcome out;
  std::string body(size, '\0');
  if (!strongRandomBytes(body.data(), body.size())) {
    out.error = Error("no strong random source for the upload body");
    return out;
  }
  const platform::HttpClient client = transferClient(limit);
  const auto start = Clock::now();
  platform::HttpClientRequest request = countedRequest("POST", url);
  request.headers.emplace_back("Content-Type", "application/octet-stream");
  request.body = std::move(body);
  const platform::HttpClientResponse r = client.send(ctx, std::move(request));
  out.seconds = secondsSince(start);
  out.bytes = r.bodyBytes;
  if (r.error) {
    out.error = r.error;
  } else if (r.status < 200 || r.status > 299) {
    out.error = Error("HTTP " + std::to_string(r.status));
  }
  return out;
}

Result<StageOutcome> stageNetwork(StageHost& host, const ContextPtr& ctx) {
  NetworkMeasurement m;
  m.adapters = collectNetAdapters(host.settings().tuning.probes);
  host.progress(5, "Found " + countText(static_cast<long long>(m.adapters.size()), "adapter", "adapters") +
                      "; measuring gateway latency");

  const Settings& settings = host.settings();
  m.latencyProbesMs = probeLatency(ctx, settings.latencyTarget);
  m.latencyMs = meanLatency(m.latencyProbesMs);
  const auto latencyTarget = platform::splitHostPort(settings.latencyTarget);
  m.latencyHost = latencyTarget ? latencyTarget->host : settings.latencyTarget;

  const std::string& site = settings.mode == Mode::Benchmark ? settings.benchmarkSite : settings.site;
  const std::string siteName = siteHost(site);
  host.progress(20, "Downloading a real 10 MB payload from " + siteName);
  const TransferOutcome down = downloadTest(ctx, siteEndpoint(site, kSpeedDownloadPath), settings.tuning.network.transferLimit);
  if (!down.error) {
    m.downloadMbps = megabitsPerSecond(static_cast<double>(down.bytes), down.seconds);
    host.addSample(host.sinceRunStart(), std::nullopt, std::nullopt, std::nullopt, m.downloadMbps, 0);
  }

  host.progress(58, "Uploading a 5 MB payload");
  const TransferOutcome up = uploadTest(ctx, siteEndpoint(site, kSpeedUploadPath), kUploadBytes,
                                       settings.tuning.network.transferLimit);
  if (!up.error) {
    m.uploadMbps = megabitsPerSecond(static_cast<double>(kUploadBytes), up.seconds);
    host.addSample(host.sinceRunStart(), std::nullopt, std::nullopt, std::nullopt, m.uploadMbps, 0);
  }

  host.progress(90, "Checking DNS and adapter link state");
  // The lookup takes the host name alone: a site on a port of its own
  // ("127.0.0.1:8080") is looked up without the port. It is not bound to the run:
  // the resolver answers on its own time.
  const auto hostPort = platform::splitHostPort(siteName);
  const auto dns = platform::lookupHost(hostPort ? hostPort->host : siteName);
  m.dns = dns.error() ? dns.error().text() : "ok";

  return judgeNetwork(m);
}

}  // namespace velto
