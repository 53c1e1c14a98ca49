#pragma once
// The agent's settings from the command line.

#include <cstdint>
#include <string>

#include "core/mode.h"

namespace velto {

/// The command-line settings; fixed after start-up, read without the lock.
struct Settings {
  std::string site;           // -site: repair site
  std::string benchmarkSite;  // -benchmark-site
  Mode mode = Mode::Benchmark;
  std::int64_t memoryMB = 256;
  std::int64_t diskMB = 256;
  bool noOpen = false;
  std::string latencyTarget = "1.1.1.1:443";  // -latency-target: host:port of the latency probe
};

}  // namespace velto
