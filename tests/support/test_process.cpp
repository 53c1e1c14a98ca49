#include "support/test_process.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#ifdef _WIN32
#include "platform/windows/unique_handle.h"
#include <shlobj.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace velto::test {
namespace {

void setEnv(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // _putenv_s keeps the C run time's copy and the process environment (which
  // children inherit) in step; an empty value removes the variable.
  _putenv_s(name.c_str(), value ? value->c_str() : "");
  if (value && value->empty()) SetEnvironmentVariableA(name.c_str(), "");
#else
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
#endif
}

std::string utf8(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  setEnv(name_, value);
}

ScopedEnv::~ScopedEnv() { setEnv(name_, old_); }

TempDir::TempDir() {
  std::random_device rd;
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    path_ = base / ("velto-test-" + std::to_string(rd()) + std::to_string(rd()));
    if (std::filesystem::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::text() const { return utf8(path_); }

std::string TempDir::file(const std::string& name) const { return utf8(path_ / name); }

FakeTools::FakeTools() {
#ifdef _WIN32
  const char sep = ';';
#else
  const char sep = ':';
#endif
  const char* old = std::getenv("PATH");
  path_.emplace("PATH", utf8(dir_.path()) + (old && *old ? sep + std::string(old) : ""));
}

void FakeTools::add(const std::string& builtFake, const std::string& name) {
  const auto target = dir_.path() / name;
  std::filesystem::copy_file(builtFake, target, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(target, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
}

std::unique_ptr<FakeTools> FakeTools::withPowerShell() {
  auto tools = std::make_unique<FakeTools>();
  tools->add(VELTO_FAKE_POWERSHELL, "powershell.exe");
  return tools;
}

bool runsAsAdministrator() {
#ifdef _WIN32
  return IsUserAnAdmin() != FALSE;
#else
  return geteuid() == 0;
#endif
}

bool processRunning(long pid) {
  if (pid <= 0) return false;
#ifdef _WIN32
  const platform::UniqueHandle h(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  if (!h) return false;
  return WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT;
#else
  if (kill(static_cast<pid_t>(pid), 0) != 0) return false;
  // A killed process whose parent has not reaped it yet is a zombie: state Z.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || (line[close + 2] != 'Z' && line[close + 2] != 'X');
#endif
}

bool endedWithin(long pid, std::chrono::milliseconds limit) {
  if (eventually([&] { return !processRunning(pid); }, limit)) return true;
  killProcess(pid);
  return false;
}

void killProcess(long pid) {
  if (pid <= 0) return;
#ifdef _WIN32
  if (const platform::UniqueHandle h{OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))}) {
    TerminateProcess(h.get(), 1);
  }
#else
  kill(static_cast<pid_t>(pid), SIGKILL);
#endif
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

long readPid(const std::string& path) {
  const auto text = readFile(path);
  return text ? std::atol(text->c_str()) : 0;
}

}  // namespace velto::test
