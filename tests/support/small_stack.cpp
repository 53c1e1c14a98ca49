#include "support/small_stack.h"

#include <stdexcept>
#include <string>

#ifdef _WIN32
#include "platform/windows/win.h"
#else
#include <pthread.h>
#endif

namespace velto::test {
namespace {

#ifdef _WIN32
DWORD WINAPI runFunction(LPVOID fn) {
  (*static_cast<const std::function<void()>*>(fn))();
  return 0;
}
#else
void* runFunction(void* fn) {
  (*static_cast<const std::function<void()>*>(fn))();
  return nullptr;
}
#endif

}  // namespace

bool runOnStackOf(std::size_t bytes, const std::function<void()>& fn) {
  bool returned = false;
  const std::function<void()> body = [&] {
    fn();
    returned = true;
  };
  void* arg = const_cast<std::function<void()>*>(&body);
#ifdef _WIN32
  // A reservation, not the first commit: without the flag Windows keeps the
  // program's own reserve whenever it is larger than the size asked for.
  HANDLE thread = CreateThread(nullptr, bytes, runFunction, arg, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) throw std::runtime_error("CreateThread failed: " + std::to_string(GetLastError()));
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
#else
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  const int set = pthread_attr_setstacksize(&attr, bytes);
  pthread_t thread;
  const int started = set ? set : pthread_create(&thread, &attr, runFunction, arg);
  pthread_attr_destroy(&attr);
  if (started) throw std::runtime_error("pthread_create failed: " + std::to_string(started));
  pthread_join(thread, nullptr);
#endif
  return returned;
}

}  // namespace velto::test
