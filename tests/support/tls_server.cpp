#include "support/tls_server.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "platform/net_probe.h"
#include "support/local_site.h"

#ifdef _WIN32
#include "platform/windows/unique_handle.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

namespace velto::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The host's programs, as this process names them. Under Wine a host program can be
// started, but it gives no process handle to wait on or to end: so every step is a
// shell script that leaves a marker file, and the server writes its process id for
// a later script to end it.
#ifdef _WIN32
constexpr const char* kShell = "Z:\\bin\\sh";
constexpr const char* kOpenssl = "Z:\\usr\\bin\\openssl";

void runScript(const std::string& hostScript) {
  std::string line = std::string(kShell) + " " + hostScript;  // no blanks inside either
  std::wstring cmd(line.begin(), line.end());
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const platform::UniqueHandle nul = platform::ownHandle(CreateFileW(
      L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = si.hStdOutput = si.hStdError = nul.get();
  PROCESS_INFORMATION pi{};
  // Wine now and then loses a child in its loader (ERROR_INTERNAL_ERROR); try again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
      // Not waited for here: the handles are only let go. For a host program Wine
      // gives no process handle, and what it leaves as the thread handle is no handle
      // of this process: closing it could close one that other code holds (the
      // registry's HKEY_LOCAL_MACHINE was seen to go that way).
      if (pi.hProcess) {
        const platform::UniqueHandle thread(pi.hThread), process(pi.hProcess);
      }
      break;
    }
    if (GetLastError() != ERROR_INTERNAL_ERROR) break;
  }
}
#else
constexpr const char* kShell = "/bin/sh";
constexpr const char* kOpenssl = "/usr/bin/openssl";

void runScript(const std::string& hostScript) {
  char* argv[] = {const_cast<char*>(kShell), const_cast<char*>(hostScript.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawn(&pid, kShell, &actions, nullptr, argv, environ) == 0) {
    // The scripts end quickly (the server runs in the background of its script), so
    // reaping them here leaves no zombie.
    int status = 0;
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}
#endif

bool waitForFile(const std::filesystem::path& path, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (!std::filesystem::exists(path)) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

}  // namespace

TlsTestServer::TlsTestServer() {
  if (!std::filesystem::exists(kOpenssl) || !std::filesystem::exists(kShell)) {
    error_ = std::string("the host's openssl and sh are needed (") + kOpenssl + ")";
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
  const std::filesystem::path own(ownDir_);
  std::filesystem::create_directories(own);
  port_ = closedLoopbackPort();

  writeText(own / "leaf.ext",
            "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1\nbasicConstraints=CA:FALSE\n"
            "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  writeText(own / "make.sh",
            "cd " + hostDir_ + " || exit 1\n"
            "trap '[ -f made ] || touch failed' EXIT\n"
            "set -e\n"
            "openssl req -x509" + ec + " -keyout ca.key -out ca.pem -days 2 -subj /CN=velto-test-ca\n"
            "openssl req -x509" + ec + " -keyout other.key -out other.pem -days 2 -subj /CN=velto-other-ca\n"
            "openssl req -new" + ec + " -keyout leaf.key -out leaf.csr -subj /CN=127.0.0.1\n"
            "openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out leaf.pem -days 2"
            " -extfile leaf.ext\n"
            "touch made\n");
  // A whole response with its length: WinHTTP under Wine does not see the end of a
  // body that only the connection's close delimits.
  const std::string body = "velto test page served by openssl s_server\n";
  writeText(own / "page", "HTTP/1.0 200 ok\r\nContent-Type: text/plain\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body);
  // The server ends by itself after two minutes should nothing end it before.
  writeText(own / "serve.sh", "cd " + hostDir_ + " || exit 1\n"
                              "timeout 120 openssl s_server -accept 127.0.0.1:" + std::to_string(port_) +
                                  " -cert leaf.pem -key leaf.key -HTTP -quiet </dev/null >/dev/null 2>&1 &\n"
                                  "echo $! > server.pid\n");
  writeText(own / "stop.sh", "cd " + hostDir_ + " || exit 1\nkill $(cat server.pid)\ntouch stopped\n");

  runScript(hostDir_ + "/make.sh");
  if (!waitForFile(own / "made", 60s) || std::filesystem::exists(own / "failed")) {
    error_ = "openssl could not make the test certificates";
    return;
  }
  runScript(hostDir_ + "/serve.sh");
  if (!waitForFile(own / "server.pid", 15s)) {
    error_ = "openssl s_server did not start";
    return;
  }
  serving_ = true;
  const auto deadline = Clock::now() + 15s;
  while (platform::tcpConnect(nullptr, "127.0.0.1:" + std::to_string(port_), 1s)) {
    if (Clock::now() > deadline) {
      error_ = "openssl s_server did not start listening";
      return;
    }
    std::this_thread::sleep_for(100ms);
  }
}

TlsTestServer::~TlsTestServer() {
  const std::filesystem::path own(ownDir_);
  if (serving_) {
    runScript(hostDir_ + "/stop.sh");
    waitForFile(own / "stopped", 10s);
  }
  if (!ownDir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(own, ec);
  }
}

std::string TlsTestServer::caFile() const { return (std::filesystem::path(ownDir_) / "ca.pem").string(); }
std::string TlsTestServer::otherCaFile() const { return (std::filesystem::path(ownDir_) / "other.pem").string(); }

}  // namespace velto::test
