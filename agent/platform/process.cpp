// The process runner's portable front: the checks before a child starts and the
// words of how it ended. The system calls are in posix/ and windows/.
#include "platform/process.h"

#include "platform/detail/child_process.h"

namespace velto::platform {

namespace detail {

Error execError(const std::string& program, const std::string& reason) {
  return Error("exec: \"" + program + "\": " + reason);
}

}  // namespace detail

namespace {

Result<std::filesystem::path> programFile(const std::string& program) {
  if (program.empty()) return Error("exec: no command");
  return detail::findProgram(program);
}

}  // namespace

ProcessResult runProcess(const ContextPtr& ctx, const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
  ProcessResult result;
  const Result<std::filesystem::path> file = programFile(program);
  if (file.error()) {
    result.error = file.error();
    return result;
  }
  if (ctx->done()) {
    result.killed = true;
    result.exitCode = -1;
    result.error = ctx->err();
    return result;
  }

  const detail::ChildRun run = detail::runChild(ctx, program, file.value(), args, options, result.output);
  if (run.startError) {
    result.error = run.startError;
    return result;
  }
  result.started = true;
  if (run.killed) {
    result.killed = true;
    result.exitCode = -1;
    result.error = ctx->err();
  } else if (run.waitError) {
    result.exitCode = -1;
    result.error = run.waitError;
  } else if (run.exitCode) {
    result.exitCode = *run.exitCode;
    if (result.exitCode != 0) result.error = Error("exit status " + std::to_string(result.exitCode));
  } else if (!run.signal.empty()) {
    result.exitCode = -1;
    result.error = Error("signal: " + run.signal);
  }
  return result;
}

void startDetached(const std::string& program, const std::vector<std::string>& args) {
  const Result<std::filesystem::path> file = programFile(program);
  if (file.hasValue()) detail::startChild(program, file.value(), args);
}

}  // namespace velto::platform
