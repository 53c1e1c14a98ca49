#include "loop_reference.h"

#include <chrono>

#include "base/optimizer_barrier.h"
#include "bench_figures.h"

namespace velto::bench {
namespace {

[[gnu::noinline]] void bareLoop(std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) velto::opaqueRegister(i);
}

}  // namespace

double bareLoopRate(std::uint64_t count) {
  const auto start = std::chrono::steady_clock::now();
  bareLoop(count);
  return static_cast<double>(count) / seconds(std::chrono::steady_clock::now() - start);
}

}  // namespace velto::bench
