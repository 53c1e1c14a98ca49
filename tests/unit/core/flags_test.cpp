#include "base/flags.h"

#include <gtest/gtest.h>

#include "base/build_config.h"
#include <optional>
#include <string>
#include <vector>
#include "base/build_config.h"
#include "core/command_line.h"

namespace velto {
namespace {

struct Parsed {
  FlagSet::Status status;
  std::string error;
  std::string text = "127.0.0.1:12398";
  std::int64_t number = 256;
  bool flag = false;
  std::vector<std::string> rest;
};

Parsed parseWith(const std::vector<std::string>& args) {
  Parsed p{};
  FlagSet set("prog");
  set.stringFlag("addr", &p.text, "127.0.0.1:12398", "address");
  set.intFlag("memory-mb", &p.number, 256, "memory");
  set.boolFlag("no-open", &p.flag, false, "no browser");
  const FlagSet::Outcome out = set.parse(args);
  p.status = out.status;
  p.error = out.error;
  p.rest = out.rest;
  return p;
}

TEST(Flags, AcceptedForms) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
    std::int64_t number;
    bool flag;
    std::vector<std::string> rest;
  };
  const Case cases[] = {
      {{}, "127.0.0.1:12398", 256, false, {}},
      {{"-addr", "a:1", "-memory-mb", "64"}, "a:1", 64, false, {}},
      {{"--addr=b:2", "--memory-mb=-5"}, "b:2", -5, false, {}},
      {{"-memory-mb", "-7"}, "127.0.0.1:12398", -7, false, {}},  // the next argument is the value, dash or not
      {{"-no-open"}, "127.0.0.1:12398", 256, true, {}},
      {{"-no-open=true", "-no-open=F"}, "127.0.0.1:12398", 256, false, {}},  // the last one wins
      {{"--no-open=1"}, "127.0.0.1:12398", 256, true, {}},
      {{"-addr="}, "", 256, false, {}},
      // A boolean never takes the next argument, so "false" is the first positional one.
      {{"-no-open", "false", "-addr", "x:1"}, "127.0.0.1:12398", 256, true, {"false", "-addr", "x:1"}},
      {{"-addr", "c:3", "extra", "-memory-mb", "1"}, "c:3", 256, false, {"extra", "-memory-mb", "1"}},
      {{"--", "-memory-mb", "1"}, "127.0.0.1:12398", 256, false, {"-memory-mb", "1"}},
      {{"-", "-no-open"}, "127.0.0.1:12398", 256, false, {"-", "-no-open"}},
  };
  for (const Case& c : cases) {
    const Parsed p = parseWith(c.args);
    const std::string where = ::testing::PrintToString(c.args);
    ASSERT_EQ(p.status, FlagSet::Status::kParsed) << where << ": " << p.error;
    EXPECT_EQ(p.text, c.text) << where;
    EXPECT_EQ(p.number, c.number) << where;
    EXPECT_EQ(p.flag, c.flag) << where;
    EXPECT_EQ(p.rest, c.rest) << where;
  }
}

TEST(Flags, ErrorsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    FlagSet::Status status;
    std::string error;
  };
  const Case cases[] = {
      {{"-x"}, FlagSet::Status::kError, "flag provided but not defined: -x"},
      {{"--bogus=1"}, FlagSet::Status::kError, "flag provided but not defined: -bogus"},
      {{"-memory-mb", "abc"}, FlagSet::Status::kError, "invalid value \"abc\" for flag -memory-mb: parse error"},
      {{"-memory-mb=1.5"}, FlagSet::Status::kError, "invalid value \"1.5\" for flag -memory-mb: parse error"},
      {{"-memory-mb="}, FlagSet::Status::kError, "invalid value \"\" for flag -memory-mb: parse error"},
      {{"-memory-mb", "99999999999999999999"}, FlagSet::Status::kError,
       "invalid value \"99999999999999999999\" for flag -memory-mb: value out of range"},
      {{"-no-open=maybe"}, FlagSet::Status::kError, "invalid boolean value \"maybe\" for -no-open: parse error"},
      {{"-addr"}, FlagSet::Status::kError, "flag needs an argument: -addr"},
      {{"---addr", "x"}, FlagSet::Status::kError, "bad flag syntax: ---addr"},
      {{"-=1"}, FlagSet::Status::kError, "bad flag syntax: -=1"},
      {{"-h"}, FlagSet::Status::kHelp, ""},
      {{"-help"}, FlagSet::Status::kHelp, ""},
      {{"--help"}, FlagSet::Status::kHelp, ""},
      {{"-addr", "a:1", "-h", "-x"}, FlagSet::Status::kHelp, ""},
  };
  for (const Case& c : cases) {
    const Parsed p = parseWith(c.args);
    const std::string where = ::testing::PrintToString(c.args);
    EXPECT_EQ(p.status, c.status) << where;
    EXPECT_EQ(p.error, c.error) << where;
  }
}

TEST(Flags, IntegerLimits) {
  std::int64_t v = 0;
  std::string reason;
  EXPECT_TRUE(parseInt64("9223372036854775807", v, reason));
  EXPECT_EQ(v, INT64_MAX);
  EXPECT_TRUE(parseInt64("-9223372036854775808", v, reason));
  EXPECT_EQ(v, INT64_MIN);
  EXPECT_TRUE(parseInt64("+12", v, reason));
  EXPECT_EQ(v, 12);
  EXPECT_FALSE(parseInt64("9223372036854775808", v, reason));
  EXPECT_EQ(reason, "value out of range");
  for (const char* bad : {"", "-", "+", "1e3", " 1", "0x10", "12a"}) {
    EXPECT_FALSE(parseInt64(bad, v, reason)) << bad;
    EXPECT_EQ(reason, "parse error") << bad;
  }
}

TEST(CommandLine, DefaultsComeFromTheBuild) {
  const ParsedCommandLine p = parseCommandLine({});
  ASSERT_TRUE(p.run);
  EXPECT_EQ(p.line.addr, "127.0.0.1:12398");
  EXPECT_EQ(p.line.settings.mode, Mode::Benchmark);
  EXPECT_EQ(p.line.settings.site, build::kRepairSite);
  EXPECT_EQ(p.line.settings.benchmarkSite, build::kBenchmarkSite);
  EXPECT_EQ(p.line.settings.memoryMB, 256);
  EXPECT_EQ(p.line.settings.diskMB, 256);
  EXPECT_FALSE(p.line.settings.noOpen);
  EXPECT_EQ(p.line.settings.latencyTarget, "1.1.1.1:443");
  EXPECT_FALSE(p.line.settings.noUpload);
  EXPECT_FALSE(p.line.settings.once);
  // Each PowerShell probe's limit.
  EXPECT_EQ(p.line.settings.tuning.probes.script, std::chrono::seconds(45));
}

// -no-upload stands alone; -once also means -no-open (nobody is at the page), which
// -once=false leaves as given.
TEST(CommandLine, NoUploadAndOnce) {
  struct Case {
    std::vector<std::string> args;
    bool noUpload, once, noOpen;
  };
  const Case cases[] = {
      {{"-no-upload"}, true, false, false},
      {{"--no-upload=false"}, false, false, false},
      {{"-once"}, false, true, true},
      {{"-once", "-no-open=false"}, false, true, true},
      {{"-once=false"}, false, false, false},
      {{"-once=false", "-no-open"}, false, false, true},
      {{"-mode", "scan", "-once", "-no-upload"}, true, true, true},
  };
  for (const Case& c : cases) {
    const ParsedCommandLine p = parseCommandLine(c.args);
    ASSERT_TRUE(p.run) << p.diagnostics;
    EXPECT_EQ(p.line.settings.noUpload, c.noUpload) << c.args[0];
    EXPECT_EQ(p.line.settings.once, c.once) << c.args[0];
    EXPECT_EQ(p.line.settings.noOpen, c.noOpen) << c.args[0];
  }
  const ParsedCommandLine bad = parseCommandLine({"-once=maybe"});
  EXPECT_FALSE(bad.run);
  EXPECT_EQ(bad.exitStatus, 2);
  EXPECT_EQ(bad.diagnostics.substr(0, bad.diagnostics.find('\n')),
            "invalid boolean value \"maybe\" for -once: parse error");
}

TEST(CommandLine, EveryFlagReachesTheSettings) {
  const ParsedCommandLine p =
      parseCommandLine({"-addr", "127.0.0.1:1", "-site=http://127.0.0.1:2", "--benchmark-site", "http://127.0.0.1:3",
                        "-memory-mb", "64", "-disk-mb=32", "-no-open", "-mode", "scan", "-latency-target",
                        "127.0.0.1:4", "ignored", "-mode", "benchmark"});
  ASSERT_TRUE(p.run) << p.diagnostics;
  const Settings& s = p.line.settings;
  EXPECT_EQ(p.line.addr, "127.0.0.1:1");
  EXPECT_EQ(s.site, "http://127.0.0.1:2");
  EXPECT_EQ(s.benchmarkSite, "http://127.0.0.1:3");
  EXPECT_EQ(s.memoryMB, 64);
  EXPECT_EQ(s.diskMB, 32);
  EXPECT_TRUE(s.noOpen);
  EXPECT_EQ(s.mode, Mode::Scan);  // parsing stopped at "ignored"
  EXPECT_EQ(s.latencyTarget, "127.0.0.1:4");
}

TEST(CommandLine, HelpAndErrorsCarryTheUsage) {
  const ParsedCommandLine help = parseCommandLine({"-help"});
  EXPECT_FALSE(help.run);
  EXPECT_EQ(help.exitStatus, 0);
  // Each flag with its type, help text and default.
  for (const char* line :
       {"  -addr string\n    \tlocal address for the test UI (default \"127.0.0.1:12398\")\n",
        "  -memory-mb int\n    \tmemory buffer size in MB (default 256)\n",
        "  -disk-mb int\n    \ttemporary storage file size in MB (default 256)\n",
        "  -no-open bool\n    \tdo not open a browser (default false)\n",
        "  -mode string\n    \tscan or benchmark (default \"benchmark\")\n",
        "  -site string\n    \tsite used for scan uploads and scan network tests (default \"",
        "  -benchmark-site string\n    \tbenchmark result site used in benchmark mode (default \"",
        "  -latency-target string\n    \thost:port of the network latency probe (default \"1.1.1.1:443\")\n",
        "  -no-upload bool\n    \tkeep reports on this PC: no upload and no repair channel; only the network test's own "
        "transfers reach the site (default false)\n",
        "  -once bool\n    \tunattended: run once at start-up without a browser, print each stage's result, wait for "
        "the upload and exit (0 done, 1 error, 130 Ctrl+C); no repair channel (default false)\n"})
    EXPECT_NE(help.diagnostics.find(line), std::string::npos) << line;

  const ParsedCommandLine bad = parseCommandLine({"-memory-mb", "abc"});
  EXPECT_FALSE(bad.run);
  EXPECT_EQ(bad.exitStatus, 2);
  EXPECT_EQ(bad.diagnostics, "invalid value \"abc\" for flag -memory-mb: parse error\n" + help.diagnostics);
}

// The mode is read once, here: the two words exactly, and anything else ends start-up
// with one line and no usage, as the agent has always answered a wrong mode.
TEST(CommandLine, ModeIsOneOfTwoExactWords) {
  struct Case {
    std::vector<std::string> args;
    std::optional<Mode> mode;  // none: refused
  };
  const Case cases[] = {
      {{"-mode", "scan"}, Mode::Scan},
      {{"-mode=benchmark"}, Mode::Benchmark},
      {{"--mode", "benchmark", "-mode", "scan"}, Mode::Scan},
      {{"-mode", "Scan"}, std::nullopt},
      {{"-mode", "BENCHMARK"}, std::nullopt},
      {{"-mode", " scan"}, std::nullopt},
      {{"-mode", ""}, std::nullopt},
      {{"-mode", "repair"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ParsedCommandLine p = parseCommandLine(c.args);
    if (c.mode) {
      ASSERT_TRUE(p.run) << p.diagnostics;
      EXPECT_EQ(p.line.settings.mode, *c.mode);
    } else {
      EXPECT_FALSE(p.run);
      EXPECT_EQ(p.exitStatus, 2);
      EXPECT_EQ(p.diagnostics, "mode must be scan or benchmark\n");
    }
  }
  // A request for help still wins over a wrong mode.
  EXPECT_EQ(parseCommandLine({"-mode", "x", "-h"}).exitStatus, 0);
}

TEST(CommandLine, ConfirmRepairsIsOffUnlessGiven) {
  struct Case {
    std::vector<std::string> args;
    bool want;
  } cases[] = {{{}, false}, {{"-confirm-repairs"}, true}, {{"--confirm-repairs=false"}, false},
               {{"-mode", "scan", "-confirm-repairs", "-no-open"}, true}};
  for (const Case& c : cases) {
    const ParsedCommandLine p = parseCommandLine(c.args);
    ASSERT_TRUE(p.run) << p.diagnostics;
    EXPECT_EQ(p.line.settings.confirmRepairs, c.want) << testing::PrintToString(c.args);
  }
  EXPECT_NE(parseCommandLine({"-h"}).diagnostics.find(
                "  -confirm-repairs bool\n    \tscan mode: each signed repair job waits for Allow on this PC's page and "
                "runs nothing when declined or left unanswered for 10 minutes (default false)\n"),
            std::string::npos);
}

// -version asks for the build's facts on standard output: nothing runs, status 0,
// whatever else the line says, as with -h.
TEST(CommandLine, VersionIsARequestLikeHelp) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-version"}, {"--version"}, {"-version=true"}, {"-mode", "Scan", "-version"}, {"-once", "-version"}}) {
    const ParsedCommandLine p = parseCommandLine(args);
    EXPECT_FALSE(p.run) << testing::PrintToString(args);
    EXPECT_TRUE(p.showVersion) << testing::PrintToString(args);
    EXPECT_EQ(p.exitStatus, 0);
    EXPECT_EQ(p.diagnostics, "");
  }
  const ParsedCommandLine off = parseCommandLine({"-version=false"});
  EXPECT_TRUE(off.run);
  EXPECT_FALSE(off.showVersion);
  const ParsedCommandLine bad = parseCommandLine({"-version=later"});
  EXPECT_FALSE(bad.showVersion);
  EXPECT_EQ(bad.exitStatus, 2);
  EXPECT_NE(parseCommandLine({"-h"}).diagnostics.find(
                "  -version bool\n    \tprint the version, the source commit, the build date, the SHA-256 of the "
                "embedded velto-gpu and the signature state, then exit (default false)\n"),
            std::string::npos);
}

TEST(CommandLine, ProductName) {
  EXPECT_EQ(productName(Mode::Benchmark), "Velto PC Benchmark");
  EXPECT_EQ(productName(Mode::Scan), "Velto PC Repair");
}

}  // namespace
}  // namespace velto
