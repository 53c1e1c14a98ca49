#pragma once
// The agent's settings from the command line.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/build_facts.h"
#include "core/id_source.h"
#include "core/mode.h"
#include "core/tuning.h"
#include "platform/clock.h"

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
  bool noUpload = false;  // -no-upload: reports stay on this PC; no upload, no repair channel
  bool once = false;      // -once: one unattended run, then exit; no repair channel
  bool confirmRepairs = false;  // -confirm-repairs: each verified repair job waits for Allow at this PC
  Tuning tuning;  // phase lengths, limits and hooks of the stages; never set by the command line
  // Where the records' times and the reports' identifiers come from; tests fix both.
  std::shared_ptr<const TimeSource> clock = systemTimeSource();
  std::shared_ptr<const IdSource> ids = randomIdSource();
  // Whether the agent runs elevated, asked afresh at each use (the program gives the
  // system's check; without one the agent counts as not elevated).
  std::function<bool()> elevated;
  // Where reports and the repair journal are kept; empty: "VeltoPC" in the user's
  // configuration folder. Tests give each their own.
  std::filesystem::path dataFolder;
  // The build the program came from and its signature (main.cpp reads them at
  // start-up); empty in tests that do not give them.
  BuildFacts build;
};

}  // namespace velto
