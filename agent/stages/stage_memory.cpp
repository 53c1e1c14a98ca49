// The "memory" stage: one large buffer written with a known pattern and read back
// three times, counting every byte that does not read back as written, timed for a
// sequential bandwidth; then the random-access latency of a dependent-load walk
// through a shuffled 4 MiB table.
#include "stages/stage_memory.h"

#include <chrono>

#include "base/text_format.h"
#include "platform/clock.h"
#include "probes/memory_collector.h"
#include "stages/memory_result.h"
#include "stages/memory_workload.h"

namespace velto {
namespace {

constexpr int kPasses = 3;
constexpr std::uint64_t kChainSeed = 42;
constexpr std::uint64_t kWalkSteps = 5'000'000;

}  // namespace

Result<StageOutcome> stageMemory(StageHost& host, const ContextPtr& ctx) {
  using Clock = std::chrono::steady_clock;
  const ProbeLimits& probes = host.settings().tuning.probes;
  MemoryMeasurements m;
  // Free and installed memory come from one probe before the buffer is sized; the
  // installed figure does not change while the stage runs.
  const MemoryFacts memory = collectMemoryFacts(probes);
  m.availableMB = memory.availableMb;
  m.installedMB = memory.installedMb;
  m.bufferMB = memoryBufferMB(host.settings().memoryMB, m.availableMB);

  host.progress(3, formatText("Allocating %lld MB buffer", static_cast<long long>(m.bufferMB)));
  auto buffer = TestBuffer::allocate(static_cast<std::size_t>(m.bufferMB) * 1024 * 1024);
  if (buffer.error()) return buffer.error().wrap("memory buffer");
  std::uint8_t* buf = buffer.value()->data();
  const std::size_t n = buffer.value()->size();
  const MemoryFaultHook fault = host.settings().tuning.memory.afterWrite;

  double rateSum = 0;
  for (int pass = 0; pass < kPasses; ++pass) {
    if (ctx->done()) return ctx->err();
    const auto writeStart = Clock::now();
    writePattern(buf, n, pass);
    const auto writeEnd = Clock::now();
    if (fault) fault(buf, n, pass);
    const auto readStart = Clock::now();
    m.verificationErrors += verifyPattern(buf, n, pass);
    const auto readEnd = Clock::now();
    const double seconds = toSeconds(writeEnd - writeStart) + toSeconds(readEnd - readStart);
    const double rate = seconds > 0 ? (static_cast<double>(m.bufferMB) / 1024) / seconds : 0;
    host.progress(8 + 28 * pass, formatText("Pass %d/%d \u00b7 %.1f GB/s write + read", pass + 1, kPasses, rate));
    rateSum += rate;
    m.passRatesGBps.push_back(rate);
  }
  buffer.value().reset();  // the walk runs without the big buffer held

  host.progress(90, "Random-access latency");
  const std::vector<std::uint32_t> chain = shuffledChain(kChainSeed);
  const auto walkStart = Clock::now();
  walkChain(chain.data(), kWalkSteps);
  const auto walkEnd = Clock::now();

  m.bandwidthGBps = rateSum / kPasses;
  m.latencyNs = std::chrono::duration<double, std::nano>(walkEnd - walkStart).count() / static_cast<double>(kWalkSteps);
  return judgeMemory(m);
}

}  // namespace velto
