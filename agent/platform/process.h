#pragma once
// Child processes: run one to completion with its combined output, or start one
// and let it go. Every child started here inherits no handle or descriptor of the
// agent besides its standard streams, so concurrent starts from several threads
// never leak each other's pipes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace velto::platform {

struct ProcessOptions {
  enum class Window {
    kShared,  // share the agent's console (the PowerShell probes)
    kHidden,  // a window of its own, hidden (SW_HIDE; the repair actions)
    kNone,    // no console window at all (CREATE_NO_WINDOW; the GPU program)
  };
  Window window = Window::kShared;
  /// When false, standard error goes to the null device and only standard output is captured.
  bool captureStderr = true;
  /// Output beyond this many bytes is still read (the child never blocks on a full
  /// pipe) but dropped.
  std::size_t maxOutputBytes = std::size_t{64} << 20;
  /// Windows: the DLLs the program loads by name come from the system folder before
  /// the program's own folder (for a program started from a folder others could
  /// write to, such as the temporary folder). Ignored elsewhere.
  bool systemDllsFirst = false;
};

struct ProcessResult {
  /// Raw bytes the child wrote, standard output and standard error in write order.
  std::string output;
  /// Whether the child was started at all.
  bool started = false;
  /// The exit code when the child ended by itself (Windows codes as unsigned 32-bit
  /// values); -1 when it was killed or ended by a signal; 0 when it never started.
  std::int64_t exitCode = 0;
  /// Whether the run was stopped because the context ended: the child was killed, or
  /// never started when the context had already ended.
  bool killed = false;
  /// A start failure ("exec: \"x\": executable file not found in PATH"), "exit status N"
  /// for a non-zero exit, or the context's error when the child was killed.
  Error error;
};

/// Runs `program` with `args`, each passed as exactly one argument, and blocks until
/// it exits. A program name without a directory is looked up on the PATH of this
/// process (on Windows with the PATHEXT extensions .exe and .com; batch files are
/// refused, since cmd.exe would re-read their arguments). Standard input is the null
/// device; standard output and standard error share one pipe, so their texts keep
/// the order they were written in. When `ctx` ends first, the child and every process
/// it started (its process group on POSIX, its job object on Windows) is killed at
/// once and the output read so far is returned; a context that has already ended
/// starts nothing. Processes the child leaves running
/// after a normal exit are not waited for and not killed.
ProcessResult runProcess(const ContextPtr& ctx, const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

/// Kills every child that runProcess is still waiting for, with every process it
/// started (its process group on POSIX; on Windows the job object does this by
/// itself when the agent ends). Each such runProcess returns as for a child killed
/// by a signal. For the agent's exit: a probe whose own time limit is far off
/// must not outlive it.
void endRunningProcesses();

/// Starts `program` with `args` and returns at once, without waiting: for launching a
/// browser. The child has the null device for its standard streams on POSIX (on
/// Windows it shares the console) and is never killed by the agent; errors are
/// ignored, and no zombie is left behind.
void startDetached(const std::string& program, const std::vector<std::string>& args);

}  // namespace velto::platform
