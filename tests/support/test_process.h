#pragma once
// Test helpers around child processes: environment changes undone at scope end, a
// temporary folder of fake programs put first on PATH, and looking at processes by id.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace velto::test {

/// Sets (or with nullopt removes) an environment variable of this process, and
/// restores the old value when destroyed. Children started meanwhile inherit it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

/// A fresh empty folder under the system's temporary folder, removed when destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  /// The folder as UTF-8 text.
  std::string text() const;
  /// A file name inside the folder, as UTF-8 text.
  std::string file(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

/// A temporary folder of fake programs that stands first on PATH while this lives.
class FakeTools {
 public:
  FakeTools();
  /// Copies a built fake into the folder under `name` ("powershell.exe", "rundll32.exe").
  void add(const std::string& builtFake, const std::string& name);
  /// The usual set: the fake PowerShell as powershell.exe.
  static std::unique_ptr<FakeTools> withPowerShell();
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::optional<ScopedEnv> path_;
};

/// Whether the test program runs with administrator rights, asked another way than
/// the agent asks: shell32's IsUserAnAdmin on Windows, the effective user id 0 elsewhere.
bool runsAsAdministrator();

/// Whether a process with this id is still running (a zombie counts as ended).
bool processRunning(long pid);

/// Kills a process by id; for cleaning up after a test, and only a process the test
/// has just seen running: the id of one that has ended may belong to any other
/// process of the machine by now.
void killProcess(long pid);

/// Waits up to `limit` for the process to end; whether it did. One still running then
/// is killed, so a failing test leaves nothing behind; one that ended is left alone.
bool endedWithin(long pid, std::chrono::milliseconds limit);

/// Polls `done` until it is true or `limit` passes; returns its last answer.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30));

/// The whole file, or nullopt when it cannot be read.
std::optional<std::string> readFile(const std::string& path);

/// The process id stored in a file by the fake's pid directive, or 0.
long readPid(const std::string& path);

}  // namespace velto::test
