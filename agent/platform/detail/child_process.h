#pragma once
// What the portable front of the process runner (platform/process.cpp) asks of each
// system (posix/process.cpp, windows/process.cpp): find the program, start it and
// wait for it. The front makes the checks and words the outcome; these only make
// the system calls.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "platform/process.h"

namespace velto::platform::detail {

/// "exec: \"<program>\": <reason>", the words of every failure to start a program.
Error execError(const std::string& program, const std::string& reason);

/// The file to run for `program` (not empty), by the system's rules: a name with a
/// directory part as given, otherwise the first match in an absolute directory of
/// PATH. Fails with an execError.
Result<std::filesystem::path> findProgram(const std::string& program);

/// How a child that runChild started came to an end, as the system told it.
struct ChildRun {
  /// Why nothing was started (an execError); empty once the child started.
  Error startError;
  /// The context ended and the child was killed, with every process it started.
  bool killed = false;
  /// Waiting itself failed ("poll: ...", "wait: ..."); the child was killed.
  Error waitError;
  /// The code the child exited with, when it ended by itself.
  std::optional<std::int64_t> exitCode;
  /// The signal that ended it (POSIX), as the system names it, lower-cased.
  std::string signal;
};

/// Starts `file` (found for `program`) with `args`, collects its combined output into
/// `output` (at most options.maxOutputBytes of it) and waits until it has ended, or
/// kills it and its whole tree as soon as `ctx` ends.
ChildRun runChild(const ContextPtr& ctx, const std::string& program, const std::filesystem::path& file,
                  const std::vector<std::string>& args, const ProcessOptions& options, std::string& output);

/// Starts `file` (found for `program`) with `args` and lets it go: not waited for,
/// never killed, no zombie left behind. Failures are ignored.
void startChild(const std::string& program, const std::filesystem::path& file, const std::vector<std::string>& args);

}  // namespace velto::platform::detail
