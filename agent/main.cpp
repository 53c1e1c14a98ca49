// Entry of the agent program: reads the command line, builds the App, serves the
// page and the API on the local address, starts a run at once in scan mode and with
// -once, opens the browser, and shuts down on Ctrl+C or a termination request (or,
// with -once, when the run and its upload are over).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "api/routes.h"
#include "base/build_config.h"
#include "base/site_url.h"
#include "core/app.h"
#include "core/build_facts.h"
#include "core/command_line.h"
#include "core/unattended_run.h"
#include "embedded/native_gpu_image.h"
#include "platform/browser.h"
#include "platform/code_signature.h"
#include "platform/command_args.h"
#include "platform/local_time.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/system_info.h"
#include "probes/powershell.h"
#include "remote/remote_services.h"
#include "server/http_server.h"
#include "server/origin_policy.h"
#include "stages/stage_table.h"

namespace {

using namespace velto;
using Clock = std::chrono::steady_clock;

constexpr auto kShutdownTime = std::chrono::seconds(5);
// How long shutdown waits, from its start, for a repair under way to end and its
// result to reach the site; and the time the App then has to wind down when one is
// given up, so that its journal still says "not reported".
constexpr auto kRepairResultWait = std::chrono::seconds(10);
constexpr auto kLastWindDown = std::chrono::seconds(1);
// How often an unattended run looks at the state for stages that finished.
constexpr auto kOnceLook = std::chrono::milliseconds(200);

// "2026/03/01 10:15:02 ": the local date and time in front of a logged error.
std::string logPrefix() {
  const platform::LocalTime t = platform::localTime(std::time(nullptr));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return buf;
}

// Ends the process without running destructors: threads that are still winding
// down (an upload, a probe) are not waited for. Child processes still running are
// killed with everything they started, so no probe outlives the agent.
[[noreturn]] void exitNow(int status) {
  platform::endRunningProcesses();
  std::fflush(nullptr);
  std::_Exit(status);
}

void printBanner(const std::string& product, const CommandLine& line, bool admin, const std::string& signature) {
  std::printf("\n  %s %s\n", product.c_str(), platform::platformName().c_str());
  std::printf("  UI:    http://%s/\n", line.addr.c_str());
  std::printf("  Admin: %s\n", admin ? "true" : "false");
  // "Signed by <subject>" or "Unsigned build": what Windows says of this very file.
  std::printf("  %s\n", signature.c_str());
  if (line.settings.mode == Mode::Benchmark) {
    std::printf("  Test-only: this agent never changes Windows settings and never applies repairs.\n");
    if (!admin) std::printf("  Standard user: some thermal and SMART sensors may be limited; the benchmark still runs.\n");
  } else if (!admin) {
    std::printf("  Note: run as administrator for SMART, temperature and full event-log detail.\n");
  }
  if (line.settings.noUpload) {
    std::printf("  Uploads: off (-no-upload). Reports stay on this PC; only the network test reaches the site.\n");
  }
  if (line.settings.once) {
    std::printf("  Unattended run (-once): one line per stage, then the agent exits.\n");
  }
  std::printf("  Close this window or press Ctrl+C to stop.\n");
  std::printf("\n");
  std::fflush(stdout);
}

// Follows the run of -once on the console until it is over (exit status 0, 1 or 3)
// or Ctrl+C arrives (130).
int followUnattendedRun(App& app, platform::ShutdownSignals& signals) {
  UnattendedRun once(!app.settings().noUpload);
  for (;;) {
    const bool interrupted = signals.waitFor(kOnceLook);
    const App::StateView view = app.stateView();
    const UnattendedRun::Step step = once.next(view.state, view.uploading);
    std::fputs(step.lines.c_str(), stdout);
    std::fflush(stdout);
    if (interrupted) return kOnceInterrupted;
    if (step.exitStatus) return *step.exitStatus;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const ParsedCommandLine parsed = parseCommandLine(platform::commandArguments(argc, argv));
  // Read once: the version line, the banner, the State and every report tell the same.
  const auto facts = [] { return thisBuild(nativeGPUImage(), platform::signatureText(platform::ownCodeSignature())); };
  if (parsed.showVersion) {
    std::fputs(versionText(facts()).c_str(), stdout);
    std::fflush(stdout);
    return 0;
  }
  if (!parsed.run) {
    std::fputs(parsed.diagnostics.c_str(), stderr);
    return parsed.exitStatus;
  }
  const CommandLine& line = parsed.line;
  Settings settings = line.settings;
  settings.elevated = [] { return isAdmin(ProbeLimits{}); };
  settings.build = facts();

  // From here on Ctrl+C and termination requests wait for the shutdown below
  // instead of ending the process in the middle of start-up.
  platform::ShutdownSignals signals;

  auto app = std::make_unique<App>(settings, defaultStageTable(), defaultRemoteServices());
  const std::string product = productName(settings.mode);
  const std::string pageUrl = "http://" + line.addr + "/";

  HttpServerOptions serverOptions;
  serverOptions.logError = [](const std::string& text) {
    std::fprintf(stderr, "%s%s\n", logPrefix().c_str(), text.c_str());
  };
  auto server = std::make_unique<HttpServer>(serverOptions);
  if (server->listen(line.addr)) {
    // Whatever the reason, the likeliest is another copy serving the page already.
    std::fprintf(stderr, "%s is already running at http://%s/\n", product.c_str(), line.addr.c_str());
    if (!settings.noOpen) platform::openBrowser(pageUrl);
    return 0;
  }
  // The API admits the build's repair site, whatever -site says.
  auto routes = std::make_shared<Routes>(*app, siteOrigin(build::kRepairSite), hostName(line.addr));
  server->serve(std::move(routes), [](const Error& e) {
    std::fprintf(stderr, "%s%s\n", logPrefix().c_str(), e.text().c_str());
    exitNow(1);
  });

  printBanner(product, line, isAdmin(ProbeLimits{}), settings.build.signature);

  int exitStatus = 0;
  if (settings.mode == Mode::Scan || settings.once) {
    if (const Error e = app->start()) {
      std::fprintf(stderr, "Could not start the %s: %s\n", app->runNoun().c_str(), e.text().c_str());
      std::fflush(stderr);
      if (settings.once) exitStatus = kOnceFailed;
    }
  }
  if (!settings.noOpen) platform::openBrowser(pageUrl);

  if (settings.once && exitStatus == 0) {
    exitStatus = followUnattendedRun(*app, signals);
  } else if (!settings.once) {
    signals.wait();
  }

  // No new connection from here on, before anything else winds down: nothing can
  // start another run or upload through the page while this one ends.
  server->stopAccepting();
  const auto stopping = Clock::now();
  const auto deadline = stopping + kShutdownTime;
  app->stop();
  (void)server->shutdown(deadline);
  // A repair that ran still reports to the site: its post does not follow the stop.
  // One still under way at the bound is given up as the App ends, and journaled as
  // not reported, for which it gets a moment.
  const bool repairsSettled = app->waitForRepairs(stopping + kRepairResultWait);

  // The cancelled run gets what is left of the deadline to wind down (a stage
  // removes its temporary files on cancellation); the server goes first because
  // its routes refer to the App.
  auto released = std::make_shared<std::promise<void>>();
  std::future<void> done = released->get_future();
  std::thread([server = std::move(server), app = std::move(app), released]() mutable {
    server.reset();
    app.reset();
    released->set_value();
  }).detach();
  done.wait_until(repairsSettled ? deadline : Clock::now() + kLastWindDown);
  exitNow(exitStatus);
}
