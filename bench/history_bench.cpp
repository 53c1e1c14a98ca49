// The history listing ("/api/history") over a report folder of 5,000 saved benchmark
// reports, against references measured in the same run on the same files: the first
// listing, which has no index yet and reads every report (what every listing cost
// before the index), and reading the files' bytes alone (the floor of any listing
// that reads them). Then the same folder behind the real server: four clients asking
// for the listing without pause while a fifth asks for "/api/repairs", against that
// fifth alone on the idle server, and once more while the index is rebuilt. Prints
// medians in milliseconds, the ratios, and whether the listing stays within its
// 50 ms budget.
//
//   bench_history [--reports N] [--rounds N] [--seconds S] [--dir PATH]
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "api/routes.h"
#include "bench_figures.h"
#include "core/app.h"
#include "core/records.h"
#include "core/report.h"
#include "core/report_history.h"
#include "server/http_server.h"
#include "stages/stage_table.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace net = boost::asio;

/// A benchmark report the size of the ones behind the measured 129 MiB of 5,000:
/// eight stages of eight metrics, a minute of samples, and the evidence that repeats
/// them.
velto::Report fullReport(const std::string& kind, const std::string& id, int minute) {
  velto::Report r;
  r.kind = kind;
  r.id = id;
  char at[32];
  std::snprintf(at, sizeof at, "2026-%02d-%02dT%02d:%02d:02Z", 1 + minute / 40320, 1 + minute / 1440 % 28,
                minute / 60 % 24, minute % 60);
  r.createdAt = at;
  r.durationMs = 83512;
  r.platform = "Windows amd64";
  r.hostname = "DESKTOP-7H2K9Q";
  r.os = "Microsoft Windows 11 Pro";
  r.overall = {70 + minute % 30, "B", "A capable machine for everyday work and light gaming.", true};
  for (const velto::StageSpec& spec : velto::defaultStageTable().stages) {
    if (!spec.benchmark) continue;
    velto::Stage s;
    s.key = spec.key;
    s.label = spec.key;
    s.description = "A measured workload on this PC";
    s.icon = "\u25c6";
    s.weight = 12;
    s.status = velto::StageStatus::Done;
    s.progress = 100;
    s.score = 81;
    s.summary = "12.3 GB/s sequential \u00b7 85 ns random";
    std::vector<velto::Metric> metrics;
    for (int i = 0; i < 8; ++i) metrics.push_back({"Metric " + std::to_string(i), "4123.4", "Mops/s", ""});
    s.metrics = metrics;
    s.findings = std::vector<velto::Finding>{};
    s.startedAt = s.finishedAt = r.createdAt;
    s.durationMs = 10450;
    r.stages.push_back(s);
  }
  r.system = velto::jsonObject();
  r.system["cpu"] = "AMD Ryzen 7 5800X 8-Core Processor";
  r.system["ramGb"] = 31.9;
  for (int i = 0; i < 40; ++i) r.samples.push_back({i * 0.347, 97.5, 71.3, 1834.2, 0, 0, "cpu"});
  r.environment = velto::jsonObject();
  r.environment["agent"] = "velto-pc-benchmark";
  r.evidence = velto::buildEvidence(r);
  return r;
}

double millis(Clock::duration d) { return 1000 * velto::bench::seconds(d); }
using velto::bench::median;

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

double maxOf(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

/// Wall-clock and processor milliseconds of each round. On a machine that other work
/// shares, the processor time is what the listing itself costs; the wall time adds
/// the waits for a core.
struct Rounds {
  std::vector<double> wall, cpu;
};

template <class F>
Rounds timeRounds(int rounds, F&& f) {
  for (int i = 0; i < 3; ++i) f();  // warm-up: the file cache and the allocator
  Rounds out;
  for (int i = 0; i < rounds; ++i) {
    const std::clock_t c0 = std::clock();
    const auto t0 = Clock::now();
    f();
    out.wall.push_back(millis(Clock::now() - t0));
    out.cpu.push_back(1000.0 * static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC);
  }
  return out;
}

std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// One GET on a fresh loopback connection: its status (0 when it failed) and time.
std::pair<int, double> get(unsigned short port, const std::string& path) {
  const auto t0 = Clock::now();
  net::io_context ioc;
  net::ip::tcp::socket socket(ioc);
  boost::system::error_code ec;
  socket.connect({net::ip::make_address_v4("127.0.0.1"), port}, ec);
  if (ec) return {0, millis(Clock::now() - t0)};
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  net::write(socket, net::buffer(request), ec);
  std::string reply;
  std::array<char, 65536> buf;
  for (;;) {
    const std::size_t n = socket.read_some(net::buffer(buf), ec);
    reply.append(buf.data(), n);
    if (ec) break;
  }
  const int status = reply.size() > 12 ? std::atoi(reply.c_str() + 9) : 0;
  return {status, millis(Clock::now() - t0)};
}

/// Latencies of requests for `path`, asked one after another until `stop`.
std::vector<double> askUntil(unsigned short port, const std::string& path, const std::atomic<bool>& stop,
                             int& failures) {
  std::vector<double> out;
  while (!stop) {
    const auto [status, ms] = get(port, path);
    if (status != 200) ++failures;
    out.push_back(ms);
  }
  return out;
}

void printLatencies(const char* what, const std::vector<double>& v) {
  std::printf("  %-44s %6zu requests  p50 %7.2f  p99 %7.2f  max %7.2f ms\n", what, v.size(), median(v),
              percentile(v, 0.99), maxOf(v));
}

}  // namespace

int main(int argc, char** argv) {
  int reports = 5000, rounds = 30;
  double seconds = 5;
  std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--reports")) reports = std::max(60, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::max(1.0, std::atof(argv[i + 1]));
    if (!std::strcmp(argv[i], "--dir")) base = argv[i + 1];
  }
  const std::filesystem::path dir = base / ("velto-history-bench-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);

  // The reports differ in their identifier, time and percent only; one encoding is
  // reused with those put in, which writes 5,000 files in seconds.
  std::vector<std::filesystem::path> files;
  std::uintmax_t bytes = 0;
  for (int i = 0; i < reports; ++i) {
    const velto::Report r = fullReport("benchmark", "Report" + std::to_string(100000 + i), i * 7);
    const std::filesystem::path path = dir / velto::reportFileName(r);
    const std::string text = velto::encodeJson(r, 2).value();
    (void)velto::writeFileBytes(path, text);
    files.push_back(path);
    bytes += text.size();
  }
  std::printf("history listing: %d benchmark reports (%.1f kB each, %.1f MiB), load %s\n", reports,
              bytes / 1024.0 / reports, bytes / 1048576.0, velto::bench::loadAverage().c_str());

  // The first listing has no index: it reads every report, as every listing did
  // before the index.
  std::size_t listed = 0;
  const std::clock_t c0 = std::clock();
  const auto t0 = Clock::now();
  listed = velto::listReportHistory(dir, "benchmark").size();
  const double firstWall = millis(Clock::now() - t0);
  const double firstCpu = 1000.0 * static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;

  const auto listing = timeRounds(rounds, [&] { listed = velto::listReportHistory(dir, "benchmark").size(); });
  std::size_t read = 0;
  const auto readOnly = timeRounds(std::max(3, rounds / 10), [&] {
    read = 0;
    for (const auto& p : files) read += readAll(p).size();
  });

  const double l = median(listing.wall), lc = median(listing.cpu);
  const double r = median(readOnly.wall), rc = median(readOnly.cpu);
  std::printf("                                                       wall ms   cpu ms\n");
  std::printf("  first listing (no index yet: every report read)     %8.1f %8.1f\n", firstWall, firstCpu);
  std::printf("  reference: reading the reports' bytes alone         %8.1f %8.1f\n", r, rc);
  std::printf("  listing from the index (median of %3d rounds)       %8.2f %8.2f  first / index %.0f, read / index %.0f\n",
              rounds, l, lc, firstCpu / std::max(lc, 0.01), rc / std::max(lc, 0.01));
  std::printf("  listing within the 50 ms budget: %s (processor time), %s (wall time, max %.2f ms)\n",
              lc < 50 ? "yes" : "NO", l < 50 ? "yes" : "NO", maxOf(listing.wall));

  // Behind the real server, with the agent's own routes.
  velto::Settings settings;
  settings.mode = velto::Mode::Benchmark;
  settings.site = settings.benchmarkSite = "http://127.0.0.1:9";
  settings.latencyTarget = "127.0.0.1:9";
  settings.noOpen = true;
  settings.dataFolder = dir;
  int failures = 0;
  {
    velto::App app(settings);
    velto::HttpServer server;
    if (server.listen("127.0.0.1:0")) return 1;
    server.serve(std::make_shared<velto::Routes>(app, "https://repair.example"));
    const unsigned short port = server.port();
    const auto run = [&](int listers) {
      std::atomic<bool> stop{false};
      std::vector<std::vector<double>> lists(static_cast<std::size_t>(listers));
      std::vector<std::thread> threads;
      for (int i = 0; i < listers; ++i)
        threads.emplace_back([&, i] { lists[static_cast<std::size_t>(i)] = askUntil(port, "/api/history", stop, failures); });
      std::vector<double> repairs;
      std::thread prober([&] { repairs = askUntil(port, "/api/repairs", stop, failures); });
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
      stop = true;
      prober.join();
      std::vector<double> all;
      for (auto& t : threads) t.join();
      for (const auto& v : lists) all.insert(all.end(), v.begin(), v.end());
      return std::make_pair(repairs, all);
    };
    std::printf("behind the server, %.0f s each, wall ms per request on a fresh connection:\n", seconds);
    const auto idle = run(0);
    printLatencies("/api/repairs alone", idle.first);
    const auto busy = run(4);
    printLatencies("/api/history, four clients without pause", busy.second);
    printLatencies("/api/repairs meanwhile", busy.first);
    std::printf("  /api/repairs p50 during the listings / alone: %.2f\n",
                median(busy.first) / std::max(median(idle.first), 0.001));

    // The index removed: the next listing reads every report again while the repair
    // journal is asked for beside it.
    std::filesystem::remove(velto::historyIndexPath(dir, "benchmark"));
    std::atomic<bool> stop{false};
    std::vector<double> repairs;
    std::thread prober([&] { repairs = askUntil(port, "/api/repairs", stop, failures); });
    const auto [status, rebuildMs] = get(port, "/api/history");
    stop = true;
    prober.join();
    if (status != 200) ++failures;
    std::printf("  /api/history rebuilding the index: %.1f ms\n", rebuildMs);
    printLatencies("/api/repairs meanwhile", repairs);
  }
  std::printf("  failed requests: %d\n", failures);

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return listed == velto::kHistoryLimit && read == bytes && failures == 0 ? 0 : 1;
}
