// The cpu, memory and storage stages as a run makes them (stageCPU, stageMemory and
// stageStorage, with their threads, allocation, passes, progress and metrics) against
// this machine's own references in the same process run, printing stage ÷ reference
// per figure as the median over the repeats with the lowest and highest ratio:
//
//   cpu      "Single-core" ÷ the same empty counted loop run bare on this thread for
//            the same 1.2 s (bench/loop_reference.h);
//   memory   "Sequential bandwidth" ÷ the same three write + verify passes over a
//            committed buffer of the same size, written as plain loops and compiled
//            with -march=native (bench/native_pattern_reference.cpp);
//   storage  "Sequential write", "Sequential read", "Random 4K read" and "Random 4K
//            write" ÷ fio's figures for the same jobs (bench/fio_reference.h) on the
//            same folder, its jobs run as threads of one fio process in this session
//            as the stage's are (--fio-jobs processes: fio's default, one process per
//            job, each in a session of its own).
//
// A warm-up round comes first and is not counted; stage and reference both run in
// every round, the cpu and storage ones taking turns at going first. Usage:
//   bench_whole_run [--only cpu|memory|storage] [--repeats N] [--memory-mb M]
//                   [--disk-mb D] [--fio-jobs threads|processes]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/vector_kernels.h"
#include "bench_figures.h"
#include "core/app.h"
#include "core/app_stage_host.h"
#include "fio_reference.h"
#include "loop_reference.h"
#include "native_pattern_reference.h"
#include "platform/paths.h"
#include "stages/memory_workload.h"
#include "stages/stage_cpu.h"
#include "stages/stage_memory.h"
#include "stages/stage_storage.h"
#include "stages/storage_workload.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string only;
  int repeats = 5;
  std::int64_t memoryMB = 256;
  std::int64_t diskMB = 256;
  velto::bench::FioJobs fioJobs = velto::bench::FioJobs::Threads;
};

using velto::bench::loadAverage;
using velto::bench::median;
using velto::bench::seconds;

// The number at the start of the value of the metric row `label`; -1 when absent.
double metricNumber(const velto::StageOutcome& out, const std::string& label) {
  if (!out.metrics) return -1;
  for (const velto::Metric& m : *out.metrics) {
    if (m.label == label) return std::atof(m.value.c_str());
  }
  return -1;
}

// One figure: the stage's and the reference's value in every counted round.
struct Figure {
  std::string name;
  std::string unit;
  std::vector<double> stage, reference;
};

void printFigure(const Figure& f) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < f.stage.size(); ++i) ratios.push_back(f.stage[i] / f.reference[i]);
  const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
  std::printf("%-22s stage %9.1f %-6s reference %9.1f %-6s ratio %.3f (%.3f to %.3f, %zu rounds)\n", f.name.c_str(),
              median(f.stage), f.unit.c_str(), median(f.reference), f.unit.c_str(), median(ratios), *low, *high,
              ratios.size());
  std::printf("  per round:");
  for (const double r : ratios) std::printf(" %.3f", r);
  std::printf("\n");
}

velto::Settings benchSettings(const Options& o) {
  velto::Settings s;
  s.mode = velto::Mode::Benchmark;
  s.site = "http://127.0.0.1:9";  // nothing here talks to a site; never one off this machine
  s.benchmarkSite = "http://127.0.0.1:9";
  s.latencyTarget = "127.0.0.1:9";
  s.noOpen = true;
  s.memoryMB = o.memoryMB;
  s.diskMB = o.diskMB;
  return s;
}

// The stage's own three passes, as plain loops built for this processor: the mean of
// the passes' write + verify rates in GiB/s, as the stage computes its figure.
double nativeMemoryRate(std::uint8_t* buf, std::size_t n) {
  constexpr int kPasses = 3;
  double sum = 0;
  for (int pass = 0; pass < kPasses; ++pass) {
    const auto t0 = Clock::now();
    velto::bench::nativeWritePattern(buf, n, pass);
    const auto t1 = Clock::now();
    if (velto::bench::nativePatternDiffers(buf, n, pass)) std::printf("memory reference: pattern differs!\n");
    const auto t2 = Clock::now();
    sum += (static_cast<double>(n) / (1024.0 * 1024 * 1024)) / (seconds(t1 - t0) + seconds(t2 - t1));
  }
  return sum / kPasses;
}

bool benchCpu(const Options& o) {
  velto::App app(benchSettings(o));
  velto::RunFacts facts;
  velto::AppStageHost host(app, "cpu", facts);
  const velto::ContextPtr ctx = velto::Context::background();
  const double singleSeconds = seconds(velto::CpuPhases{}.single);
  Figure single{"cpu single-core", "Mops/s", {}, {}};
  // Sizes the bare loop to the stage's single-core phase.
  const auto count = static_cast<std::uint64_t>(velto::bench::bareLoopRate(1'000'000'000) * singleSeconds);
  for (int round = -1; round < o.repeats; ++round) {
    const bool referenceFirst = round % 2 != 0;
    double reference = referenceFirst ? velto::bench::bareLoopRate(count) : 0;
    const velto::Result<velto::StageOutcome> stage = velto::stageCPU(host, ctx);
    if (stage.error()) {
      std::printf("cpu stage failed: %s\n", stage.error().text().c_str());
      return false;
    }
    if (!referenceFirst) reference = velto::bench::bareLoopRate(count);
    if (round < 0) {
      std::printf("cpu: %s\n", stage.value().summary.c_str());
      continue;
    }
    single.stage.push_back(metricNumber(stage.value(), "Single-core"));
    single.reference.push_back(reference / 1e6);
  }
  printFigure(single);
  return true;
}

bool benchMemory(const Options& o) {
  velto::App app(benchSettings(o));
  velto::RunFacts facts;
  velto::AppStageHost host(app, "memory", facts);
  const velto::ContextPtr ctx = velto::Context::background();
  Figure bandwidth{"memory write+verify", "GiB/s", {}, {}};
  std::unique_ptr<velto::TestBuffer> buffer;
  for (int round = -1; round < o.repeats; ++round) {  // round -1 is the warm-up
    const velto::Result<velto::StageOutcome> stage = velto::stageMemory(host, ctx);
    if (stage.error()) {
      std::printf("memory stage failed: %s\n", stage.error().text().c_str());
      return false;
    }
    if (!buffer) {  // the reference uses the buffer size the stage chose
      const auto mb = static_cast<std::size_t>(metricNumber(stage.value(), "Buffer"));
      auto made = velto::TestBuffer::allocate(mb * 1024 * 1024);
      if (made.error()) {
        std::printf("memory reference: %s\n", made.error().text().c_str());
        return false;
      }
      buffer = std::move(made.value());
      std::printf("memory: %zu MiB buffer, kernel path %s\n", mb, velto::vectorPathName(velto::activeVectorPath()));
    }
    const double reference = nativeMemoryRate(buffer->data(), buffer->size());
    if (round < 0) continue;
    bandwidth.stage.push_back(metricNumber(stage.value(), "Sequential bandwidth"));
    bandwidth.reference.push_back(reference);
  }
  printFigure(bandwidth);
  std::printf("  (the stage reports its figure to 0.1 GB/s, so one round's ratio carries up to 0.05 GB/s of rounding)\n");
  return true;
}

bool benchStorage(const Options& o) {
  velto::App app(benchSettings(o));
  velto::RunFacts facts;
  velto::AppStageHost host(app, "storage", facts);
  const velto::ContextPtr ctx = velto::Context::background();
  const velto::StorageCounts counts;  // the stage's own: 20,000 reads, 5,000 writes
  Figure write{"storage seq write", "MiB/s", {}, {}}, read{"storage seq read", "MiB/s", {}, {}},
      randomRead{"storage random 4K read", "IOPS", {}, {}}, randomWrite{"storage random 4K write", "IOPS", {}, {}};
  // The file size the stage chose for this disk size, known after its first run.
  std::int64_t fileMB = 0;
  const std::filesystem::path dir = velto::platform::tempDir();
  velto::bench::FioRates fio;
  const auto runReference = [&] {
    fio = velto::bench::runFio(dir, fileMB, counts.randomReads, counts.randomWrites, o.fioJobs);
    velto::bench::settleFolder(dir);
  };
  for (int round = -1; round < o.repeats; ++round) {
    // The two take turns at going first, and the folder is settled after each, so
    // neither inherits the other's deleted file and what else one leaves the disk
    // doing weighs on each equally.
    const bool fioFirst = fileMB > 0 && round % 2 != 0;
    if (fioFirst) runReference();
    const velto::Result<velto::StageOutcome> stage = velto::stageStorage(host, ctx);
    if (stage.error()) {
      std::printf("storage stage failed: %s\n", stage.error().text().c_str());
      return false;
    }
    velto::bench::settleFolder(dir);
    fileMB = static_cast<std::int64_t>(metricNumber(stage.value(), "Test file"));
    if (!fioFirst) runReference();
    if (!fio.error.empty()) {
      std::printf("storage fio failed: %s\n", fio.error.c_str());
      return false;
    }
    if (round < 0) {
      std::printf("storage: %lld MiB test file in %s, fio jobs as %s; %s\n", static_cast<long long>(fileMB),
                  dir.string().c_str(), velto::bench::fioJobsName(o.fioJobs),
                  stage.value().summary.c_str());
      continue;
    }
    write.stage.push_back(metricNumber(stage.value(), "Sequential write"));
    write.reference.push_back(fio.writeMBps);
    read.stage.push_back(metricNumber(stage.value(), "Sequential read"));
    read.reference.push_back(fio.readMBps);
    randomRead.stage.push_back(metricNumber(stage.value(), "Random 4K read"));
    randomRead.reference.push_back(fio.randomReadIops);
    randomWrite.stage.push_back(metricNumber(stage.value(), "Random 4K write"));
    randomWrite.reference.push_back(fio.randomWriteIops);
  }
  printFigure(write);
  printFigure(read);
  printFigure(randomRead);
  printFigure(randomWrite);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if ((argc - 1) % 2 != 0) {
    std::fprintf(stderr, "every flag takes a value\n");
    return 2;
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--only") {
      o.only = value;
    } else if (flag == "--repeats") {
      o.repeats = std::max(1, std::atoi(value));
    } else if (flag == "--memory-mb") {
      o.memoryMB = std::max(1, std::atoi(value));
    } else if (flag == "--disk-mb") {
      o.diskMB = std::max(1, std::atoi(value));
    } else if (flag == "--fio-jobs") {
      const std::string jobs = value;
      if (jobs != "threads" && jobs != "processes") {
        std::fprintf(stderr, "--fio-jobs takes threads or processes\n");
        return 2;
      }
      o.fioJobs = jobs == "threads" ? velto::bench::FioJobs::Threads : velto::bench::FioJobs::Processes;
    } else {
      std::fprintf(stderr, "unknown flag %s\n", flag.c_str());
      return 2;
    }
  }
  std::printf("load average at start: %s\n", loadAverage().c_str());
  bool ok = true;
  if (o.only.empty() || o.only == "cpu") ok = benchCpu(o) && ok;
  if (o.only.empty() || o.only == "memory") ok = benchMemory(o) && ok;
  if (o.only.empty() || o.only == "storage") ok = benchStorage(o) && ok;
  std::printf("load average at end: %s\n", loadAverage().c_str());
  return ok ? 0 : 1;
}
