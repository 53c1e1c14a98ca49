#include "platform/signals.h"

#include "platform/windows/unique_handle.h"
#include "platform/windows/win.h"

namespace velto::platform {
namespace {

// Auto-reset event: set by the console handler, reset by the wait that takes it, so
// requests that arrive before a wait count as one.
HANDLE gEvent = nullptr;

// Runs on a thread the console creates for each event.
BOOL WINAPI onConsoleEvent(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      SetEvent(gEvent);
      return TRUE;
    case CTRL_CLOSE_EVENT:
      SetEvent(gEvent);
      // Returning would end the process at once. Windows waits a few seconds for
      // this handler, which lets the main thread shut down and exit the process.
      Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;  // logoff and shutdown keep their default handling
  }
}

}  // namespace

struct ShutdownSignals::Impl {
  UniqueHandle event;
};

ShutdownSignals::ShutdownSignals() : impl_(std::make_unique<Impl>()) {
  impl_->event.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  gEvent = impl_->event.get();
  SetConsoleCtrlHandler(&onConsoleEvent, TRUE);
}

ShutdownSignals::~ShutdownSignals() {
  SetConsoleCtrlHandler(&onConsoleEvent, FALSE);
  gEvent = nullptr;
}

void ShutdownSignals::wait() { WaitForSingleObject(impl_->event.get(), INFINITE); }

bool ShutdownSignals::waitFor(std::chrono::milliseconds timeout) {
  return WaitForSingleObject(impl_->event.get(), static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
}

}  // namespace velto::platform
