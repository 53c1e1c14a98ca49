// The scoring rules of the Windows health, security and stability stages, from
// records alone.
#include "stages/os_checks.h"
#include "stages/security_words.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/outcome_lookup.h"
#include "support/status_print.h"

namespace velto {
namespace {

using test::titlesOf;

std::vector<std::string> numbered(int n, const std::string& stem) {
  std::vector<std::string> items;
  for (int i = 1; i <= n; ++i) items.push_back(stem + std::to_string(i));
  return items;
}

const Finding* findingTitled(const StageOutcome& o, const std::string& title) {
  for (const Finding& f : *o.findings) {
    if (f.title == title) return &f;
  }
  return nullptr;
}

// --- Windows health -------------------------------------------------------------------

constexpr const char* kServicesRunning = "wuauserv=Running, bits=Running, cryptsvc=Running, trustedinstaller=Stopped";

struct HealthCase {
  const char* name;
  int services = 0;
  int drivers = 0;
  int startup = 15;
  bool pendingReboot = false;
  std::string updateService = kServicesRunning;
  int updates = 1;
  std::int64_t score = 0;
  std::vector<std::string> titles = {};
};

// A stopped automatic service that is neither delayed-start nor trigger-start and
// ended with an error (1067: the process ended unexpectedly).
StoppedService faulty(const std::string& name, const std::string& displayName) {
  return {name, displayName, 1067, false, false, 0x10, 0};
}

WindowsHealth healthOf(const HealthCase& c) {
  WindowsHealth h;
  h.servicesNotRunning = numbered(c.services, "Service");
  for (const std::string& name : numbered(c.services, "Service")) h.stoppedServices.push_back(faulty(name, name));
  h.driverProblems = numbered(c.drivers, "Device");
  h.startup = numbered(c.startup, "Entry");
  h.pendingReboot = c.pendingReboot;
  h.updateService = c.updateService;
  h.recentUpdates = numbered(c.updates, "KB50486");
  h.installedCount = 41;
  h.edition = "Microsoft Windows 11 Pro";
  h.build = "10.0.22631 22631";
  h.lastBoot = "/Date(1734338117500)/";
  return h;
}

TEST(WindowsHealthRules, ScoresAndFindings) {
  const char* kStopped = "Automatic services are stopped";
  const char* kDrivers = "Devices report a driver problem";
  const char* kRestart = "Windows is waiting for a restart";
  const char* kUpdate = "Windows Update service is not running";
  const char* kStartup = "Many startup entries";
  const HealthCase cases[] = {
      {.name = "clean machine", .score = 100, .titles = {}},
      {.name = "16 startup entries", .startup = 16, .score = 95, .titles = {kStartup}},
      {.name = "3 stopped services", .services = 3, .score = 85, .titles = {kStopped}},
      {.name = "6 stopped services reach the cap", .services = 6, .score = 70, .titles = {kStopped}},
      {.name = "40 stopped services still cost 30", .services = 40, .score = 70, .titles = {kStopped}},
      {.name = "1 driver problem", .drivers = 1, .score = 90, .titles = {kDrivers}},
      {.name = "2 driver problems", .drivers = 2, .score = 80, .titles = {kDrivers}},
      {.name = "4 driver problems reach the cap", .drivers = 4, .score = 60, .titles = {kDrivers}},
      {.name = "40 driver problems", .drivers = 40, .score = 60, .titles = {kDrivers}},
      {.name = "pending restart", .pendingReboot = true, .score = 95, .titles = {kRestart}},
      {.name = "only bits running",
       .updateService = "wuauserv=Stopped, bits=Running, cryptsvc=Stopped, trustedinstaller=Stopped",
       .score = 100,
       .titles = {}},
      {.name = "letter case ignored", .updateService = "wuauserv=RUNNING", .score = 100, .titles = {}},
      {.name = "all update services stopped",
       .updateService = "wuauserv=Stopped, bits=Stopped, cryptsvc=Stopped, trustedinstaller=Stopped",
       .score = 90,
       .titles = {kUpdate}},
      {.name = "no update service could be read", .updateService = "", .score = 90, .titles = {kUpdate}},
      {.name = "worst case",
       .services = 40,
       .drivers = 40,
       .startup = 40,
       .pendingReboot = true,
       .updateService = "",
       .score = 10,
       .titles = {kStopped, kDrivers, kRestart, kUpdate, kStartup}},
  };
  for (const HealthCase& c : cases) {
    const StageOutcome o = judgeWindowsHealth({true, healthOf(c), ""});
    EXPECT_EQ(o.status, StageStatus::Done) << c.name;
    EXPECT_EQ(o.score, c.score) << c.name;
    EXPECT_EQ(titlesOf(o), c.titles) << c.name;
  }
}

TEST(WindowsHealthRules, MetricsOfACleanMachine) {
  const StageOutcome o = judgeWindowsHealth({true, healthOf({.name = "clean", .score = 100}), ""});
  const std::vector<Metric> want = {
      {"Edition", "Microsoft Windows 11 Pro", "", ""},
      {"Build", "10.0.22631 22631", "", ""},
      {"Last boot", "/Date(1734338117500)/", "", ""},
      {"Automatic services stopped", "0", "", ""},
      {"Driver problems", "0", "", ""},
      {"Startup entries", "15", "", ""},
      {"Installed applications", "41", "", ""},
      {"Update services", kServicesRunning, "", ""},
      {"Pending reboot", "No", "", ""},
      {"Latest update", "KB504861", "", ""},
  };
  EXPECT_EQ(o.metrics, want);
  EXPECT_EQ(o.summary, "0 stopped automatic services, 0 driver problems, 15 startup entries");
  ASSERT_TRUE(o.findings.has_value());
  EXPECT_TRUE(o.findings->empty());
}

TEST(WindowsHealthRules, NoHotFixLeavesNineMetrics) {
  const StageOutcome o = judgeWindowsHealth({true, healthOf({.name = "no updates", .pendingReboot = true, .updates = 0,
                                                        .score = 95}),
                                        ""});
  ASSERT_EQ(o.metrics->size(), 9u);
  EXPECT_EQ(o.metrics->back(), (Metric{"Pending reboot", "Yes", "", ""}));
}

TEST(WindowsHealthRules, FindingTextsListTheEntries) {
  WindowsHealth h = healthOf({.name = "texts", .drivers = 2, .startup = 17, .updateService = "", .score = 0});
  h.servicesNotRunning = {"Spooler: Print Spooler", "Audiosrv: Windows Audio"};
  h.stoppedServices = {faulty("Spooler", "Print Spooler"), faulty("Audiosrv", "Windows Audio")};
  const StageOutcome o = judgeWindowsHealth({true, h, ""});
  EXPECT_EQ(o.score, 100 - 10 - 20 - 10 - 5);
  EXPECT_EQ(*findingTitled(o, "Automatic services are stopped"),
            (Finding{"warn", "Automatic services are stopped",
                     "2 automatic services are not running: Spooler: Print Spooler (exit code 1067); "
                     "Audiosrv: Windows Audio (exit code 1067)",
                     "Use Repair core Windows services, then restart and re-check."}));
  EXPECT_EQ(*findingTitled(o, "Devices report a driver problem"),
            (Finding{"warn", "Devices report a driver problem",
                     "2 devices have a Device Manager error code: Device1; Device2",
                     "Open Device Manager, update the driver from the PC or device maker, and restart."}));
  EXPECT_EQ(*findingTitled(o, "Windows Update service is not running"),
            (Finding{"warn", "Windows Update service is not running",
                     "wuauserv, BITS or the servicing stack is not in a running state: ",
                     "Use Repair core Windows services or Reset Windows Update components."}));
  EXPECT_EQ(*findingTitled(o, "Many startup entries"),
            (Finding{"info", "Many startup entries",
                     "17 startup entries were found. Review them for apps you no longer need.",
                     "Use the startup audit output; remove only entries you recognise."}));
  EXPECT_EQ(o.summary, "2 stopped automatic services, 2 driver problems, 17 startup entries");
}

TEST(WindowsHealthRules, OnlyStoppedServicesWindowsDidNotMeanToStopCount) {
  // Exit codes from Win32_Service.ExitCode: 0 ended normally, 1067 the process ended
  // unexpectedly, 1077 not started since boot (a delayed service in its first
  // minutes), 1066 a service-specific error (its own code beside it). Types from the
  // service's registry key: 0x10 own process, 0x20 shared, 0x60 a per-user template
  // (0x40 | 0x20), 0xE0 its per-session copy (0x80 | 0x40 | 0x20).
  const struct {
    const char* name;
    StoppedService service;
    const char* entry;  // as the finding lists it; nullptr when not counted
  } cases[] = {
      {"ordinary, failed", {"Spooler", "Print Spooler", 1067, false, false, 0x10, 0},
       "Spooler: Print Spooler (exit code 1067)"},
      {"ordinary, never started", {"Audiosrv", "Windows Audio", 1077, false, false, 0x10, 0},
       "Audiosrv: Windows Audio (exit code 1077)"},
      {"ordinary, ended normally", {"GoogleUpdaterService", "Google Updater Service", 0, false, false, 0x10, 0},
       nullptr},
      {"delayed, not started yet", {"MapsBroker", "Downloaded Maps Manager", 1077, true, false, 0x20, 0}, nullptr},
      {"delayed, ended normally", {"edgeupdate", "Microsoft Edge Update Service (edgeupdate)", 0, true, false, 0x10, 0},
       nullptr},
      {"delayed, crashed", {"WSearch", "Windows Search", 1067, true, false, 0x10, 0},
       "WSearch: Windows Search (exit code 1067)"},
      {"trigger start, failed", {"WbioSrvc", "Windows Biometric Service", 1067, false, true, 0x20, 0},
       "WbioSrvc: Windows Biometric Service (exit code 1067)"},
      {"trigger start, not started", {"RemoteRegistry", "Remote Registry", 1077, false, true, 0x20, 0}, nullptr},
      {"delayed and trigger start", {"sppsvc", "Software Protection", 1077, true, true, 0x10, 0}, nullptr},
      {"service-specific error", {"SgrmBroker", "System Guard Runtime Monitor Broker", 1066, true, false, 0x10,
                                  2147942405},
       "SgrmBroker: System Guard Runtime Monitor Broker (service-specific code 0x80070005)"},
      {"service-specific small code", {"Foo", "Foo Service", 1066, false, false, 0x10, 3},
       "Foo: Foo Service (service-specific code 3)"},
      {"per-user template", {"CDPUserSvc", "Connected Devices Platform User Service", 1077, false, false, 0x60, 0},
       nullptr},
      {"per-user template that failed", {"OneSyncSvc", "Sync Host", 1067, true, false, 0x50, 0}, nullptr},
      {"per-session copy, crashed",
       {"CDPUserSvc_4f1b2", "Connected Devices Platform User Service_4f1b2", 1067, false, false, 0xE0, 0},
       "CDPUserSvc_4f1b2: Connected Devices Platform User Service_4f1b2 (exit code 1067)"},
  };
  WindowsHealth all = healthOf({.name = "every case together", .score = 0});
  std::vector<std::string> want;
  for (const auto& c : cases) {
    WindowsHealth h = healthOf({.name = c.name, .score = 0});
    h.servicesNotRunning = {c.service.name + ": " + c.service.displayName};
    h.stoppedServices = {c.service};
    const StageOutcome o = judgeWindowsHealth({true, h, ""});
    EXPECT_EQ(o.score, c.entry ? 95 : 100) << c.name;
    EXPECT_EQ((*o.metrics)[3].value, c.entry ? "1" : "0") << c.name;
    EXPECT_EQ(titlesOf(o), c.entry ? std::vector<std::string>{"Automatic services are stopped"}
                                   : std::vector<std::string>{})
        << c.name;
    if (c.entry && !o.findings->empty()) {
      EXPECT_EQ(o.findings->front().detail, std::string("1 automatic service is not running: ") + c.entry);
    }
    all.stoppedServices.push_back(c.service);
    if (c.entry) want.push_back(c.entry);
  }
  EXPECT_EQ(faultyStoppedServices(all), want) << "in the collector's order";
}

TEST(WindowsHealthRules, FailedReadIsAWarningWithoutMetrics) {
  const std::string error = "PowerShell JSON: json: cannot unmarshal string into field \"driverProblems\" of type list";
  const StageOutcome o = judgeWindowsHealth({false, {}, error});
  EXPECT_EQ(o.status, StageStatus::Warn);
  EXPECT_EQ(o.score, 0);
  EXPECT_EQ(o.summary, "Windows health could not be read: " + error);
  EXPECT_FALSE(o.metrics.has_value());
  EXPECT_EQ(o.findings, (std::vector<Finding>{{"warn", "Windows health check failed", error,
                                               "Run the agent as administrator."}}));
}

TEST(WindowsHealthRules, SystemMapObjectHasEveryMemberWithItsKind) {
  WindowsHealth h = healthOf({.name = "object", .services = 2, .pendingReboot = true, .score = 0});
  h.installedSample = {"7-Zip 23.01 (x64) 23.01"};
  const JsonValue o = windowsHealthObject(h);
  ASSERT_TRUE(o.is_object());
  std::vector<std::string> keys;
  for (const auto& [key, value] : o.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"build", "driverProblems", "edition", "installedCount", "installedSample",
                                            "lastBoot", "pendingReboot", "recentUpdates", "servicesNotRunning",
                                            "startup", "stoppedServices", "updateService"}));
  for (const char* list : {"servicesNotRunning", "startup", "driverProblems", "installedSample", "recentUpdates"})
    EXPECT_TRUE(o[list].is_array()) << list;
  EXPECT_EQ(o["driverProblems"], JsonValue::array()) << "an empty list stays a list";
  EXPECT_EQ(o["servicesNotRunning"], JsonValue::parse(R"(["Service1","Service2"])"));
  EXPECT_EQ(o["stoppedServices"][1],
            JsonValue::parse(R"({"name":"Service2","displayName":"Service2","exitCode":1067,)"
                             R"("delayedAutoStart":false,"triggerStart":false,"serviceType":16,)"
                             R"("specificExitCode":0})"));
  EXPECT_TRUE(o["installedCount"].is_number_integer());
  EXPECT_EQ(o["installedCount"], 41);
  for (const char* text : {"updateService", "edition", "build", "lastBoot"}) EXPECT_TRUE(o[text].is_string()) << text;
  EXPECT_EQ(o["pendingReboot"], true);
}

// --- Security -------------------------------------------------------------------------

SecurityInfo secured() {
  SecurityInfo s;
  s.secureBoot = "On";
  s.tpm = "Present, ready=True";
  s.defender = "Real-time=True, antivirus=True";
  s.firewall = "Domain=True, Private=True, Public=True";
  s.bitLocker = "On";
  s.pendingReboot = false;
  s.latestUpdate = "KB5048685 12/11/2024";
  s.osBuild = "Microsoft Windows 11 Pro 10.0.22631 22631";
  s.defenderMode = "Normal";
  s.securityCenter = true;
  s.antivirusProducts = {{"Windows Defender", 397568}};  // 0x61100: on, up to date
  return s;
}

TEST(SecurityRules, WellProtectedMachineScores95) {
  const StageOutcome o = judgeSecurity(secured());
  EXPECT_EQ(o.status, StageStatus::Done);
  EXPECT_EQ(o.score, 95);
  EXPECT_TRUE(o.findings->empty());
  EXPECT_EQ(o.summary,
            "Secure Boot On \u00B7 TPM Present, ready \u00B7 firewall On (Domain, Private, Public)");
  const std::vector<Metric> want = {
      {"Secure Boot", "On", "", ""},
      {"TPM", "Present, ready", "", ""},
      {"Defender", "Real-time protection on \u00b7 antivirus on", "", ""},
      {"Firewall", "On (Domain, Private, Public)", "", ""},
      {"BitLocker", "On", "", ""},
      {"Pending reboot", "No", "", ""},
      {"Latest update", "KB5048685 12/11/2024", "", ""},
      {"OS build", "Microsoft Windows 11 Pro 10.0.22631 22631", "", ""},
      {"Antivirus", "Windows Defender (on, up to date)", "", ""},
  };
  EXPECT_EQ(o.metrics, want);
}

TEST(SecurityRules, ExposedMachineScores10WithFourFindingsInOrder) {
  SecurityInfo s = secured();
  s.secureBoot = "Off";
  s.tpm = "Not present";
  s.defender = "Real-time=False, antivirus=True";
  s.antivirusProducts = {{"Windows Defender", 393472}};  // 0x60100: off
  s.firewall = "Domain=False, Private=False, Public=False";
  s.bitLocker = "Off";
  s.pendingReboot = true;
  const StageOutcome o = judgeSecurity(s);
  EXPECT_EQ(o.score, 10);
  const std::vector<Finding> want = {
      {"warn", "Secure Boot is off", "Secure Boot is disabled, so boot-time tampering is easier.",
       "Enable Secure Boot in the firmware if the OS supports it."},
      {"warn", "Real-time protection is off", "Microsoft Defender real-time protection is disabled.",
       "Turn real-time protection back on, or confirm another antivirus is active."},
      {"warn", "A firewall profile is off", "At least one Windows firewall profile is disabled.",
       "Enable the firewall for Domain, Private and Public profiles."},
      {"info", "A reboot is pending", "Windows has updates or servicing work waiting for a restart.",
       "Restart when convenient so the changes take effect."},
  };
  EXPECT_EQ(o.findings, want);
  EXPECT_EQ((*o.metrics)[5], (Metric{"Pending reboot", "Yes", "", ""}));
}

TEST(SecurityRules, OneItemAtATime) {
  // Each case changes one member of an all-"Unknown" record, which scores 50.
  struct Case {
    const char* name;
    std::function<void(SecurityInfo&)> change;
    std::int64_t score;
    std::vector<std::string> titles;
  };
  const Case cases[] = {
      {"nothing read", [](SecurityInfo&) {}, 50, {}},
      {"Secure Boot on", [](SecurityInfo& s) { s.secureBoot = "On"; }, 60, {}},
      {"Secure Boot on, lower case", [](SecurityInfo& s) { s.secureBoot = "on"; }, 60, {}},
      {"legacy firmware", [](SecurityInfo& s) { s.secureBoot = "Unsupported"; }, 50, {}},
      {"Secure Boot off", [](SecurityInfo& s) { s.secureBoot = "Off"; }, 35, {"Secure Boot is off"}},
      {"TPM not ready", [](SecurityInfo& s) { s.tpm = "Present, ready=False"; }, 60, {}},
      {"no TPM", [](SecurityInfo& s) { s.tpm = "Not present"; }, 50, {}},
      {"real-time on", [](SecurityInfo& s) { s.defender = "Real-time=True, antivirus=False"; }, 60, {}},
      {"real-time off", [](SecurityInfo& s) { s.defender = "Real-time=False, antivirus=True"; }, 40,
       {"Real-time protection is off"}},
      {"Public profile off", [](SecurityInfo& s) { s.firewall = "Domain=True, Private=True, Public=False"; }, 60, {}},
      {"every profile off", [](SecurityInfo& s) { s.firewall = "Domain=False, Private=False, Public=False"; }, 40,
       {"A firewall profile is off"}},
      {"BitLocker on", [](SecurityInfo& s) { s.bitLocker = "On"; }, 55, {}},
      // Built as std::string: assigning the one-letter literal trips a false GCC 12 -Wrestrict warning.
      {"BitLocker as its number", [](SecurityInfo& s) { s.bitLocker = std::string(1, '1'); }, 55, {}},
      {"BitLocker off", [](SecurityInfo& s) { s.bitLocker = "Off"; }, 50, {}},
      {"restart pending", [](SecurityInfo& s) { s.pendingReboot = true; }, 45, {"A reboot is pending"}},
  };
  for (const Case& c : cases) {
    SecurityInfo s;
    c.change(s);
    const StageOutcome o = judgeSecurity(s);
    EXPECT_EQ(o.score, c.score) << c.name;
    EXPECT_EQ(titlesOf(o), c.titles) << c.name;
  }
}

TEST(SecurityRules, FactsRefusedToAStandardUserCountAsUnknown) {
  // Each refused fact against the same record with that fact "Unknown": the same
  // score, and no finding that says the feature is missing or off.
  const std::string refused = "Unknown (needs administrator)";
  struct Case {
    const char* name;
    std::function<void(SecurityInfo&, const std::string&)> set;
  };
  const Case cases[] = {
      {"Secure Boot", [](SecurityInfo& s, const std::string& v) { s.secureBoot = v; }},
      {"TPM", [](SecurityInfo& s, const std::string& v) { s.tpm = v; }},
      {"BitLocker", [](SecurityInfo& s, const std::string& v) { s.bitLocker = v; }},
      {"Defender", [](SecurityInfo& s, const std::string& v) { s.defender = v; }},
      {"firewall", [](SecurityInfo& s, const std::string& v) { s.firewall = v; }},
      {"Secure Boot, TPM and BitLocker",
       [](SecurityInfo& s, const std::string& v) { s.secureBoot = s.tpm = s.bitLocker = v; }},
  };
  for (const SecurityInfo& base : {secured(), SecurityInfo{}}) {
    for (const Case& c : cases) {
      SecurityInfo denied = base, unknown = base;
      c.set(denied, refused);
      c.set(unknown, "Unknown");
      const StageOutcome o = judgeSecurity(denied);
      EXPECT_EQ(o.score, judgeSecurity(unknown).score) << c.name;
      EXPECT_TRUE(o.findings->empty()) << c.name;
    }
  }
  SecurityInfo standardUser = secured();
  standardUser.secureBoot = standardUser.tpm = standardUser.bitLocker = refused;
  EXPECT_EQ(judgeSecurity(standardUser).score, 95 - 10 - 10 - 5) << "what Secure Boot, TPM and BitLocker earn is not given";
}

TEST(SecurityRules, ProtectionByARegisteredProductOrAnActiveDefender) {
  // productState: 0x41000 on and up to date, 0x41010 on with old signatures, 0x60100
  // off, 0x62100 snoozed, 0x63100 expired. Each case starts from an all-"Unknown"
  // record (50) with Security Center read.
  const SecurityProduct defenderOn{"Windows Defender", 0x61100}, defenderOff{"Windows Defender", 0x60100};
  const SecurityProduct nortonOn{"Norton 360", 0x41000}, nortonOld{"Norton 360", 0x41010};
  const SecurityProduct mcafeeExpired{"McAfee LiveSafe", 0x63100}, bitdefenderOff{"Bitdefender Antivirus Free", 0x40100};
  const std::string kOff = "Real-time protection is off";
  const std::string kDefenderOff = "Microsoft Defender real-time protection is disabled.";
  struct Case {
    const char* name;
    std::string defender;
    std::string mode;
    bool securityCenter;
    std::vector<SecurityProduct> products;
    std::int64_t score;
    std::string detail;  // of the real-time finding; "" when there is none
    std::string listed;  // the "Antivirus" metric
  };
  const Case cases[] = {
      {"suite on, Defender passive", "Real-time=False, antivirus=False", "Passive Mode", true, {defenderOff, nortonOn},
       60, "", "Windows Defender (off, up to date) \u00B7 Norton 360 (on, up to date)"},
      {"suite on with old signatures", "Unknown", "", true, {nortonOld}, 60, "", "Norton 360 (on, out of date)"},
      {"only antivirus off: Defender", "Real-time=False, antivirus=True", "Normal", true, {defenderOff}, 40,
       kDefenderOff, "Windows Defender (off, up to date)"},
      {"only antivirus off: an expired suite", "Unknown", "", true, {defenderOff, mcafeeExpired}, 40,
       "No registered antivirus reports real-time protection on: Windows Defender (off, up to date) \u00B7 McAfee "
       "LiveSafe (expired, up to date).",
       "Windows Defender (off, up to date) \u00B7 McAfee LiveSafe (expired, up to date)"},
      {"a name with Defender in it is not Defender", "Unknown", "", true, {bitdefenderOff}, 40,
       "No registered antivirus reports real-time protection on: Bitdefender Antivirus Free (off, up to date).",
       "Bitdefender Antivirus Free (off, up to date)"},
      {"passive Defender alone says nothing", "Real-time=False, antivirus=False", "Passive Mode", true, {}, 50, "",
       "None registered"},
      {"EDR block mode is no real-time guard", "Real-time=True, antivirus=True", "EDR Block Mode", true, {}, 50, "",
       "None registered"},
      {"server: no Security Center, Defender on", "Real-time=True, antivirus=True", "Normal", false, {}, 60, "",
       "Unknown"},
      {"server: no Security Center, Defender off", "Real-time=False, antivirus=True", "Normal", false, {}, 40,
       kDefenderOff, "Unknown"},
      {"server: nothing read", "Unknown", "", false, {}, 50, "", "Unknown"},
  };
  for (const Case& c : cases) {
    SecurityInfo s;
    s.defender = c.defender;
    s.defenderMode = c.mode;
    s.securityCenter = c.securityCenter;
    s.antivirusProducts = c.products;
    const StageOutcome o = judgeSecurity(s);
    EXPECT_EQ(o.score, c.score) << c.name;
    const Finding* off = findingTitled(o, kOff);
    EXPECT_EQ(off ? off->detail : std::string(), c.detail) << c.name;
    if (off) {
      EXPECT_EQ(off->fix, "Turn real-time protection back on, or confirm another antivirus is active.");
    }
    EXPECT_EQ((*o.metrics)[8], (Metric{"Antivirus", c.listed, "", ""})) << c.name;
  }
}

TEST(SecurityRules, ARegisteredFirewallStandsInForTheProfiles) {
  struct Case {
    const char* name;
    std::string profiles;
    std::vector<SecurityProduct> firewalls;
    std::int64_t score;
    bool finding;
  };
  const Case cases[] = {
      {"suite's firewall on, Windows profiles off", "Domain=False, Private=False, Public=False",
       {{"Norton 360", 0x41010}}, 60, false},
      {"suite's firewall off too", "Domain=False, Private=False, Public=False", {{"Norton 360", 0x40010}}, 40, true},
      {"suite's firewall on, profiles unread", "Unknown", {{"ZoneAlarm Firewall", 0x41000}}, 60, false},
      {"no third-party firewall", "Domain=False, Private=False, Public=False", {}, 40, true},
  };
  for (const Case& c : cases) {
    SecurityInfo s;
    s.firewall = c.profiles;
    s.securityCenter = true;
    s.firewallProducts = c.firewalls;
    const StageOutcome o = judgeSecurity(s);
    EXPECT_EQ(o.score, c.score) << c.name;
    EXPECT_EQ(findingTitled(o, "A firewall profile is off") != nullptr, c.finding) << c.name;
    const bool listed = !c.firewalls.empty();
    ASSERT_EQ(o.metrics->size(), listed ? 10u : 9u) << c.name;
    if (listed) {
      EXPECT_EQ(o.metrics->back().label, "Third-party firewall");
      EXPECT_EQ(o.metrics->back().value, c.firewalls[0].name + (productOn(c.firewalls[0].state) ? " (on)" : " (off)"));
    }
  }
}

TEST(SecurityRules, TotalFailureScores50AndShowsUnknown) {
  const StageOutcome o = judgeSecurity(SecurityInfo{});
  EXPECT_EQ(o.status, StageStatus::Done);
  EXPECT_EQ(o.score, 50);
  EXPECT_TRUE(o.findings->empty());
  ASSERT_EQ(o.metrics->size(), 9u);
  for (const Metric& m : *o.metrics) EXPECT_EQ(m.value, m.label == "Pending reboot" ? "No" : "Unknown") << m.label;
  EXPECT_EQ(o.summary, "Secure Boot Unknown \u00B7 TPM Unknown \u00B7 firewall Unknown");
}

// --- Stability ------------------------------------------------------------------------

StabilityInfo week(std::int64_t critical, std::int64_t whea, std::int64_t disk, std::int64_t bugChecks,
                   std::vector<std::string> topIssues = {}) {
  StabilityInfo st;
  st.available = true;
  st.criticalEvents = critical;
  st.whea = whea;
  st.diskErrors = disk;
  st.bugChecks = bugChecks;
  st.topIssues = std::move(topIssues);
  return st;
}

TEST(StabilityRules, Scores) {
  const char* kHardware = "Hardware errors in the system log";
  const char* kDisk = "Disk errors in the system log";
  const char* kBlue = "Blue-screen events found";
  constexpr auto kHuge = std::numeric_limits<std::int64_t>::max();
  const struct {
    const char* name;
    StabilityInfo st;
    std::int64_t score;
    std::vector<std::string> titles;
  } cases[] = {
      {"clean week", week(0, 0, 0, 0), 100, {}},
      {"one WHEA and two critical", week(2, 1, 0, 0), 69, {kHardware}},
      {"bugcheck and disk error, disk first", week(0, 0, 1, 1), 70, {kDisk, kBlue}},
      {"seven critical", week(7, 0, 0, 0), 44, {}},
      {"thirteen critical", week(13, 0, 0, 0), 0, {}},
      {"all kinds", week(2, 1, 3, 1), 19, {kHardware, kDisk, kBlue}},
      {"counts far beyond reason", week(kHuge, kHuge, kHuge, kHuge), 0, {kHardware, kDisk, kBlue}},
  };
  for (const auto& c : cases) {
    const StageOutcome o = judgeStability(c.st);
    EXPECT_EQ(o.status, StageStatus::Done) << c.name;
    EXPECT_EQ(o.score, c.score) << c.name;
    EXPECT_EQ(titlesOf(o), c.titles) << c.name;
  }
}

TEST(StabilityRules, ErrorLevelEventsShowButCostNothing) {
  StabilityInfo st = week(0, 0, 0, 0);
  st.warnings = 250;
  const StageOutcome o = judgeStability(st);
  EXPECT_EQ(o.score, 100);
  EXPECT_EQ((*o.metrics)[1], (Metric{"Warnings", "250", "", ""}));
}

TEST(StabilityRules, CleanWeekMetricsAndSummary) {
  const StageOutcome o = judgeStability(week(0, 0, 0, 0));
  const std::vector<Metric> want = {
      {"Critical events", "0", "", ""}, {"Warnings", "0", "", ""},  {"WHEA", "0", "", ""},
      {"Disk errors", "0", "", ""},     {"Bugchecks", "0", "", ""},
  };
  EXPECT_EQ(o.metrics, want);
  EXPECT_EQ(o.summary, "0 critical events, 0 WHEA events, 0 disk errors");
  EXPECT_TRUE(o.findings->empty());
}

TEST(StabilityRules, FindingTexts) {
  const StageOutcome o = judgeStability(week(2, 1, 3, 2));
  const std::vector<Finding> want = {
      {"critical", "Hardware errors in the system log", "1 WHEA or machine-check event was recorded.",
       "Update firmware and drivers; if the errors continue, test RAM and the CPU cooling."},
      {"critical", "Disk errors in the system log", "3 storage-related errors were recorded.",
       "Back up now and check the drive with its manufacturer's tool."},
      {"critical", "Blue-screen events found", "2 bugcheck events were recorded.",
       "Review the minidumps and update the failing driver."},
  };
  EXPECT_EQ(o.findings, want);
  EXPECT_EQ(o.summary, "2 critical events, 1 WHEA event, 3 disk errors");
}

TEST(StabilityRules, TopIssuesBecomeAtMostFiveEventMetrics) {
  const StageOutcome three = judgeStability(week(0, 0, 0, 0, {"Service Control Manager: 4", "disk: 2", "Netwtw10: 1"}));
  ASSERT_EQ(three.metrics->size(), 8u);
  EXPECT_EQ((*three.metrics)[5], (Metric{"Event", "Service Control Manager: 4", "", ""}));
  EXPECT_EQ((*three.metrics)[7], (Metric{"Event", "Netwtw10: 1", "", ""}));

  const StageOutcome seven = judgeStability(week(0, 0, 0, 0, numbered(7, "Provider: ")));
  ASSERT_EQ(seven.metrics->size(), 10u);
  EXPECT_EQ(seven.metrics->back(), (Metric{"Event", "Provider: 5", "", ""}));
}

TEST(StabilityRules, LogThatRefusesTheUserIsSkippedAsUnknown) {
  StabilityInfo st;
  st.accessDenied = true;
  st.topIssues = {"Event log unavailable: access denied (needs administrator)"};
  const StageOutcome o = judgeStability(st);
  EXPECT_EQ(o.status, StageStatus::Skipped);
  EXPECT_EQ(o.summary, "Event log unavailable: access denied (needs administrator)");
  EXPECT_EQ(o.metrics, (std::vector<Metric>{{"Event log", "Unknown (needs administrator)", "", ""}}));
  EXPECT_TRUE(o.findings->empty());
}

TEST(StabilityRules, UnreadableLogSkipsTheStage) {
  StabilityInfo st;
  st.topIssues = {"Event log unavailable: powershell.exe timed out"};
  const StageOutcome o = judgeStability(st);
  EXPECT_EQ(o.status, StageStatus::Skipped);
  EXPECT_EQ(o.score, 0);
  EXPECT_EQ(o.summary, "Event log unavailable: powershell.exe timed out");
  EXPECT_EQ(o.metrics, (std::vector<Metric>{{"Event log", "unavailable", "", ""}}));
  EXPECT_TRUE(o.findings->empty());

  EXPECT_EQ(judgeStability(StabilityInfo{}).summary, "Event log unavailable; stage skipped");
}

// The security facts in words: the "Name=True" pairs of the Windows query are never
// shown as they are; a text of another form is shown unchanged.
TEST(SecurityWords, PairsBecomeWords) {
  struct Case {
    std::string (*fn)(const std::string&);
    const char* raw;
    const char* shown;
  };
  const Case cases[] = {
      {tpmWords, "Present, ready=True", "Present, ready"},
      {tpmWords, "Present, ready=False", "Present, not ready"},
      {tpmWords, "Not present", "Not present"},
      {tpmWords, "Unknown (needs administrator)", "Unknown (needs administrator)"},
      {defenderWords, "Real-time=True, antivirus=True", "Real-time protection on \u00b7 antivirus on"},
      {defenderWords, "Real-time=False, antivirus=True", "Real-time protection off \u00b7 antivirus on"},
      {defenderWords, "Unknown", "Unknown"},
      {firewallWords, "Domain=True, Private=True, Public=True", "On (Domain, Private, Public)"},
      {firewallWords, "Domain=True, Private=True, Public=False", "On (Domain, Private) \u00b7 off (Public)"},
      {firewallWords, "Domain=False, Private=False, Public=False", "Off (Domain, Private, Public)"},
      {firewallWords, "Domain=true,Private=FALSE", "On (Domain) \u00b7 off (Private)"},
      {firewallWords, "Domain=Yes", "Domain=Yes"},
      // What Windows left unsaid reads as unknown; a remark after the pairs stays.
      {tpmWords, "Present, ready=Unknown", "Present, readiness unknown"},
      {defenderWords, "Real-time=False, antivirus=False \u00B7 Passive Mode",
       "Real-time protection off \u00b7 antivirus off \u00B7 Passive Mode"},
      {defenderWords, "Real-time=True, antivirus=", "Real-time protection on \u00b7 antivirus unknown"},
      {firewallWords, "Domain=True, Private=, Public=False", "On (Domain) \u00b7 off (Public) \u00b7 unknown (Private)"},
      {firewallWords, "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.fn(c.raw), c.shown) << c.raw;
}

}  // namespace
}  // namespace velto
