// The measuring kernels of the cpu, memory and storage stages against this machine's
// own reference, in one process and one run, printing the ratio of each:
//
//   cpu      benchmarkOps with one worker ÷ the same empty loop (an asm barrier on a
//            register counter) run bare on the main thread, same duration;
//   memory   the stage's write + verify pass ÷ memset plus an SSE2 read over the same
//            committed buffer;
//   storage  the stage's file workload ÷ fio (psync, same directory, file size, 1 MiB
//            chunks with a final fsync, O_DIRECT reads, 4 KiB random transfers at queue
//            depth 1 with the same counts, random writes buffered with a final fsync;
//            its jobs run as threads in this session, see bench/fio_reference.h).
//
// Each kernel and its reference alternate, after a warm-up, for --repeats rounds; the
// medians are printed. Usage:
//   bench_stage_kernels [--only cpu|memory|storage] [--repeats N] [--cpu-seconds S]
//                       [--memory-mb M] [--disk-mb D] [--dir PATH]
#include <emmintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/optimizer_barrier.h"
#include "bench_figures.h"
#include "fio_reference.h"
#include "loop_reference.h"
#include "platform/paths.h"
#include "stages/cpu_workload.h"
#include "stages/memory_workload.h"
#include "stages/storage_workload.h"

namespace {

using Clock = std::chrono::steady_clock;
using velto::ContextPtr;

struct Options {
  std::string only;
  int repeats = 5;
  double cpuSeconds = 1.2;
  std::size_t memoryMB = 256;
  std::int64_t diskMB = 256;
  std::filesystem::path dir = velto::platform::tempDir();
};

using velto::bench::loadAverage;
using velto::bench::median;
using velto::bench::seconds;

// ---------------------------------------------------------------------------------
// CPU

void benchCpu(const Options& o) {
  const ContextPtr ctx = velto::Context::background();
  const auto duration = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.cpuSeconds));
  // Warm-up: bring the core to its working clock and size the reference run.
  const double estimate = velto::bench::bareLoopRate(2'000'000'000);
  velto::benchmarkOps(ctx, 1, std::chrono::milliseconds(300));
  const auto count = static_cast<std::uint64_t>(estimate * o.cpuSeconds);

  std::vector<double> ratios, stage, reference;
  for (int r = 0; r < o.repeats; ++r) {
    const double ref = velto::bench::bareLoopRate(count);
    const double ops = velto::benchmarkOps(ctx, 1, duration);
    reference.push_back(ref);
    stage.push_back(ops);
    ratios.push_back(ops / ref);
  }
  std::printf("cpu      benchmarkOps 1 worker %.0f Mops/s, bare loop %.0f Mops/s, ratio %.3f (median of %d, %.1f s each)\n",
              median(stage) / 1e6, median(reference) / 1e6, median(ratios), o.repeats, o.cpuSeconds);
}

// ---------------------------------------------------------------------------------
// Memory

// The reference read: 16-byte loads OR-ed into four independent accumulators.
[[gnu::noinline]] std::uint64_t referenceRead(const std::uint8_t* buf, std::size_t n) {
  __m128i a = _mm_setzero_si128(), b = a, c = a, d = a;
  const auto* p = reinterpret_cast<const __m128i*>(buf);
  for (std::size_t i = 0; i + 4 <= n / 16; i += 4) {
    a = _mm_or_si128(a, _mm_load_si128(p + i));
    b = _mm_or_si128(b, _mm_load_si128(p + i + 1));
    c = _mm_or_si128(c, _mm_load_si128(p + i + 2));
    d = _mm_or_si128(d, _mm_load_si128(p + i + 3));
  }
  const __m128i all = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(all)) | static_cast<std::uint64_t>(_mm_extract_epi16(all, 7));
}

void benchMemory(const Options& o) {
  const std::size_t n = o.memoryMB * 1024 * 1024;
  auto buffer = velto::TestBuffer::allocate(n);
  if (buffer.error()) {
    std::printf("memory   skipped: %s\n", buffer.error().text().c_str());
    return;
  }
  std::uint8_t* buf = buffer.value()->data();
  const double gib = static_cast<double>(n) / (1024.0 * 1024 * 1024);

  const auto stagePass = [&](int pass) {
    const auto t0 = Clock::now();
    velto::writePattern(buf, n, pass);
    const auto t1 = Clock::now();
    const std::uint64_t errors = velto::verifyPattern(buf, n, pass);
    const auto t2 = Clock::now();
    if (errors != 0) std::printf("memory   %llu verification errors!\n", static_cast<unsigned long long>(errors));
    return gib / (seconds(t1 - t0) + seconds(t2 - t1));
  };
  std::uint64_t sink = 0;
  const auto referencePass = [&](int pass) {
    const auto t0 = Clock::now();
    std::memset(buf, 0x5A + pass, n);
    velto::escapeMemory(buf);
    const auto t1 = Clock::now();
    sink |= referenceRead(buf, n);
    const auto t2 = Clock::now();
    return gib / (seconds(t1 - t0) + seconds(t2 - t1));
  };

  stagePass(0);  // warm-up
  referencePass(0);
  std::vector<double> ratios, stage, reference;
  for (int r = 0; r < o.repeats; ++r) {
    const double ref = referencePass(r % 3);
    const double got = stagePass(r % 3);
    reference.push_back(ref);
    stage.push_back(got);
    ratios.push_back(got / ref);
  }
  velto::opaqueRegister(sink);
  std::printf("memory   write+verify %.2f GiB/s, memset+read %.2f GiB/s, ratio %.3f (median of %d, %zu MiB)\n",
              median(stage), median(reference), median(ratios), o.repeats, o.memoryMB);

  // The latency walk, for the record: the stage's table and step count.
  const std::vector<std::uint32_t> chain = velto::shuffledChain(42);
  const auto t0 = Clock::now();
  velto::walkChain(chain.data(), 5'000'000);
  std::printf("memory   chain walk %.1f ns/access\n", seconds(Clock::now() - t0) * 1e9 / 5e6);
}

// ---------------------------------------------------------------------------------
// Storage

void benchStorage(const Options& o) {
  const ContextPtr ctx = velto::Context::background();
  const velto::StorageCounts counts;  // the stage's own: 20,000 reads, 5,000 writes
  std::vector<double> w, r, rr, rw, fw, fr, frr, frw;
  bool bypassed = true;
  for (int round = -1; round < o.repeats; ++round) {  // round -1 is the warm-up
    // The folder is settled after each run, so one's deleted file weighs not on the other.
    const auto stage = velto::runStorageBenchmark(ctx, o.dir, o.diskMB, counts, {});
    velto::bench::settleFolder(o.dir);
    if (stage.error()) {
      std::printf("storage  stage failed: %s\n", stage.error().text().c_str());
      return;
    }
    const velto::bench::FioRates fio = velto::bench::runFio(o.dir, o.diskMB, counts.randomReads, counts.randomWrites);
    velto::bench::settleFolder(o.dir);
    if (!fio.error.empty()) {
      std::printf("storage  fio failed: %s\n", fio.error.c_str());
      return;
    }
    if (round < 0) continue;
    bypassed = bypassed && stage.value().cacheBypassed;
    w.push_back(stage.value().writeMBps);
    r.push_back(stage.value().readMBps);
    rr.push_back(stage.value().randomReadIops);
    rw.push_back(stage.value().randomWriteIops);
    fw.push_back(fio.writeMBps);
    fr.push_back(fio.readMBps);
    frr.push_back(fio.randomReadIops);
    frw.push_back(fio.randomWriteIops);
  }
  std::vector<double> qw, qr, qrr, qrw;
  for (std::size_t i = 0; i < w.size(); ++i) {
    qw.push_back(w[i] / fw[i]);
    qr.push_back(r[i] / fr[i]);
    qrr.push_back(rr[i] / frr[i]);
    qrw.push_back(rw[i] / frw[i]);
  }
  std::printf("storage  %s, %lld MiB file, reads %s (median of %d)\n", o.dir.string().c_str(),
              static_cast<long long>(o.diskMB), bypassed ? "past the file cache" : "BUFFERED", o.repeats);
  std::printf("storage  sequential write  stage %8.0f MiB/s  fio %8.0f MiB/s  ratio %.3f\n", median(w), median(fw),
              median(qw));
  std::printf("storage  sequential read   stage %8.0f MiB/s  fio %8.0f MiB/s  ratio %.3f\n", median(r), median(fr),
              median(qr));
  std::printf("storage  random 4K read    stage %8.0f IOPS   fio %8.0f IOPS   ratio %.3f\n", median(rr), median(frr),
              median(qrr));
  std::printf("storage  random 4K write   stage %8.0f IOPS   fio %8.0f IOPS   ratio %.3f\n", median(rw), median(frw),
              median(qrw));
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--only") {
      o.only = value;
    } else if (flag == "--repeats") {
      o.repeats = std::max(1, std::atoi(value));
    } else if (flag == "--cpu-seconds") {
      o.cpuSeconds = std::max(0.05, std::atof(value));
    } else if (flag == "--memory-mb") {
      o.memoryMB = static_cast<std::size_t>(std::max(1, std::atoi(value)));
    } else if (flag == "--disk-mb") {
      o.diskMB = std::max(1, std::atoi(value));
    } else if (flag == "--dir") {
      o.dir = value;
    } else {
      std::fprintf(stderr, "unknown flag %s\n", flag.c_str());
      return 2;
    }
  }
  std::printf("load average at start: %s\n", loadAverage().c_str());
  if (o.only.empty() || o.only == "cpu") benchCpu(o);
  if (o.only.empty() || o.only == "memory") benchMemory(o);
  if (o.only.empty() || o.only == "storage") benchStorage(o);
  std::printf("load average at end: %s\n", loadAverage().c_str());
  return 0;
}
