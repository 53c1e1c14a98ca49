#pragma once
// An owned Windows kernel handle (file, event, process, thread, job object), closed
// with CloseHandle when it goes out of scope, on every way out.

#include <memory>
#include <type_traits>

#include "platform/windows/win.h"

namespace velto::platform {

struct HandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};

/// An owned kernel handle; null when empty. INVALID_HANDLE_VALUE is never stored:
/// take what CreateFileW and its kind return through `ownHandle`.
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

/// Owns `h`; INVALID_HANDLE_VALUE (the failure value of CreateFileW, ReOpenFile and
/// CreateNamedPipeW) becomes an empty handle.
inline UniqueHandle ownHandle(HANDLE h) { return UniqueHandle(h == INVALID_HANDLE_VALUE ? nullptr : h); }

}  // namespace velto::platform
