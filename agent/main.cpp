// Entry of the agent program: reads the command line, builds the App, serves the
// page and the API on the local address, starts a run at once in scan mode and with
// -once, opens the browser, and shuts down on Ctrl+C or a termination request (or,
// with -once, when the run and its upload are over).
#include <atomic>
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
#include "base/text_format.h"
#include "core/app.h"
#include "core/build_facts.h"
#include "core/command_line.h"
#include "core/unattended_run.h"
#include "embedded/native_gpu_image.h"
#include "platform/browser.h"
#include "platform/code_signature.h"
#include "platform/command_args.h"
#include "platform/console_output.h"
#include "platform/elevation.h"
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
// How often shutdown looks whether the cancelled run has wound down.
constexpr auto kRunEndLook = std::chrono::milliseconds(10);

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

// Every line the agent prints goes through platform::writeOut and writeErr, which a
// console shows whatever its code page.
void printBanner(const std::string& product, const CommandLine& line, bool admin, const std::string& signature) {
  std::string banner = formatText("\n  %s %s\n", product.c_str(), platform::platformName().c_str());
  banner += formatText("  UI:    http://%s/\n", line.addr.c_str());
  banner += formatText("  Admin: %s\n", admin ? "true" : "false");
  // "Signed by <subject>" or "Unsigned build": what Windows says of this very file.
  banner += formatText("  %s\n", signature.c_str());
  if (line.settings.mode == Mode::Benchmark) {
    banner += "  Test-only: this agent never changes Windows settings and never applies repairs.\n";
    if (!admin) banner += "  Standard user: some thermal and SMART sensors may be limited; the benchmark still runs.\n";
  } else if (!admin) {
    banner += "  Note: run as administrator for SMART, temperature and full event-log detail.\n";
  }
  if (line.settings.noUpload) {
    banner += "  Uploads: off (-no-upload). Reports stay on this PC; only the network test reaches the site.\n";
  }
  if (line.settings.once) {
    banner += "  Unattended run (-once): one line per stage, then the agent exits.\n";
  }
  banner += "  Close this window or press Ctrl+C to stop.\n";
  banner += "\n";
  platform::writeOut(banner);
}

// Follows the run of -once on the console until it is over (exit status 0, 1 or 3)
// or Ctrl+C arrives (130).
int followUnattendedRun(App& app, platform::ShutdownSignals& signals) {
  UnattendedRun once(!app.settings().noUpload);
  for (;;) {
    const bool interrupted = signals.waitFor(kOnceLook);
    const App::StateView view = app.stateView();
    const UnattendedRun::Step step = once.next(view.state, view.uploading);
    if (!step.lines.empty()) platform::writeOut(step.lines);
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
    platform::writeOut(versionText(facts()));
    return 0;
  }
  if (!parsed.run) {
    platform::writeErr(parsed.diagnostics);
    return parsed.exitStatus;
  }
  const CommandLine& line = parsed.line;
  Settings settings = line.settings;
  // Read once from the process token: the rights of a process cannot change while it
  // runs, so the banner, every run and the repair channel share this one answer.
  const bool admin = platform::processElevated();
  settings.elevated = [admin] { return admin; };
  settings.build = facts();

  // From here on Ctrl+C and termination requests wait for the shutdown below
  // instead of ending the process in the middle of start-up.
  platform::ShutdownSignals signals;

  auto app = std::make_unique<App>(settings, defaultStageTable(), defaultRemoteServices());
  const std::string product = productName(settings.mode);
  const std::string pageUrl = "http://" + line.addr + "/";

  HttpServerOptions serverOptions;
  serverOptions.logError = [](const std::string& text) {
    platform::writeErr(logPrefix() + text + "\n");
  };
  auto server = std::make_unique<HttpServer>(serverOptions);
  if (server->listen(line.addr)) {
    // Whatever the reason, the likeliest is another copy serving the page already.
    platform::writeErr(product + " is already running at http://" + line.addr + "/\n");
    if (!settings.noOpen) platform::openBrowser(pageUrl);
    return 0;
  }
  // The API admits the build's repair site, whatever -site says; a repair's consent
  // only the page at the address the agent listens on.
  auto routes = std::make_shared<Routes>(*app, siteOrigin(build::kRepairSite), hostName(line.addr),
                                         pageOriginOf(hostName(line.addr), server->port()));
  server->serve(std::move(routes), [](const Error& e) {
    platform::writeErr(logPrefix() + e.text() + "\n");
    exitNow(1);
  });

  // Start-up (the banner, the first run's start, opening the page) runs beside the
  // wait for a shutdown request, so the request is acted on at once, whatever
  // start-up is doing.
  std::atomic<bool> shuttingDown{false};
  std::atomic<bool> startedUp{false};
  std::atomic<int> startStatus{0};
  std::thread startUp([&, agent = app.get()] {
    printBanner(product, line, admin, settings.build.signature);
    if ((settings.mode == Mode::Scan || settings.once) && !shuttingDown) {
      if (const Error e = agent->start()) {
        platform::writeErr("Could not start the " + agent->runNoun() + ": " + e.text() + "\n");
        if (settings.once) startStatus = kOnceFailed;
      }
    }
    if (!settings.noOpen && !shuttingDown) platform::openBrowser(pageUrl);
    startedUp = true;
  });

  int exitStatus = 0;
  bool interrupted = false;
  while (!startedUp && !interrupted) interrupted = signals.waitFor(kOnceLook);
  if (interrupted) {
    if (settings.once) exitStatus = kOnceInterrupted;
  } else {
    exitStatus = startStatus;
    if (settings.once && exitStatus == 0) {
      exitStatus = followUnattendedRun(*app, signals);
    } else if (!settings.once) {
      signals.wait();
    }
  }

  // Every way out starts here. No new connection from now on, before anything else
  // winds down: nothing can start another run or upload through the page while this
  // one ends. Then the run and the repair loop are cancelled, and the event streams
  // end once the run has wound down (its last state, "cancelled", still reaches the
  // open pages) or at the deadline; requests in progress get what is left of it.
  server->stopAccepting();
  shuttingDown = true;  // start-up, if still going, neither starts a run nor opens a page
  const auto stopping = Clock::now();
  const auto deadline = stopping + kShutdownTime;
  app->stop();
  while (app->stateView().state.status == RunStatus::Running && Clock::now() < deadline)
    std::this_thread::sleep_for(kRunEndLook);
  (void)server->shutdown(deadline);
  // A repair that ran still reports to the site: its post does not follow the stop.
  // One still under way at the bound is given up as the App ends, and journaled as
  // not reported, for which it gets a moment.
  const bool repairsSettled = app->waitForRepairs(stopping + kRepairResultWait);

  // The cancelled run gets what is left of the deadline to wind down (a stage
  // removes its temporary files on cancellation); the server goes first because
  // its routes refer to the App, and start-up, which may still be in an elevation
  // check, is waited for before the App goes.
  auto released = std::make_shared<std::promise<void>>();
  std::future<void> done = released->get_future();
  std::thread([server = std::move(server), app = std::move(app), startUp = std::move(startUp), released]() mutable {
    server.reset();
    startUp.join();
    app.reset();
    released->set_value();
  }).detach();
  done.wait_until(repairsSettled ? deadline : Clock::now() + kLastWindDown);
  exitNow(exitStatus);
}
