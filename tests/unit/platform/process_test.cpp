#include "platform/process.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <future>
#include <sstream>
#include <thread>

#include "fakes/fake_common.h"
#include "support/test_process.h"

namespace velto::platform {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::processRunning;
using test::readPid;

// Runs the fake PowerShell by its full path with a directive script.
ProcessResult runFake(const ContextPtr& ctx, const std::string& script, const ProcessOptions& options = {}) {
  return runProcess(ctx, VELTO_FAKE_POWERSHELL, {"-Command", script}, options);
}

// Runs `fn` on a thread and fails the test if it has not returned within a generous bound.
template <class Fn>
auto bounded(Fn fn) {
  auto future = std::async(std::launch::async, std::move(fn));
  if (future.wait_for(60s) != std::future_status::ready) {
    ADD_FAILURE() << "runProcess did not return";
    std::abort();  // a hung child would hang the whole test binary
  }
  return future.get();
}

TEST(Process, MissingProgramIsAStartError) {
  const ProcessResult r = runProcess(Context::background(), "velto-no-such-program", {});
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.error, Error("exec: \"velto-no-such-program\": executable file not found in PATH"));
  EXPECT_TRUE(r.output.empty());
}

TEST(Process, OutputAndNonZeroExit) {
  const ProcessResult r = runFake(Context::background(), "#fake:say=hello\n#fake:exit=3");
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.killed);
  EXPECT_EQ(r.output, "hello\r\n");
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.error, Error("exit status 3"));

  const ProcessResult ok = runFake(Context::background(), "#fake:say=fine");
  EXPECT_EQ(ok.exitCode, 0);
  EXPECT_FALSE(ok.error);
}

TEST(Process, StandardErrorInterleavesInWriteOrder) {
  const std::string script = "#fake:say=one\n#fake:err=two\n#fake:say=three\n#fake:err=four";
  EXPECT_EQ(runFake(Context::background(), script).output, "one\r\ntwo\r\nthree\r\nfour\r\n");

  ProcessOptions stdoutOnly;
  stdoutOnly.captureStderr = false;
  EXPECT_EQ(runFake(Context::background(), script, stdoutOnly).output, "one\r\nthree\r\n");
}

TEST(Process, ArgumentsArriveExactly) {
  const std::vector<std::string> args = {"",         "plain",         "two words",  "tab\there",     R"(say "hi")",
                                         R"(end\)",  R"(end space\)", R"(a\\"b)",   R"(\\server\s)", R"(")",
                                         "é 日本",   " lead",         "trail ",     R"({"k":"v"})",  "-Command"};
  const ProcessResult r = runProcess(Context::background(), VELTO_ECHO_ARGS, args);
  ASSERT_FALSE(r.error) << r.error.text() << "\n" << r.output;
  std::string expected;
  for (const auto& a : args) expected += fake::escapeArgument(a) + "\n";
  EXPECT_EQ(r.output, expected);
}

TEST(Process, BadArgumentsAreRefusedBeforeStarting) {
  const ProcessResult r = runProcess(Context::background(), VELTO_ECHO_ARGS, {std::string("a\0b", 3)});
  EXPECT_FALSE(r.started);
  EXPECT_TRUE(r.error);
  EXPECT_FALSE(runProcess(Context::background(), "", {}).started);
}

TEST(Process, LargeOutputIsReadWholeOrCapped) {
  const std::string script = "#fake:repeat=1000000,x";
  const ProcessResult whole = runFake(Context::background(), script);
  EXPECT_FALSE(whole.error);
  EXPECT_EQ(whole.output, std::string(1000000, 'x'));

  ProcessOptions capped;
  capped.maxOutputBytes = 1000;
  const ProcessResult part = runFake(Context::background(), script, capped);
  EXPECT_FALSE(part.error);  // the child was not blocked by the cap
  EXPECT_EQ(part.output, std::string(1000, 'x'));
}

TEST(Process, CancellingKillsTheWholeTreePromptly) {
  test::TempDir dir;
  const std::string childPid = dir.file("child.pid");
  const std::string grandchildPid = dir.file("grandchild.pid");
  auto [ctx, cancel] = Context::withCancel(Context::background());
  auto future = std::async(std::launch::async, [&, ctx = ctx] {
    // "started" goes out before the pid files exist, so once the test sees them the
    // output is already in the pipe, however late the runner reads it.
    return runFake(ctx, "#fake:sayraw=started\n#fake:pid=" + childPid + "\n#fake:child=" + grandchildPid +
                            "\n#fake:sleep=forever");
  });
  struct CancelOnExit {
    CancelFn fn;
    ~CancelOnExit() { fn(); }  // an early failure must not leave the run sleeping
  } guard{cancel};
  ASSERT_TRUE(eventually([&] { return readPid(childPid) > 0 && readPid(grandchildPid) > 0; }));
  const long child = readPid(childPid);
  const long grandchild = readPid(grandchildPid);
  EXPECT_TRUE(processRunning(child));
  EXPECT_TRUE(processRunning(grandchild));

  cancel();
  ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
  const ProcessResult r = future.get();
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.killed);
  EXPECT_EQ(r.error, Error(ErrorCode::kCancelled, kContextCanceled));
  EXPECT_EQ(r.output, "started");  // what was written before the kill is kept
  EXPECT_TRUE(test::endedWithin(child, 10s));
  EXPECT_TRUE(test::endedWithin(grandchild, 10s));
}

TEST(Process, DeadlineKillsTheChild) {
  auto [ctx, cancel] = Context::withTimeout(Context::background(), 1s);
  const ProcessResult r = bounded([ctx = ctx] { return runFake(ctx, "#fake:sleep=forever"); });
  EXPECT_TRUE(r.killed);
  EXPECT_EQ(r.error, Error(ErrorCode::kTimedOut, kDeadlineExceeded));
  EXPECT_EQ(r.exitCode, -1);
}

TEST(Process, AlreadyEndedContextStartsNothing) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  cancel();
  const ProcessResult r = bounded([ctx = ctx] { return runFake(ctx, "#fake:sleep=forever"); });
  EXPECT_FALSE(r.started);
  EXPECT_TRUE(r.killed);
  EXPECT_EQ(r.error, Error(ErrorCode::kCancelled, kContextCanceled));
}

TEST(Process, ProcessesLeftRunningDoNotHoldTheCallerBack) {
  // The grandchild keeps the output pipe open; the call returns when the child exits.
  test::TempDir dir;
  const std::string grandchildPid = dir.file("grandchild.pid");
  const ProcessResult r =
      bounded([&] { return runFake(Context::background(), "#fake:child=" + grandchildPid + "\n#fake:say=done"); });
  EXPECT_FALSE(r.error) << r.error.text();
  EXPECT_EQ(r.output, "done\r\n");
  ASSERT_TRUE(eventually([&] { return readPid(grandchildPid) > 0; }));
  const long grandchild = readPid(grandchildPid);
  EXPECT_TRUE(processRunning(grandchild));
  test::killProcess(grandchild);
}

TEST(Process, ConcurrentRunsKeepTheirOwnOutput) {
  std::vector<std::future<ProcessResult>> runs;
  for (int i = 0; i < 6; ++i) {
    runs.push_back(std::async(std::launch::async, [i] {
      return runFake(Context::background(), "#fake:say=run " + std::to_string(i) + "\n#fake:sleep=200");
    }));
  }
  for (int i = 0; i < 6; ++i) EXPECT_EQ(runs[static_cast<std::size_t>(i)].get().output, "run " + std::to_string(i) + "\r\n");
}

TEST(Process, FoundOnPathByName) {
  auto tools = test::FakeTools::withPowerShell();
  const ProcessResult r = runProcess(Context::background(), "powershell.exe", {"-Command", "#fake:say=from path"});
  EXPECT_FALSE(r.error) << r.error.text();
  EXPECT_EQ(r.output, "from path\r\n");
}

#ifndef _WIN32
// A shell that leaves `sleep` running in the background and waits for it: however
// the run is stopped (its context cancelled, its deadline passed, or the agent
// ending every child at exit), the shell and the sleep both end.
TEST(Process, AStoppedRunTakesTheShellsSleepWithIt) {
  struct Case {
    const char* name;
    bool deadline;  // a context with a 2 s deadline; otherwise a cancellable one
    bool atExit;    // ended by endRunningProcesses, not through the context
    Error error;
  };
  const std::vector<Case> cases = {
      {"cancel", false, false, Error(ErrorCode::kCancelled, kContextCanceled)},
      {"deadline", true, false, Error(ErrorCode::kTimedOut, kDeadlineExceeded)},
      {"agent exit", false, true, Error("signal: killed")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string pids = dir.file("pids");
    auto [ctx, cancel] = c.deadline ? Context::withTimeout(Context::background(), 2s)
                                    : Context::withCancel(Context::background());
    // "$$" is the shell, "$!" the sleep it started.
    const std::string script = "sleep 300 & echo \"$$ $!\" > '" + pids + "'; wait";
    auto run = std::async(std::launch::async,
                          [ctx = ctx, script] { return runProcess(ctx, "/bin/sh", {"-c", script}); });
    struct CancelOnExit {
      CancelFn fn;
      ~CancelOnExit() { fn(); }  // an early failure must not leave the run sleeping (before `run` joins it)
    } guard{cancel};
    long shell = 0, sleeper = 0;
    ASSERT_TRUE(eventually([&] {
      std::istringstream in(test::readFile(pids).value_or(""));
      return static_cast<bool>(in >> shell >> sleeper) && shell > 0 && sleeper > 0;
    }));
    EXPECT_TRUE(processRunning(shell));
    EXPECT_TRUE(processRunning(sleeper));

    if (c.atExit) endRunningProcesses();
    if (!c.deadline && !c.atExit) cancel();
    ASSERT_EQ(run.wait_for(20s), std::future_status::ready);
    const ProcessResult r = run.get();
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_EQ(r.error, c.error);
    EXPECT_TRUE(test::endedWithin(shell, 10s)) << "the shell outlived its run";
    EXPECT_TRUE(test::endedWithin(sleeper, 10s)) << "the sleep outlived its run";
  }
}

TEST(Process, AProgramBusyForAMomentStillStarts) {
  // A freshly written program stays busy while any child forked meanwhile holds a copy
  // of its write descriptor; here the test holds one itself for a moment.
  test::TempDir dir;
  const auto copy = dir.path() / "echo_args";
  std::filesystem::copy_file(VELTO_ECHO_ARGS, copy);
  const int writer = ::open(copy.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  auto run = std::async(std::launch::async, [&] { return runProcess(Context::background(), copy.string(), {"x"}); });
  std::this_thread::sleep_for(50ms);
  ::close(writer);
  const ProcessResult r = run.get();
  EXPECT_FALSE(r.error) << r.error.text();
  EXPECT_TRUE(r.started);
}
#endif

}  // namespace
}  // namespace velto::platform
