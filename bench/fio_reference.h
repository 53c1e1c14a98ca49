#pragma once
// fio as the storage reference of the benchmarks: the storage stage's own workload
// written as fio jobs (psync, 1 MiB sequential write with a final fsync, direct
// sequential read, direct random 4 KiB reads at queue depth 1, buffered random 4 KiB
// writes with a final fsync), on a new file in the same folder.

#include <cstdint>
#include <filesystem>
#include <string>

namespace velto::bench {

/// How fio runs its jobs. By default fio forks one process per job and each calls
/// setsid(), so on Linux with autogroup scheduling every job gets a CPU share of its
/// own, apart from the session that started it; the stage runs in a thread of that
/// session. Threads keeps fio's jobs in the caller's session as the stage is (fio
/// --thread); Processes is fio's default, for comparison.
enum class FioJobs { Threads, Processes };

/// fio's figures for the four jobs; `error` is set (and the figures are 0) when fio
/// could not be run or its output was not understood.
struct FioRates {
  double writeMBps = 0, readMBps = 0, randomReadIops = 0, randomWriteIops = 0;
  std::string error;
};

/// Runs the four jobs on a `sizeMB` MiB file in `dir` with `randomReads` and
/// `randomWrites` transfers; the file is removed afterwards.
FioRates runFio(const std::filesystem::path& dir, std::int64_t sizeMB, int randomReads, int randomWrites,
                FioJobs jobs = FioJobs::Threads);

/// "threads" or "processes".
const char* fioJobsName(FioJobs jobs);

}  // namespace velto::bench
