#include "support/tls_server.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "platform/net_probe.h"
#include "support/local_site.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace velto::test {
namespace {

using namespace std::chrono_literals;

#ifdef _WIN32
constexpr const char* kOpenssl = "Z:\\usr\\bin\\openssl";
constexpr const char* kTimeout = "Z:\\usr\\bin\\timeout";

std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }  // ASCII only here

// Starts a host program through Wine; returns the process handle or 0.
long long startHost(const std::vector<std::string>& args, bool wait) {
  std::string line;
  for (const auto& a : args) line += (line.empty() ? "" : " ") + a;  // no blanks inside arguments
  std::wstring cmd = wide(line);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = si.hStdOutput = si.hStdError = nul;
  PROCESS_INFORMATION pi{};
  const BOOL ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  CloseHandle(nul);
  if (!ok) return 0;
  CloseHandle(pi.hThread);
  if (!wait) return reinterpret_cast<long long>(pi.hProcess);
  WaitForSingleObject(pi.hProcess, 60'000);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  return code == 0 ? 1 : 0;
}

void stopHost(long long handle) {
  const auto h = reinterpret_cast<HANDLE>(handle);
  TerminateProcess(h, 1);
  WaitForSingleObject(h, 5000);
  CloseHandle(h);
}
#else
constexpr const char* kOpenssl = "/usr/bin/openssl";
constexpr const char* kTimeout = "/usr/bin/timeout";

long long startHost(const std::vector<std::string>& args, bool wait) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return 0;
  if (!wait) return pid;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
}

void stopHost(long long pid) {
  kill(static_cast<pid_t>(pid), SIGTERM);
  int status = 0;
  waitpid(static_cast<pid_t>(pid), &status, 0);
}
#endif

}  // namespace

TlsTestServer::TlsTestServer() {
  if (!std::filesystem::exists(kOpenssl) || !std::filesystem::exists(kTimeout)) {
    error_ = std::string("the host's openssl and timeout programs are needed (") + kOpenssl + ")";
    return;
  }
  std::random_device rd;
  const std::string name = "velto-tls-" + std::to_string(rd()) + std::to_string(rd());
  hostDir_ = "/tmp/" + name;
#ifdef _WIN32
  ownDir_ = "Z:\\tmp\\" + name;
#else
  ownDir_ = hostDir_;
#endif
  std::filesystem::create_directories(ownDir_);
  {
    std::ofstream ext(std::filesystem::path(ownDir_) / "leaf.ext");
    ext << "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1\nbasicConstraints=CA:FALSE\n"
           "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n";
  }
  const std::string d = hostDir_ + "/";
  const std::vector<std::vector<std::string>> steps = {
      {kOpenssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       d + "ca.key", "-out", d + "ca.pem", "-days", "2", "-subj", "/CN=velto-test-ca"},
      {kOpenssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       d + "other.key", "-out", d + "other.pem", "-days", "2", "-subj", "/CN=velto-other-ca"},
      {kOpenssl, "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       d + "leaf.key", "-out", d + "leaf.csr", "-subj", "/CN=127.0.0.1"},
      {kOpenssl, "x509", "-req", "-in", d + "leaf.csr", "-CA", d + "ca.pem", "-CAkey", d + "ca.key",
       "-CAcreateserial", "-out", d + "leaf.pem", "-days", "2", "-extfile", d + "leaf.ext"},
  };
  for (const auto& step : steps) {
    if (!startHost(step, true)) {
      error_ = "openssl " + step[1] + " failed";
      return;
    }
  }
  port_ = closedLoopbackPort();
  // The server ends by itself after two minutes should this process die first.
  server_ = startHost({kTimeout, "120", kOpenssl, "s_server", "-accept", "127.0.0.1:" + std::to_string(port_),
                       "-cert", d + "leaf.pem", "-key", d + "leaf.key", "-www", "-quiet"},
                      false);
  if (!server_) {
    error_ = "openssl s_server did not start";
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (platform::tcpConnect(nullptr, "127.0.0.1:" + std::to_string(port_), 1s)) {
    if (std::chrono::steady_clock::now() > deadline) {
      error_ = "openssl s_server did not start listening";
      return;
    }
    std::this_thread::sleep_for(100ms);
  }
}

TlsTestServer::~TlsTestServer() {
  if (server_) stopHost(server_);
  if (!ownDir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(ownDir_, ec);
  }
}

std::string TlsTestServer::caFile() const { return (std::filesystem::path(ownDir_) / "ca.pem").string(); }
std::string TlsTestServer::otherCaFile() const { return (std::filesystem::path(ownDir_) / "other.pem").string(); }

}  // namespace velto::test
