// The history listing ("/api/history") over a report folder of 50 full-size benchmark
// reports and 10 scan reports, against two references measured in the same run on the
// same files: reading their bytes alone (the floor any listing pays) and parsing each
// into a whole JSON document (what a listing without the one-pass header read would
// cost). Prints medians in milliseconds, the ratios, and whether the listing stays
// within its 50 ms budget.
//
//   bench_history [--rounds N] [--dir PATH]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/json_value.h"
#include "bench_figures.h"
#include "core/records.h"
#include "core/report.h"
#include "core/report_history.h"
#include "stages/stage_table.h"

namespace {

using Clock = std::chrono::steady_clock;

/// A benchmark report the size a real run makes: eight stages of eight metrics, a
/// full time series of 240 samples, and the evidence that repeats them.
velto::Report fullReport(const std::string& kind, const std::string& id, int minute) {
  velto::Report r;
  r.kind = kind;
  r.id = id;
  char at[32];
  std::snprintf(at, sizeof at, "2026-03-%02dT%02d:%02d:02Z", 1 + minute / 1440, (minute / 60) % 24, minute % 60);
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
  for (int i = 0; i < 240; ++i) r.samples.push_back({i * 0.347, 97.5, 71.3, 1834.2, 0, 0, "cpu"});
  r.environment = velto::jsonObject();
  r.environment["agent"] = "velto-pc-benchmark";
  r.evidence = velto::buildEvidence(r);
  return r;
}

double millis(Clock::duration d) { return 1000 * velto::bench::seconds(d); }
using velto::bench::median;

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

}  // namespace

int main(int argc, char** argv) {
  int rounds = 30;
  std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--dir")) base = argv[i + 1];
  }
  const std::filesystem::path dir = base / ("velto-history-bench-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);

  std::vector<std::filesystem::path> benchFiles;
  std::uintmax_t bytes = 0;
  for (int i = 0; i < 60; ++i) {
    const bool scan = i % 6 == 5;
    const velto::Report r = fullReport(scan ? "scan" : "benchmark", "Report" + std::to_string(1000 + i), i * 37);
    const std::filesystem::path path = dir / velto::reportFileName(r);
    const std::string text = velto::encodeJson(r, 2).value();
    (void)velto::writeFileBytes(path, text);
    if (!scan) {
      benchFiles.push_back(path);
      bytes += text.size();
    }
  }

  std::size_t listed = 0;
  const auto listing = timeRounds(rounds, [&] { listed = velto::listReportHistory(dir, "benchmark").size(); });
  std::size_t read = 0;
  const auto readOnly = timeRounds(rounds, [&] {
    read = 0;
    for (const auto& p : benchFiles) read += readAll(p).size();
  });
  std::size_t parsed = 0;
  const auto dom = timeRounds(rounds, [&] {
    parsed = 0;
    for (const auto& p : benchFiles) parsed += velto::parseJsonDocument(readAll(p)).value().is_object();
  });

  const double l = median(listing.wall), r = median(readOnly.wall), d = median(dom.wall);
  const double lc = median(listing.cpu), rc = median(readOnly.cpu), dc = median(dom.cpu);
  std::printf("history listing: %zu of %zu benchmark reports (%.1f kB each, %.2f MB), %d rounds, medians; load %s\n",
              listed, benchFiles.size(), bytes / 1024.0 / benchFiles.size(), bytes / 1048576.0, rounds,
              velto::bench::loadAverage().c_str());
  std::printf("                                                  wall ms   cpu ms  ratio (cpu)\n");
  std::printf("  listing (one-pass header read, sort, cut to 50)  %7.2f  %7.2f\n", l, lc);
  std::printf("  reference: reading the bytes alone              %7.2f  %7.2f  listing / read  %.2f\n", r, rc, lc / rc);
  std::printf("  reference: whole-document parse of each file     %7.2f  %7.2f  listing / parse %.2f\n", d, dc, lc / dc);
  std::printf("  listing within the 50 ms budget: %s (processor time), %s (wall time, max %.2f ms)\n",
              lc < 50 ? "yes" : "NO", l < 50 ? "yes" : "NO", *std::max_element(listing.wall.begin(), listing.wall.end()));

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return listed == 50 && read == bytes && parsed == benchFiles.size() ? 0 : 1;
}
