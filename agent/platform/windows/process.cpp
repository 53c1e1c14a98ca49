// The process runner's system calls on Windows: CreateProcessW of a suspended child
// put into a kill-on-close job object, one overlapped pipe for standard output and
// error, and a wait on the pipe, the process and the context together.
// platform/process.cpp makes the checks and words the outcome.
#include "platform/process.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string_view>
#include <type_traits>

#include "base/windows_command_line.h"
#include "platform/detail/child_process.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/win.h"

namespace velto::platform {
namespace {

using detail::execError;

std::wstring environmentVariable(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return {};
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    value.resize(n);
  }
}

bool equalsIgnoreCase(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
             CSTR_EQUAL;
}

bool isRunnableExtension(std::wstring_view ext) { return equalsIgnoreCase(ext, L".exe") || equalsIgnoreCase(ext, L".com"); }

// The PATHEXT extensions that name programs CreateProcess runs itself. Batch files
// are left out: cmd.exe would parse their arguments again, by rules no quoting of
// ours can make safe.
std::vector<std::wstring> programExtensions() {
  std::vector<std::wstring> exts;
  std::wstring_view list = L".COM;.EXE";
  const std::wstring pathExt = environmentVariable(L"PATHEXT");
  if (!pathExt.empty()) list = pathExt;
  while (!list.empty()) {
    const std::size_t semi = list.find(L';');
    const std::wstring_view ext = list.substr(0, semi);
    list = semi == std::wstring_view::npos ? std::wstring_view() : list.substr(semi + 1);
    if (isRunnableExtension(ext)) exts.emplace_back(ext);
  }
  if (exts.empty()) exts = {L".com", L".exe"};
  return exts;
}

bool isFile(const std::wstring& path) {
  const DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// `base` itself when it already ends in .exe or .com, else base plus the first
// program extension that names a file.
std::wstring findExecutable(const std::wstring& base, const std::vector<std::wstring>& exts) {
  const std::size_t dot = base.find_last_of(L".\\/");
  if (dot != std::wstring::npos && base[dot] == L'.' && isRunnableExtension(std::wstring_view(base).substr(dot)) &&
      isFile(base))
    return base;
  for (const std::wstring& ext : exts) {
    std::wstring candidate = base + ext;
    if (isFile(candidate)) return candidate;
  }
  return {};
}

// A pipe whose read end allows overlapped reads (so the wait for output can also
// watch the child and the context) and whose write end the child may inherit.
struct OutputPipe {
  UniqueHandle read;
  UniqueHandle write;
};

Result<OutputPipe> makeOutputPipe() {
  static std::atomic<unsigned long> serial{0};
  const std::wstring name = L"\\\\.\\pipe\\velto-output-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(serial.fetch_add(1)) + L"-" + std::to_wstring(GetTickCount64());
  OutputPipe pipe;
  pipe.read = ownHandle(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                                   65536, 0, nullptr));
  if (!pipe.read) return Error(systemErrorText("create pipe", GetLastError()));
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  pipe.write = ownHandle(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!pipe.write) return Error(systemErrorText("open pipe", GetLastError()));
  return pipe;
}

UniqueHandle openNullDevice() {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return ownHandle(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                         OPEN_EXISTING, 0, nullptr));
}

// The attribute list of a child: the only handles it inherits and, when asked, the
// mitigation policy that loads DLLs from System32 first. Without the handle list, a
// child started at the same time by another thread would also inherit this child's
// pipe and keep it open.
class ChildAttributes {
 public:
  ChildAttributes(std::vector<HANDLE> handles, bool systemDllsFirst) : handles_(std::move(handles)) {
    const DWORD count = systemDllsFirst ? 2 : 1;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    buffer_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
    if (!InitializeProcThreadAttributeList(list, count, 0, &size)) return;
    list_ = list;
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      error_ = GetLastError();
      return;
    }
    // Windows 10 1607 and later; System32 holds d3d11.dll, dxgi.dll and
    // d3dcompiler_47.dll, so a same-named file beside the program is never loaded.
    if (systemDllsFirst && !UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_MITIGATION_POLICY, &policy_,
                                                      sizeof policy_, nullptr, nullptr))
      error_ = GetLastError();
  }
  ~ChildAttributes() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  ChildAttributes(const ChildAttributes&) = delete;
  ChildAttributes& operator=(const ChildAttributes&) = delete;

  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }
  DWORD error() const { return list_ ? error_ : GetLastError(); }

 private:
  std::vector<HANDLE> handles_;
  DWORD64 policy_ = PROCESS_CREATION_MITIGATION_POLICY_IMAGE_LOAD_PREFER_SYSTEM32_ALWAYS_ON;
  std::vector<char> buffer_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  DWORD error_ = 0;
};

// A job object that kills every process in it when its last handle closes, so the
// child's whole tree goes with it.
UniqueHandle makeKillOnCloseJob() {
  UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &info, sizeof info)) return {};
  return job;
}

// Lets the processes of a job outlive the job's handle.
void releaseJob(HANDLE job) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info);
}

// CreateProcessW for a program found on PATH. A child that dies inside the loader,
// before its first instruction, comes back as ERROR_INTERNAL_ERROR (Wine does this
// now and then under load); nothing ran and nothing is left behind, so it is tried
// up to three times. On failure GetLastError() holds the last error.
bool createProcess(const std::wstring& path, std::wstring& commandLine, bool inheritHandles, DWORD flags,
                   STARTUPINFOW& si, PROCESS_INFORMATION& pi) {
  for (int attempt = 1;; ++attempt) {
    if (CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, inheritHandles ? TRUE : FALSE, flags,
                       nullptr, nullptr, &si, &pi))
      return true;
    const DWORD err = GetLastError();
    if (err != ERROR_INTERNAL_ERROR || attempt == 3) return false;
    Sleep(50);
  }
}

// Reads the pipe with one overlapped read at a time.
class PipeReader {
 public:
  PipeReader(HANDLE pipe, std::string& out, std::size_t cap)
      : pipe_(pipe), event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), out_(out), cap_(cap) {
    overlapped_.hEvent = event_.get();
  }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader() {
    if (pending_) {
      CancelIoEx(pipe_, &overlapped_);
      DWORD n = 0;
      GetOverlappedResult(pipe_, &overlapped_, &n, TRUE);
    }
  }

  bool eof() const { return eof_; }
  HANDLE event() const { return event_.get(); }

  /// Starts the next read unless one is pending or the pipe has ended.
  void start() {
    if (pending_ || eof_) return;
    ResetEvent(event_.get());
    DWORD n = 0;
    if (ReadFile(pipe_, buffer_, sizeof buffer_, &n, &overlapped_) || GetLastError() == ERROR_IO_PENDING) {
      pending_ = true;  // a read done at once is collected through the event as well
    } else {
      eof_ = true;  // broken pipe: every writer has closed
    }
  }

  /// Collects the pending read; `wait` blocks until it is done.
  void finish(bool wait) {
    if (!pending_) return;
    DWORD n = 0;
    const BOOL ok = GetOverlappedResult(pipe_, &overlapped_, &n, wait ? TRUE : FALSE);
    if (!ok && GetLastError() == ERROR_IO_INCOMPLETE) return;
    pending_ = false;
    if (ok) {
      if (out_.size() < cap_) out_.append(buffer_, std::min<std::size_t>(n, cap_ - out_.size()));
    } else if (GetLastError() != ERROR_OPERATION_ABORTED) {
      eof_ = true;
    } else {
      aborted_ = true;
    }
  }

  /// After the child has ended: takes what the pipe still holds without waiting for
  /// writers the child left behind.
  void drain() {
    while (!eof_) {
      start();
      if (eof_) return;
      if (WaitForSingleObject(event_.get(), 0) != WAIT_OBJECT_0) CancelIoEx(pipe_, &overlapped_);
      aborted_ = false;
      finish(true);
      if (aborted_) return;
    }
  }

 private:
  HANDLE pipe_;
  UniqueHandle event_;
  OVERLAPPED overlapped_{};
  std::string& out_;
  std::size_t cap_;
  bool pending_ = false;
  bool eof_ = false;
  bool aborted_ = false;
  char buffer_[65536];
};

}  // namespace

namespace detail {

// The program file to start: a name with a directory part as given, otherwise the
// first match in an absolute directory of this process's PATH (not the current
// directory, which CreateProcess would search first).
Result<std::filesystem::path> findProgram(const std::string& program) {
  const std::wstring name = widen(program);
  const std::vector<std::wstring> exts = programExtensions();
  if (name.find_first_of(L"\\/:") != std::wstring::npos) {
    std::wstring found = findExecutable(name, exts);
    if (found.empty()) return execError(program, "file does not exist or is not a program");
    return std::filesystem::path(std::move(found));
  }
  const std::wstring path = environmentVariable(L"PATH");
  std::wstring_view dirs = path;
  while (!dirs.empty()) {
    const std::size_t semi = dirs.find(L';');
    std::wstring_view dir = dirs.substr(0, semi);
    dirs = semi == std::wstring_view::npos ? std::wstring_view() : dirs.substr(semi + 1);
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
    if (dir.empty() || !std::filesystem::path(dir).is_absolute()) continue;
    std::wstring base(dir);
    if (base.back() != L'\\' && base.back() != L'/') base += L'\\';
    base += name;
    std::wstring found = findExecutable(base, exts);
    if (!found.empty()) return std::filesystem::path(std::move(found));
  }
  return execError(program, "executable file not found in PATH");
}


ChildRun runChild(const ContextPtr& ctx, const std::string& program, const std::filesystem::path& file,
                  const std::vector<std::string>& args, const ProcessOptions& options, std::string& output) {
  ChildRun run;
  auto line = buildWindowsCommandLine(narrow(file.native()), args);
  if (line.error()) {
    run.startError = execError(program, line.error().text());
    return run;
  }
  std::wstring commandLine = widen(line.value());

  auto pipe = makeOutputPipe();
  if (pipe.error()) {
    run.startError = execError(program, pipe.error().text());
    return run;
  }
  UniqueHandle nul = openNullDevice();
  if (!nul) {
    run.startError = execError(program, systemErrorText("open NUL", GetLastError()));
    return run;
  }
  UniqueHandle cancelEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  UniqueHandle job = makeKillOnCloseJob();
  if (!cancelEvent || !job) {
    run.startError = execError(program, systemErrorText("create job", GetLastError()));
    return run;
  }

  ChildAttributes attributes({nul.get(), pipe.value().write.get()}, options.systemDllsFirst);
  if (!attributes.get() || attributes.error()) {
    run.startError = execError(program, systemErrorText("attribute list", attributes.error()));
    return run;
  }
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nul.get();
  si.StartupInfo.hStdOutput = pipe.value().write.get();
  si.StartupInfo.hStdError = options.captureStderr ? pipe.value().write.get() : nul.get();
  si.lpAttributeList = attributes.get();
  DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
  if (options.window == ProcessOptions::Window::kHidden) {
    si.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
  } else if (options.window == ProcessOptions::Window::kNone) {
    flags |= CREATE_NO_WINDOW;
  }

  PROCESS_INFORMATION pi{};
  if (!createProcess(file.native(), commandLine, true, flags, si.StartupInfo, pi)) {
    run.startError = execError(program, systemErrorText("create process", GetLastError()));
    return run;
  }
  UniqueHandle process(pi.hProcess);
  UniqueHandle thread(pi.hThread);
  // Into the job before it runs a single instruction, so nothing it starts escapes.
  // Should the job be refused, the child still runs and at least it is killed.
  AssignProcessToJobObject(job.get(), process.get());
  ResumeThread(thread.get());
  thread.reset();
  pipe.value().write.reset();
  nul.reset();

  PipeReader reader(pipe.value().read.get(), output, options.maxOutputBytes);
  HANDLE cancel = cancelEvent.get();
  Context::Callback onDone = ctx->onDone([cancel] { SetEvent(cancel); });

  for (;;) {
    reader.start();
    HANDLE waits[3];
    DWORD count = 0;
    const DWORD readIndex = reader.eof() ? MAXDWORD : count;
    if (!reader.eof()) waits[count++] = reader.event();
    const DWORD exitIndex = count;
    waits[count++] = process.get();
    const DWORD cancelIndex = run.killed ? MAXDWORD : count;
    if (!run.killed) waits[count++] = cancel;

    const DWORD r = WaitForMultipleObjects(count, waits, FALSE, INFINITE);
    const DWORD index = r - WAIT_OBJECT_0;
    if (r == WAIT_FAILED) {
      // Nothing can be watched any more: end the child rather than wait blind.
      run.waitError = Error(systemErrorText("wait", GetLastError()));
      TerminateJobObject(job.get(), 1);
      TerminateProcess(process.get(), 1);
      break;
    } else if (index == readIndex) {
      reader.finish(false);
    } else if (index == exitIndex) {
      break;
    } else if (index == cancelIndex) {
      TerminateJobObject(job.get(), 1);
      TerminateProcess(process.get(), 1);
      run.killed = true;
    }
  }
  WaitForSingleObject(process.get(), INFINITE);
  reader.drain();
  onDone = {};

  if (!run.killed && !run.waitError) {
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    run.exitCode = code;
    // What the child started and left running is its own business (a GUI tool that
    // PowerShell does not wait for); only a cancelled run takes the whole tree down.
    releaseJob(job.get());
  }
  return run;
}

void startChild(const std::string&, const std::filesystem::path& file, const std::vector<std::string>& args) {
  auto line = buildWindowsCommandLine(narrow(file.native()), args);
  if (line.error()) return;
  std::wstring commandLine = widen(line.value());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!createProcess(file.native(), commandLine, false, CREATE_UNICODE_ENVIRONMENT, si, pi)) return;
  // Not waited for: both handles are only let go.
  UniqueHandle thread(pi.hThread);
  UniqueHandle process(pi.hProcess);
}

}  // namespace detail

void endRunningProcesses() {
  // Each running child is in a job object that kills everything in it when its last
  // handle closes, which the agent's exit does: nothing to do beforehand.
}

}  // namespace velto::platform
