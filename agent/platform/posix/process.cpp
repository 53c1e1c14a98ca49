// The process runner's system calls on POSIX: posix_spawn into a process group of
// its own, one pipe for standard output and error, and a pidfd (or polling) for the
// child's exit. platform/process.cpp makes the checks and words the outcome.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "platform/detail/child_process.h"
#include "platform/posix/errno_text.h"
#include "platform/posix/unique_fd.h"

extern char** environ;

namespace velto::platform {
namespace {

using detail::execError;

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// argv for posix_spawn: pointers into `args`, which must outlive the result.
Result<std::vector<char*>> makeArgv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) {
    if (arg.find('\0') != std::string::npos) return execError(program, "argument contains a NUL character");
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  return argv;
}

// posix_spawn file actions and attributes, released on every way out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // The child starts with default signal handling and nothing blocked, whatever the
  // agent's threads have set up for themselves. `groupFlag` puts it in a process
  // group or session of its own.
  void defaultSignals(short groupFlag) {
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | groupFlag));
  }
};

void appendCapped(std::string& out, const char* data, std::size_t n, std::size_t cap) {
  if (out.size() >= cap) return;
  out.append(data, std::min(n, cap - out.size()));
}

// Reads what the pipe holds right now. Returns false at end of file.
bool readAvailable(int fd, std::string& out, std::size_t cap) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      appendCapped(out, buf, static_cast<std::size_t>(n), cap);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // end of file, or a read error that ends the output all the same
  }
}

// Whether the child has ended, leaving it a zombie so its pid and process group
// cannot be reused before the group is killed and the child reaped.
bool hasExited(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// The process groups of the children runProcess is waiting for, so that the agent's
// exit can end them (a probe's own time limit may still be far off). A child is
// listed from its start until just before it is reaped: while listed it is at most
// a zombie, so its pid still names its group and no other.
std::mutex gRunningMu;
std::set<pid_t> gRunning;

void listRunning(pid_t pid) {
  std::lock_guard lock(gRunningMu);
  gRunning.insert(pid);
}

void unlistRunning(pid_t pid) {
  std::lock_guard lock(gRunningMu);
  gRunning.erase(pid);
}

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

namespace detail {

// The file to run: a name with a "/" as given, otherwise the first executable file of
// that name in an absolute PATH directory (relative entries would run whatever the
// current directory holds, so they are skipped).
Result<std::filesystem::path> findProgram(const std::string& program) {
  if (program.find('\0') != std::string::npos) return execError(program, "name contains a NUL character");
  if (program.find('/') != std::string::npos) {
    if (isExecutableFile(program)) return program;
    struct stat st {};
    const int err = ::stat(program.c_str(), &st) != 0 ? errno : (S_ISDIR(st.st_mode) ? EISDIR : EACCES);
    return execError(program, errnoText(err));
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (!dirs.empty()) {
    const std::size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate(dir);
    candidate += '/';
    candidate += program;
    if (isExecutableFile(candidate)) return candidate;
  }
  return execError(program, "executable file not found in PATH");
}


ChildRun runChild(const ContextPtr& ctx, const std::string& program, const std::filesystem::path& file,
                  const std::vector<std::string>& args, const ProcessOptions& options, std::string& output) {
  ChildRun run;
  auto argv = makeArgv(program, args);
  if (argv.error()) {
    run.startError = argv.error();
    return run;
  }

  UniqueFd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  int fds[2];
  if (!devNull || ::pipe2(fds, O_CLOEXEC) != 0) {
    run.startError = execError(program, "pipe: " + errnoText(errno));
    return run;
  }
  UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    run.startError = execError(program, "pipe: " + errnoText(errno));
    return run;
  }
  UniqueFd wakeRead(fds[0]);
  UniqueFd wakeWrite(fds[1]);
  ::fcntl(readEnd.get(), F_SETFL, ::fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);

  SpawnSetup setup;
  // dup2 clears close-on-exec on the copies, so only fds 0, 1 and 2 reach the child.
  posix_spawn_file_actions_adddup2(&setup.actions, devNull.get(), 0);
  posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.get(), 1);
  posix_spawn_file_actions_adddup2(&setup.actions, options.captureStderr ? writeEnd.get() : devNull.get(), 2);
  setup.defaultSignals(POSIX_SPAWN_SETPGROUP);  // a group of its own, so the whole tree can be killed

  pid_t pid = 0;
  int err = 0;
  // A program this process has just written (and closed) reads as busy while a child
  // that another thread is starting still holds a copy of the write descriptor, from
  // its fork until its exec. That lasts moments, so a busy file is tried again.
  for (int attempt = 1;; ++attempt) {
    err = ::posix_spawn(&pid, file.c_str(), &setup.actions, &setup.attr, argv.value().data(), environ);
    if (err != ETXTBSY || attempt == 10 || ctx->done()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * attempt));
  }
  if (err != 0) {
    run.startError = execError(program, errnoText(err));
    return run;
  }
  listRunning(pid);
  writeEnd.reset();
  devNull.reset();

  // A pidfd turns the child's exit into a readable descriptor; kernels without it
  // (before 5.3) are polled for the exit instead.
  UniqueFd pidFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  const int wakeFd = wakeWrite.get();
  Context::Callback onDone = ctx->onDone([wakeFd] {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd, &byte, 1);
  });

  bool eof = false;
  for (;;) {
    pollfd p[3] = {{readEnd.get(), POLLIN, 0}, {pidFd.get(), POLLIN, 0}, {wakeRead.get(), POLLIN, 0}};
    if (eof) p[0].fd = -1;
    if (run.killed) p[2].fd = -1;
    if (::poll(p, 3, pidFd ? -1 : 50) < 0) {
      if (errno == EINTR) continue;
      // Nothing can be watched any more: end the child rather than wait blind.
      run.waitError = Error("poll: " + errnoText(errno));
      ::killpg(pid, SIGKILL);
      break;
    }
    if (p[0].revents) eof = !readAvailable(readEnd.get(), output, options.maxOutputBytes);
    if (pidFd ? p[1].revents != 0 : hasExited(pid)) break;
    if (p[2].revents) {
      // Killing the group (the child leads it) takes its descendants too; the
      // child is still unreaped, so its pid cannot name another group yet.
      ::killpg(pid, SIGKILL);
      run.killed = true;
    }
  }
  // Whatever the child wrote before it ended is in the pipe now; writers it leaves
  // behind are not waited for.
  if (!eof) readAvailable(readEnd.get(), output, options.maxOutputBytes);
  onDone = {};
  unlistRunning(pid);
  const int status = reap(pid);

  if (WIFEXITED(status)) {
    run.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    run.signal = lowerFirst(::strsignal(WTERMSIG(status)));
  }
  return run;
}

void startChild(const std::string& program, const std::filesystem::path& file, const std::vector<std::string>& args) {
  auto argv = makeArgv(program, args);
  if (argv.error()) return;
  UniqueFd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!devNull) return;

  SpawnSetup setup;
  for (int target = 0; target <= 2; ++target) posix_spawn_file_actions_adddup2(&setup.actions, devNull.get(), target);
  // A session of its own: the terminal's Ctrl+C that stops the agent leaves the browser alone.
  setup.defaultSignals(POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  if (::posix_spawn(&pid, file.c_str(), &setup.actions, &setup.attr, argv.value().data(), environ) != 0) return;
  // Reap it whenever it ends, so it never lingers as a zombie.
  std::thread([pid] { reap(pid); }).detach();
}

}  // namespace detail

void endRunningProcesses() {
  std::lock_guard lock(gRunningMu);
  for (const pid_t pid : gRunning) ::killpg(pid, SIGKILL);
}

}  // namespace velto::platform
