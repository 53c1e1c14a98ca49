#include "platform/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/unique_fd.h"

namespace velto::platform {
namespace {

// The write end of the self-pipe; the handler may only make async-signal-safe calls.
volatile sig_atomic_t gWriteFd = -1;

void onSignal(int) {
  const int saved = errno;
  const char byte = 1;
  // Non-blocking: a full pipe already holds a pending request.
  [[maybe_unused]] const auto n = ::write(gWriteFd, &byte, 1);
  errno = saved;
}

}  // namespace

struct ShutdownSignals::Impl {
  UniqueFd readFd;
  UniqueFd writeFd;
  struct sigaction oldInt {};
  struct sigaction oldTerm {};
  struct sigaction oldHup {};
  struct sigaction oldPipe {};

  // Waits up to timeoutMs (-1: forever); drains the pipe so that requests noted
  // before this call count as one.
  bool take(int timeoutMs) {
    pollfd p{readFd.get(), POLLIN, 0};
    int r;
    do {
      r = ::poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    if (r <= 0) return false;
    char buf[64];
    while (::read(readFd.get(), buf, sizeof buf) > 0) {
    }
    return true;
  }
};

ShutdownSignals::ShutdownSignals() : impl_(std::make_unique<Impl>()) {
  int fds[2];
  if (::pipe(fds) == 0) {
    for (const int fd : fds) {
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    impl_->readFd.reset(fds[0]);
    impl_->writeFd.reset(fds[1]);
  }
  gWriteFd = impl_->writeFd.get();
  struct sigaction sa {};
  sa.sa_handler = &onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, &impl_->oldInt);
  ::sigaction(SIGTERM, &sa, &impl_->oldTerm);
  // The terminal closing: the same orderly stop, so temporary files are removed.
  ::sigaction(SIGHUP, &sa, &impl_->oldHup);
  // A peer that went away shows as EPIPE on the write instead of ending the process.
  // Children start with every signal at its default (the process runner resets them).
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &impl_->oldPipe);
}

ShutdownSignals::~ShutdownSignals() {
  ::sigaction(SIGINT, &impl_->oldInt, nullptr);
  ::sigaction(SIGTERM, &impl_->oldTerm, nullptr);
  ::sigaction(SIGHUP, &impl_->oldHup, nullptr);
  ::sigaction(SIGPIPE, &impl_->oldPipe, nullptr);
  gWriteFd = -1;
}

void ShutdownSignals::wait() { impl_->take(-1); }

bool ShutdownSignals::waitFor(std::chrono::milliseconds timeout) {
  return impl_->take(static_cast<int>(timeout.count()));
}

}  // namespace velto::platform
