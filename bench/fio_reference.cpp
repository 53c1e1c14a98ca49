#include "fio_reference.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "probes/powershell.h"

namespace velto::bench {

const char* fioJobsName(FioJobs jobs) { return jobs == FioJobs::Threads ? "threads" : "processes"; }

FioRates runFio(const std::filesystem::path& dir, std::int64_t sizeMB, int randomReads, int randomWrites, FioJobs jobs) {
  const std::filesystem::path file = dir / "velto-bench-fio.bin";
  const std::filesystem::path out = dir / "velto-bench-fio.json";
  std::filesystem::remove(file);  // a new file each round, as the stage creates one
  const std::string size = std::to_string(sizeMB) + "M";
  // The page cache is left alone between jobs (invalidate=0), as it is between the
  // stage's phases; the reads are direct, so they never come from it.
  std::vector<std::string> args = {
      "--output-format=json", "--output=" + out.string(), "--filename=" + file.string(), "--size=" + size,
      "--ioengine=psync", "--invalidate=0", "--randrepeat=0",
      "--name=write", "--rw=write", "--bs=1M", "--fallocate=truncate", "--end_fsync=1",
      "--name=read", "--stonewall", "--rw=read", "--bs=1M", "--direct=1",
      "--name=randread", "--stonewall", "--rw=randread", "--bs=4k", "--direct=1", "--norandommap",
      "--number_ios=" + std::to_string(randomReads),
      "--name=randwrite", "--stonewall", "--rw=randwrite", "--bs=4k", "--norandommap",
      "--number_ios=" + std::to_string(randomWrites), "--end_fsync=1"};
  // A global option, so it goes before the first job.
  if (jobs == FioJobs::Threads) args.insert(args.begin(), "--thread");
  FioRates rates;
  const auto run = execOutput(std::chrono::minutes(10), "fio", args);
  std::filesystem::remove(file);
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  std::filesystem::remove(out);
  if (run.error) {
    rates.error = run.error.text() + ": " + run.output;
    return rates;
  }
  const auto doc = nlohmann::json::parse(text.str(), nullptr, false);
  if (doc.is_discarded() || !doc.contains("jobs") || doc["jobs"].size() != 4) {
    rates.error = "unexpected fio output";
    return rates;
  }
  const auto& results = doc["jobs"];
  rates.writeMBps = results[0]["write"]["bw_bytes"].get<double>() / 1048576;
  rates.readMBps = results[1]["read"]["bw_bytes"].get<double>() / 1048576;
  rates.randomReadIops = results[2]["read"]["iops"].get<double>();
  rates.randomWriteIops = results[3]["write"]["iops"].get<double>();
  return rates;
}

}  // namespace velto::bench
