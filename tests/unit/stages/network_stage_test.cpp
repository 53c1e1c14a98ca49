// The network stage: its pure judging from made-up figures, and whole runs against
// the site stand-in on loopback (normal, site forms, failed and short transfers, no
// latency, cancellation). Every address is on loopback and checked to be.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "stages/stage_network.h"
#include "stages/stage_table.h"
#include "support/app_fixture.h"
#include "support/local_site.h"
#include "support/loopback_settings.h"
#include "support/outcome_lookup.h"

namespace velto {
namespace {

using test::valueOf;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// --- Judging ---------------------------------------------------------------------

TEST(NetworkJudge, ProbeTimesAreTruncatedToWholeMilliseconds) {
  EXPECT_EQ(wholeMilliseconds(400us), 0);
  EXPECT_EQ(wholeMilliseconds(999'999ns), 0);
  EXPECT_EQ(wholeMilliseconds(1ms), 1);
  EXPECT_EQ(wholeMilliseconds(120'900us), 120);
  EXPECT_EQ(meanLatency({}), 0);
  EXPECT_EQ(meanLatency({0, 0, 0, 0, 0}), 0);
  EXPECT_DOUBLE_EQ(meanLatency({120, 121}), 120.5);
}

TEST(NetworkJudge, RatesAreMegabitsPerSecond) {
  EXPECT_DOUBLE_EQ(megabitsPerSecond(10'000'000, 1), 80);
  EXPECT_DOUBLE_EQ(megabitsPerSecond(5 * 1024 * 1024, 2), 20.97152);
  EXPECT_TRUE(std::isfinite(megabitsPerSecond(1000, 0)));
}

struct JudgeCase {
  const char* name;
  double down, up, latency;
  std::int64_t score;
  std::vector<std::string> findings;  // titles, in order
};

TEST(NetworkJudge, ScoresAndFindings) {
  const std::string low = "Download throughput is low";
  const std::string slow = "Network latency is high";
  const std::string none = "Internet throughput could not be measured";
  const std::vector<JudgeCase> cases = {
      {"full shares", 100, 20, 40, 100, {}},
      {"well above the references", 940.5, 410, 3, 100, {}},
      {"no latency measured earns the full latency share", 100, 20, 0, 100, {}},
      {"everything failed, latency 0", 0, 0, 0, 15, {none}},
      {"only latency", 0, 0, 80, 7, {none}},
      {"halves truncate term by term", 50, 10, 80, 27 + 15 + 7, {}},
      {"just under 20 Mbps down rounds to 20 percent", 19.9, 20, 10, 11 + 30 + 15, {low}},
      {"20 Mbps down is not low", 20, 0, 10, 11 + 0 + 15, {}},
      {"upload alone is a measurement", 0, 5, 10, 0 + 7 + 15, {}},
      {"120 ms exactly raises nothing", 100, 20, 120, 55 + 30 + 4, {}},
      {"120.2 ms is high", 100, 20, 120.2, 55 + 30 + 4, {slow}},
      {"all three findings in order", 5, 0, 300, 2 + 0 + 1, {low, slow}},
      {"download failed, latency high", 0, 0, 500, 1, {slow, none}},
  };
  for (const JudgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkMeasurement m;
    m.downloadMbps = c.down;
    m.uploadMbps = c.up;
    m.latencyMs = c.latency;
    m.dns = "ok";
    m.latencyHost = "1.1.1.1";
    const StageOutcome o = judgeNetwork(m);
    EXPECT_EQ(o.status, StageStatus::Done);
    EXPECT_EQ(o.score, c.score);
    ASSERT_TRUE(o.findings);
    std::vector<std::string> titles;
    for (const Finding& f : *o.findings) titles.push_back(f.title);
    EXPECT_EQ(titles, c.findings);
  }
}

TEST(NetworkJudge, TextsMetricsAndSummary) {
  NetworkMeasurement m;
  m.downloadMbps = 12.345;
  m.uploadMbps = 3.05;
  m.latencyMs = 120.6;
  m.dns = "lookup example.invalid: no such host";
  m.latencyHost = "1.1.1.1";
  m.adapters = {{"Ethernet", "Intel(R) Ethernet", "Up", "1 Gbps", "00-11", "802.3"},
                {"Wi-Fi", "Wireless", "Disconnected", "0 bps", "", ""}};
  const StageOutcome o = judgeNetwork(m);
  EXPECT_EQ(o.summary, "12.3 Mbps down \u00B7 3.0 Mbps up \u00B7 121 ms latency");
  const std::vector<Metric> want = {
      {"Download", "12.3", "Mbps", "", "network.download"},
      {"Upload", "3.0", "Mbps", "", "network.upload"},
      {"Latency", "121", "ms", "", "network.latency"},
      {"DNS", "lookup example.invalid: no such host", "", ""},
      {"Adapter", "Ethernet \u00B7 Up \u00B7 1 Gbps", "", ""},
      {"Adapter", "Wi-Fi \u00B7 Disconnected \u00B7 0 bps", "", ""},
  };
  EXPECT_EQ(*o.metrics, want);
  ASSERT_EQ(o.findings->size(), 2u);
  EXPECT_EQ((*o.findings)[0],
            (Finding{"warn", "Download throughput is low",
                     "The 10 MB test averaged 12.3 Mbps. Wi-Fi signal, the router or the ISP may be the limit.",
                     "Test on Ethernet or next to the router; check for background downloads."}));
  EXPECT_EQ((*o.findings)[1], (Finding{"warn", "Network latency is high", "TCP latency to 1.1.1.1 averaged 121 ms.",
                                       "Check Wi-Fi signal and router load; prefer Ethernet for calls and gaming."}));

  NetworkMeasurement failed;
  failed.dns = "ok";
  const StageOutcome f = judgeNetwork(failed);
  EXPECT_EQ(f.summary, "0.0 Mbps down \u00B7 0.0 Mbps up \u00B7 0 ms latency");
  ASSERT_EQ(f.findings->size(), 1u);
  EXPECT_EQ((*f.findings)[0], (Finding{"warn", "Internet throughput could not be measured",
                                       "The speed endpoint did not respond. The local adapter was still enumerated.",
                                       "Check the internet connection and retry."}));
}

// --- Whole runs against the stand-in -----------------------------------------------

#if defined(__SANITIZE_ADDRESS__)
#define VELTO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELTO_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(__linux__) && !defined(VELTO_ADDRESS_SANITIZER)
// A figure of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when it cannot be read.
long statusKib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}
#endif

// The growth of this process's peak resident memory while `work` runs, in KiB; -1
// where it cannot be measured: only Linux resets its peak (through clear_refs), and
// under AddressSanitizer freed blocks stay resident in its quarantine, so the peak
// says nothing about what the code keeps.
template <class Fn>
long peakGrowthKib(Fn work) {
#if defined(__linux__) && !defined(VELTO_ADDRESS_SANITIZER)
  {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";  // sets VmHWM back to the current VmRSS
    reset.flush();
    if (!reset) {
      work();
      return -1;
    }
  }
  const long before = statusKib("VmRSS");
  work();
  const long peak = statusKib("VmHWM");
  return before < 0 || peak < 0 ? -1 : peak - before;
#else
  work();
  return -1;
#endif
}

bool hasFinding(const StageOutcome& o, const std::string& title) {
  for (const Finding& f : *o.findings) {
    if (f.title == title) return true;
  }
  return false;
}

std::vector<std::string> runMessages(App& app) {
  std::vector<std::string> out;
  const JsonValue state = test::stateOf(app);
  if (state["log"].is_array()) {
    for (const auto& row : state["log"]) out.push_back(jsonText(row["message"]));
  }
  return out;
}

class NetworkStage : public ::testing::Test {
 protected:
  /// Settings for `mode` with the mode's site at `siteUrl`, the other site and the
  /// latency target as given (loopback always).
  Settings settings(const std::string& siteUrl, const std::string& latencyTarget, Mode mode = Mode::Benchmark) {
    Settings s = test::loopbackSettings(mode);
    const std::string closed = "http://127.0.0.1:" + std::to_string(test::closedLoopbackPort());
    s.site = mode == Mode::Scan ? siteUrl : closed;
    s.benchmarkSite = mode == Mode::Scan ? closed : siteUrl;
    s.latencyTarget = latencyTarget;
    return s;
  }

  /// Runs the stage on a fresh App; the settings must be loopback-only.
  StageOutcome run(const Settings& s, const ContextPtr& ctx = Context::background()) {
    EXPECT_TRUE(test::onLoopbackOnly(s));
    if (!test::onLoopbackOnly(s)) return {};
    app_ = std::make_unique<App>(s, defaultStageTable());
    Result<StageOutcome> r = stageNetwork(test::StageOnApp(*app_, "network"), ctx);
    EXPECT_FALSE(r.error()) << r.error().text();
    EXPECT_EQ(r.value().status, StageStatus::Done);
    return r.value();
  }

  std::unique_ptr<App> app_;
};

TEST_F(NetworkStage, MeasuresAgainstTheBenchmarkSiteInBenchmarkMode) {
  test::LocalSite site;
  const StageOutcome o = run(settings(site.url(), site.address()));

  EXPECT_GT(std::stod(valueOf(o, "Download")), 0);
  EXPECT_GT(std::stod(valueOf(o, "Upload")), 0);
  // Loopback connects take well under a millisecond natively, a few under Wine.
  EXPECT_LT(std::stod(valueOf(o, "Latency")), 250);
  // The messages name the site's host with its port; the lookup takes the host name
  // alone, which resolves.
  EXPECT_EQ(valueOf(o, "DNS"), "ok");
  EXPECT_FALSE(hasFinding(o, "Internet throughput could not be measured"));
  EXPECT_FALSE(hasFinding(o, "Network latency is high"));
  EXPECT_EQ(o.score, judgeNetwork({{}, 0, std::stod(valueOf(o, "Download")), std::stod(valueOf(o, "Upload")), "", ""}).score);

  const auto downloads = site.requestsFor("GET /api/speed");
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].path, "/api/speed");
  EXPECT_EQ(downloads[0].query, "bytes=10000000");
  EXPECT_EQ(downloads[0].status, 200);
  const auto uploads = site.requestsFor("POST /api/speed");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].contentType, "application/octet-stream");
  EXPECT_EQ(uploads[0].bodyBytes, kUploadBytes);

  const std::vector<std::string> log = runMessages(*app_);
  const std::vector<std::string> want = {"Found 0 adapters; measuring gateway latency",
                                         "Downloading a real 10 MB payload from " + site.address(),
                                         "Uploading a 5 MB payload", "Checking DNS and adapter link state"};
  EXPECT_EQ(log, want);
  const std::vector<Sample> samples = app_->samplesSnapshot();
  ASSERT_EQ(samples.size(), 2u);
  for (const Sample& s : samples) {
    EXPECT_EQ(s.label, "network");
    ASSERT_TRUE(s.net);
    EXPECT_GT(*s.net, 0);
    // What the stage does not measure has no value, rather than a 0 the chart would draw.
    EXPECT_FALSE(s.cpu);
    EXPECT_FALSE(s.temp);
    EXPECT_FALSE(s.disk);
    EXPECT_EQ(s.gpu, 0);
  }
  EXPECT_NEAR(*samples[0].net, std::stod(valueOf(o, "Download")), 0.05) << "the metric prints the sample's rate";
}

TEST_F(NetworkStage, UsesTheRepairSiteInScanMode) {
  test::LocalSite site;
  const StageOutcome o = run(settings(site.url(), site.address(), Mode::Scan));
  EXPECT_GT(std::stod(valueOf(o, "Download")), 0);
  EXPECT_GT(std::stod(valueOf(o, "Upload")), 0);
  EXPECT_EQ(site.requestsFor("GET /api/speed").size(), 1u);
}

TEST_F(NetworkStage, TrailingSlashesGiveTheSameEndpoints) {
  test::LocalSite site;
  const StageOutcome o = run(settings(site.url() + "///", site.address()));
  EXPECT_GT(std::stod(valueOf(o, "Download")), 0);
  EXPECT_GT(std::stod(valueOf(o, "Upload")), 0);
  const auto downloads = site.requestsFor("GET /api/speed");
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].path, "/api/speed");
  ASSERT_EQ(site.requestsFor("POST /api/speed").size(), 1u);
  EXPECT_EQ(site.requestsFor("POST /api/speed")[0].path, "/api/speed");
}

TEST_F(NetworkStage, ASiteWithAPathKeepsItInTheEndpointsOnly) {
  test::LocalSite site("/speed/site");
  ASSERT_EQ(site.url(), "http://" + site.address() + "/speed/site");
  const StageOutcome o = run(settings(site.url() + "/", site.address()));
  EXPECT_GT(std::stod(valueOf(o, "Download")), 0);
  EXPECT_GT(std::stod(valueOf(o, "Upload")), 0);
  ASSERT_EQ(site.requestsFor("GET /api/speed").size(), 1u);
  EXPECT_EQ(site.requestsFor("GET /api/speed")[0].path, "/speed/site/api/speed");
  ASSERT_EQ(site.requestsFor("POST /api/speed").size(), 1u);
  EXPECT_EQ(site.requestsFor("POST /api/speed")[0].path, "/speed/site/api/speed");
  // The message names the host (with its port), the lookup the host name alone.
  EXPECT_EQ(runMessages(*app_)[1], "Downloading a real 10 MB payload from " + site.address());
  EXPECT_EQ(valueOf(o, "DNS"), "ok");
}

TEST_F(NetworkStage, AHostWithoutAPortIsLookedUpAsItIs) {
  // Nothing has to listen on port 80: both transfers fail, but the lookup of the
  // bare address succeeds.
  const std::string latency = "127.0.0.1:" + std::to_string(test::closedLoopbackPort());
  const StageOutcome o = run(settings("http://127.0.0.1/", latency));
  EXPECT_EQ(valueOf(o, "DNS"), "ok");
  EXPECT_EQ(runMessages(*app_)[1], "Downloading a real 10 MB payload from 127.0.0.1");
}

TEST_F(NetworkStage, ADownloadAnswered204FailsAndAnUploadAnswered204Succeeds) {
  test::LocalSite site;
  site.fault("GET /api/speed", R"({"status": 204})");
  site.fault("POST /api/speed", R"({"status": 204})");
  const StageOutcome o = run(settings(site.url(), site.address()));
  EXPECT_EQ(valueOf(o, "Download"), "0.0");
  EXPECT_GT(std::stod(valueOf(o, "Upload")), 0);
  EXPECT_FALSE(hasFinding(o, "Internet throughput could not be measured"));
  EXPECT_FALSE(hasFinding(o, "Download throughput is low")) << "a failed download raises no throughput finding";
  ASSERT_EQ(site.requestsFor("POST /api/speed").size(), 1u);
  EXPECT_EQ(site.requestsFor("POST /api/speed")[0].bodyBytes, kUploadBytes) << "the body was sent whole";
  ASSERT_EQ(app_->samplesSnapshot().size(), 1u) << "only the upload adds a sample";
}

TEST_F(NetworkStage, AShortDownloadIsRatedOnTheBytesReceived) {
  test::LocalSite site;
  site.fault("GET /api/speed", R"({"bodyBytes": 1000000})");
  const TransferOutcome t = downloadTest(Context::background(), site.url() + kSpeedDownloadPath);
  EXPECT_FALSE(t.error) << t.error.text();
  EXPECT_EQ(t.bytes, 1'000'000u);
  EXPECT_GT(t.seconds, 0);

  const StageOutcome o = run(settings(site.url(), site.address()));
  EXPECT_GT(std::stod(valueOf(o, "Download")), 0);
}

// A long download and a long reply to the upload are counted as they arrive and
// not kept: the agent's memory stays flat however much the site sends.
TEST_F(NetworkStage, LongBodiesAreCountedNotKept) {
  constexpr std::uint64_t kLong = 400'000'000;
  test::LocalSite site;
  site.fault("GET /api/speed", R"({"bodyBytes": 400000000})");
  site.fault("POST /api/speed", R"({"bodyBytes": 400000000})");
  TransferOutcome down, up;
  const long growth = peakGrowthKib([&] {
    down = downloadTest(Context::background(), site.url() + kSpeedDownloadPath);
    up = uploadTest(Context::background(), site.url() + kSpeedUploadPath, 1000);
  });
  ASSERT_FALSE(down.error) << down.error.text();
  EXPECT_EQ(down.bytes, kLong);
  ASSERT_FALSE(up.error) << up.error.text();
  EXPECT_EQ(up.bytes, kLong) << "the reply was drained to its end";
  if (growth >= 0) {
    EXPECT_LT(growth, 32 * 1024) << "peak resident memory grew by " << growth << " KiB";
  }
}

// A site that never stops sending: the download ends at the transfer limit with
// what arrived counted, the stage goes on, and memory stays flat.
TEST_F(NetworkStage, AnEndlessDownloadEndsAtTheTransferLimit) {
  test::LocalSite site;
  site.fault("GET /api/speed", R"({"bodyBytes": 1099511627776})");  // 1 TiB
  TransferOutcome down;
  StageOutcome o;
  const long growth = peakGrowthKib([&] {
    down = downloadTest(Context::background(), site.url() + kSpeedDownloadPath, 2s);
    Settings s = settings(site.url(), site.address());
    s.tuning.network.transferLimit = 2s;
    o = run(s);
  });
  ASSERT_TRUE(down.error);
  EXPECT_NE(down.error.text().find("timed out after 2s"), std::string::npos) << down.error.text();
  EXPECT_GT(down.bytes, 10'000'000u) << "more than asked for had arrived and been counted";
  EXPECT_EQ(valueOf(o, "Download"), "0.0") << "a download that did not end is no measurement";
  EXPECT_GT(std::stod(valueOf(o, "Upload")), 0);
  if (growth >= 0) {
    EXPECT_LT(growth, 32 * 1024) << "peak resident memory grew by " << growth << " KiB";
  }
}

TEST_F(NetworkStage, ADownloadCutShortOfItsLengthFails) {
  test::LocalSite site;
  site.fault("GET /api/speed", R"({"cut": true})");
  const TransferOutcome t = downloadTest(Context::background(), site.url() + kSpeedDownloadPath);
  ASSERT_TRUE(t.error);
  EXPECT_NE(t.error.text().find("unexpected end of body"), std::string::npos) << t.error.text();

  const StageOutcome o = run(settings(site.url(), site.address()));
  EXPECT_EQ(valueOf(o, "Download"), "0.0");
}

TEST_F(NetworkStage, TransferErrorsNameTheStatus) {
  test::LocalSite site;
  site.fault("GET /api/speed", R"({"status": 503})");
  site.fault("POST /api/speed", R"({"status": 404})");
  EXPECT_EQ(downloadTest(Context::background(), site.url() + kSpeedDownloadPath).error, Error("HTTP 503"));
  EXPECT_EQ(uploadTest(Context::background(), site.url() + kSpeedUploadPath, 1000).error, Error("HTTP 404"));
}

TEST_F(NetworkStage, BothTransfersFailingRaisesTheCouldNotMeasureFinding) {
  test::LocalSite site;
  site.fault("GET /api/speed", R"({"status": 500})");
  site.fault("POST /api/speed", R"({"status": 500})");
  const StageOutcome o = run(settings(site.url(), site.address()));
  EXPECT_EQ(valueOf(o, "Download"), "0.0");
  EXPECT_EQ(valueOf(o, "Upload"), "0.0");
  ASSERT_EQ(o.findings->size(), 1u);
  EXPECT_EQ((*o.findings)[0].title, "Internet throughput could not be measured");
  EXPECT_EQ(o.score, 15) << "only the latency share";
  EXPECT_TRUE(app_->samplesSnapshot().empty());
}

TEST_F(NetworkStage, NoTcpConnectionMeansLatencyZeroWithTheFullShare) {
  test::LocalSite site;
  site.fault("GET /api/speed", R"({"status": 500})");
  site.fault("POST /api/speed", R"({"status": 500})");
  const std::string closed = "127.0.0.1:" + std::to_string(test::closedLoopbackPort());
  const StageOutcome o = run(settings(site.url(), closed));
  EXPECT_EQ(valueOf(o, "Latency"), "0");
  EXPECT_FALSE(hasFinding(o, "Network latency is high"));
  EXPECT_EQ(o.score, 15);
  EXPECT_TRUE(probeLatency(Context::background(), closed).empty());
  EXPECT_EQ(probeLatency(Context::background(), site.address()).size(), 5u);
}

TEST_F(NetworkStage, AnUnreachableSiteIsNotAnError) {
  const std::string closed = "127.0.0.1:" + std::to_string(test::closedLoopbackPort());
  const StageOutcome o = run(settings("http://" + closed, closed));
  EXPECT_EQ(valueOf(o, "Download"), "0.0");
  EXPECT_EQ(valueOf(o, "Upload"), "0.0");
  EXPECT_TRUE(hasFinding(o, "Internet throughput could not be measured"));
}

// A cancelled run ends a transfer in flight at once: waiting for the response, and
// half way through the body. The stage still returns "done".
TEST_F(NetworkStage, CancellationAbortsATransferPromptly) {
  for (const char* fault : {R"({"delayMs": 30000})", R"({"stallMs": 30000})"}) {
    SCOPED_TRACE(fault);
    test::LocalSite site;
    site.fault("GET /api/speed", fault);
    const Settings s = settings(site.url(), site.address());
    ASSERT_TRUE(test::onLoopbackOnly(s));
    App app(s, defaultStageTable());
    auto [ctx, cancel] = Context::withCancel(Context::background());
    const auto start = Clock::now();
    auto stage = std::async(std::launch::async,
                            [&app, ctx = ctx] { return stageNetwork(test::StageOnApp(app, "network"), ctx); });
    ASSERT_TRUE(site.waitForRequest("GET /api/speed"));
    std::this_thread::sleep_for(200ms);  // well into the wait or the pause
    cancel();
    ASSERT_EQ(stage.wait_for(15s), std::future_status::ready) << "the stage did not return after the cancellation";
    EXPECT_LT(Clock::now() - start, 20s) << "well under the 30 s pause";
    const Result<StageOutcome> r = stage.get();
    EXPECT_FALSE(r.error());
    EXPECT_EQ(r.value().status, StageStatus::Done);
    EXPECT_EQ(valueOf(r.value(), "Download"), "0.0");
    EXPECT_EQ(valueOf(r.value(), "Upload"), "0.0") << "the upload starts on an ended context and fails at once";
  }
}

}  // namespace
}  // namespace velto
