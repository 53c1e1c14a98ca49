// The Windows health, security and stability collectors against the fake
// powershell.exe: the canned answers of tests/fixtures/powershell (picked by each
// probe's name in table.tsv) and variants chosen with #fake:file=.
#include "probes/windows_collectors.h"

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "fakes/fake_common.h"
#include "probes/powershell.h"
#include "probes/scripts/needs_admin.h"
#include "probes/scripts/windows_checks.h"
#include "stages/os_checks.h"
#include "support/oem_code_page.h"
#include "support/slow_start.h"
#include "support/status_print.h"
#include "support/test_process.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

// Long enough for a slow start under Wine; a test that shows a deadline passing
// gives its own.
const ProbeLimits kProbes = test::kSlowStartProbes;

bool startsWith(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }

bool findingTitledIn(const StageOutcome& o, const std::string& title) {
  for (const Finding& f : *o.findings) {
    if (f.title == title) return true;
  }
  return false;
}

std::size_t occurrences(std::string_view text, std::string_view word) {
  std::size_t n = 0;
  for (std::size_t pos = text.find(word); pos != std::string_view::npos; pos = text.find(word, pos + 1)) ++n;
  return n;
}

class WindowsCollectors : public ::testing::Test {
 protected:
  /// Answers every script with the fixture file (or other directives) instead of the table.
  void answerWith(const std::string& directives) { answer_.emplace("VELTO_FAKE_PS", directives); }

  std::unique_ptr<test::FakeTools> tools_ = test::FakeTools::withPowerShell();
  test::ScopedEnv noDirectives_{"VELTO_FAKE_PS", std::nullopt};
  std::optional<test::ScopedEnv> answer_;
};

TEST_F(WindowsCollectors, EachScriptIsSentWholeBehindThePreferenceLine) {
  test::TempDir dir;
  const std::string argsFile = dir.file("args.txt");
  const struct {
    ProbeScript probe;
    const char* fixture;
    std::function<void()> collect;
  } cases[] = {
      {scripts::kWindowsHealthProbe, "windows_health.json", [] { collectWindowsHealth(kProbes); }},
      {scripts::kSecurityProbe, "security.json", [] { collectSecurityInfo(kProbes); }},
      {scripts::kStabilityProbe, "stability.json", [] { collectStabilityInfo(kProbes); }},
  };
  for (const auto& c : cases) {
    answerWith("#fake:argsto=" + argsFile + "\n#fake:file=" + c.fixture);
    c.collect();
    const std::string script = std::string(kPsPreferenceLine) + probeCommand(c.probe);
    EXPECT_EQ(test::readFile(argsFile), "-NoProfile\n-NonInteractive\n-ExecutionPolicy\nBypass\n-Command\n" +
                                            fake::escapeArgument(script) + "\n")
        << c.fixture;
  }
}

TEST_F(WindowsCollectors, WindowsHealthOfAHealthyMachine) {
  test::OemCodePage oem;
  const WindowsHealthResult r = collectWindowsHealth(kProbes);
  ASSERT_TRUE(r.ok) << r.error;
  const WindowsHealth& h = r.health;
  EXPECT_TRUE(h.servicesNotRunning.empty());
  EXPECT_TRUE(h.driverProblems.empty());
  ASSERT_EQ(h.startup.size(), 7u);
  EXPECT_EQ(h.startup[0],
            "OneDrive | \"C:\\Program Files\\Microsoft OneDrive\\OneDrive.exe\" /background | "
            "HKU\\S-1-5-21-3623811015-3361044348-30300820-1001\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
  EXPECT_EQ(h.startup[6], "desktop | desktop.ini | Common Startup");
  EXPECT_EQ(h.installedCount, 41);
  ASSERT_EQ(h.installedSample.size(), 30u);
  EXPECT_EQ(h.installedSample[2], "Battle.net ") << "a missing DisplayVersion leaves the blank";
  // The (R) sign arrives as the console code page's single byte (A9: ® in 850, ⌐ in
  // 437) and is read in that code page.
  EXPECT_EQ(h.installedSample[5], test::OemCodePage::pick({{850, "Intel\u00AE Driver & Support Assistant 24.6.49.8"},
                                                           {437, "Intel\u2310 Driver & Support Assistant 24.6.49.8"}}));
  ASSERT_EQ(h.recentUpdates.size(), 5u);
  EXPECT_EQ(h.recentUpdates[0], "KB5048685 12/11/2024 00:00:00");
  EXPECT_EQ(h.updateService, "wuauserv=Running, bits=Running, cryptsvc=Running, trustedinstaller=Stopped");
  EXPECT_FALSE(h.pendingReboot);
  EXPECT_EQ(h.edition, "Microsoft Windows 11 Pro");
  EXPECT_EQ(h.build, "10.0.22631 22631");
  EXPECT_EQ(h.lastBoot, "/Date(1734338117500)/");

  const StageOutcome o = judgeWindowsHealth(r);
  EXPECT_EQ(o.score, 100);
  EXPECT_EQ(o.summary, "0 stopped automatic services, 0 driver problems, 7 startup entries");
}

TEST_F(WindowsCollectors, ServiceListCappedByTheScriptIsKeptAsPrinted) {
  // The cap is the script's: each of its three lists takes the first 40.
  EXPECT_EQ(occurrences(scripts::kWindowsHealth, "Select-Object -First 40"), 3u);
  EXPECT_EQ(occurrences(scripts::kWindowsHealth, "Select-Object -First 30"), 1u);

  answerWith("#fake:file=windows_health_capped.json");
  const WindowsHealthResult r = collectWindowsHealth(kProbes);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.health.servicesNotRunning.size(), 40u);
  EXPECT_EQ(r.health.servicesNotRunning.front(), "AudioEndpointBuilder: Windows Audio Endpoint Builder");
  EXPECT_EQ(r.health.servicesNotRunning[14], "edgeupdate: Microsoft Edge Update Service (edgeupdate)");
  EXPECT_EQ(r.health.servicesNotRunning.back(), "wscsvc: Security Center");
  ASSERT_EQ(r.health.stoppedServices.size(), 40u) << "the details cover the same first 40";
  EXPECT_EQ(r.health.stoppedServices[14].name, "edgeupdate");

  // Ten of the forty are delayed-start or trigger-start and do not count.
  const StageOutcome o = judgeWindowsHealth(r);
  EXPECT_EQ(o.score, 70) << "30 faulty stopped services cost the capped 30";
  EXPECT_EQ((*o.metrics)[3], (Metric{"Automatic services stopped", "30", "", ""}));
  ASSERT_EQ(o.findings->size(), 1u);
  EXPECT_TRUE(startsWith(o.findings->front().detail,
                         "30 automatic services are not running: AudioEndpointBuilder: Windows Audio Endpoint Builder "
                         "(exit code 1067); Audiosrv: Windows Audio (exit code 1053); "))
      << o.findings->front().detail;
  EXPECT_EQ(o.findings->front().detail.find("edgeupdate"), std::string::npos) << o.findings->front().detail;
}

TEST_F(WindowsCollectors, TroubledWindows10Machine) {
  answerWith("#fake:file=windows_health_pending.json");
  const WindowsHealthResult r = collectWindowsHealth(kProbes);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.health.driverProblems.size(), 2u);
  EXPECT_EQ(r.health.driverProblems[0],
            "PCI Simple Communications Controller | PCI\\VEN_8086&DEV_A0E8&SUBSYS_0A2B1028&REV_20\\3&11583659&0&A8 | "
            "code 28");
  EXPECT_TRUE(r.health.recentUpdates.empty());
  EXPECT_TRUE(r.health.pendingReboot);
  EXPECT_EQ(r.health.servicesNotRunning.size(), 3u);

  // Its three stopped services (edgeupdate, MapsBroker, sppsvc) are all delayed-start:
  // stops Windows intends, which cost nothing.
  const StageOutcome o = judgeWindowsHealth(r);
  EXPECT_EQ(o.score, 100 - 20 - 5 - 10 - 5);
  EXPECT_EQ(o.findings->size(), 4u);
  EXPECT_EQ(o.metrics->size(), 9u) << "no hot fix, no \"Latest update\"";
  EXPECT_EQ(o.summary, "0 stopped automatic services, 2 driver problems, 17 startup entries");
}

TEST_F(WindowsCollectors, OnlyStoppedServicesWindowsDidNotMeanToStopCount) {
  // A fresh Windows 11 Home laptop: four automatic services stopped by design
  // (delayed start, trigger start, ended with exit code 0). The same laptop after a
  // restart, when the delayed ones have not started yet (exit code 1077) and the print
  // spooler died at start-up (1067, the process ended unexpectedly).
  const struct {
    const char* fixture;
    std::size_t listed;
    std::int64_t score;
    std::string stoppedMetric;
    std::vector<std::string> titles;
    std::string summary;
  } cases[] = {
      {"windows_health_fresh.json", 4, 100, "0", {},
       "0 stopped automatic services, 0 driver problems, 5 startup entries"},
      {"windows_health_service_failed.json", 5, 95, "1", {"Automatic services are stopped"},
       "1 stopped automatic service, 0 driver problems, 5 startup entries"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    answerWith(std::string("#fake:file=") + c.fixture);
    const WindowsHealthResult r = collectWindowsHealth(kProbes);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.health.servicesNotRunning.size(), c.listed) << "every stopped automatic service is still listed";
    ASSERT_EQ(r.health.stoppedServices.size(), c.listed);
    const StageOutcome o = judgeWindowsHealth(r);
    EXPECT_EQ(o.status, StageStatus::Done);
    EXPECT_EQ(o.score, c.score);
    EXPECT_EQ((*o.metrics)[3], (Metric{"Automatic services stopped", c.stoppedMetric, "", ""}));
    std::vector<std::string> titles;
    for (const Finding& f : *o.findings) titles.push_back(f.title);
    EXPECT_EQ(titles, c.titles);
    EXPECT_EQ(o.summary, c.summary);
  }

  const WindowsHealthResult failed = collectWindowsHealth(kProbes);  // the last case's answer
  const StoppedService& spooler = failed.health.stoppedServices[2];
  EXPECT_EQ(spooler.name, "Spooler");
  EXPECT_EQ(spooler.displayName, "Print Spooler");
  EXPECT_EQ(spooler.exitCode, 1067);
  EXPECT_FALSE(spooler.delayedAutoStart);
  EXPECT_FALSE(spooler.triggerStart);
  EXPECT_TRUE(failed.health.stoppedServices[3].delayedAutoStart && failed.health.stoppedServices[3].triggerStart)
      << "sppsvc is both";
  EXPECT_EQ(judgeWindowsHealth(failed).findings->front().detail,
            "1 automatic service is not running: Spooler: Print Spooler (exit code 1067)");
}

TEST_F(WindowsCollectors, AFresh24H2InGermanCountsNoneOfItsIntendedStops) {
  // Per-user templates (CDPUserSvc, OneSyncSvc, webthreatdefusersvc, WpnUserService:
  // Type 0x60), delayed services that ended or have not started yet, a trigger-start
  // one that ended: eight stopped automatic services, none a fault.
  test::OemCodePage oem;
  answerWith("#fake:file=windows_health_24h2.json");
  const WindowsHealthResult r = collectWindowsHealth(kProbes);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.health.stoppedServices.size(), 8u);
  EXPECT_EQ(r.health.servicesNotRunning[0], "CDPUserSvc: Benutzerdienst f\u00fcr die Plattform f\u00fcr verbundene Ger\u00e4te");
  EXPECT_EQ(r.health.stoppedServices[0].serviceType, 0x60);
  EXPECT_TRUE(isUserServiceTemplate(r.health.stoppedServices[0]));
  EXPECT_TRUE(faultyStoppedServices(r.health).empty());
  // The hot fixes in the German short date format, newest first: 13.09.2024 would be
  // lost and 11.12.2024 read as November 12 by the invariant culture.
  EXPECT_EQ(r.health.dateFormat, "dd.MM.yyyy");
  EXPECT_EQ(r.health.recentUpdates,
            (std::vector<std::string>{"KB5048667 12/11/2024 00:00:00", "KB5046617 11/13/2024 00:00:00",
                                      "KB5044284 10/09/2024 00:00:00", "KB5043080 09/13/2024 00:00:00"}));

  const StageOutcome o = judgeWindowsHealth(r);
  EXPECT_EQ(o.score, 100);
  EXPECT_TRUE(o.findings->empty());
  EXPECT_EQ((*o.metrics)[3], (Metric{"Automatic services stopped", "0", "", ""}));
  EXPECT_EQ(o.metrics->back(), (Metric{"Latest update", "KB5048667 12/11/2024 00:00:00", "", ""}));
  EXPECT_EQ(o.summary, "0 stopped automatic services, 0 driver problems, 3 startup entries");
}

TEST_F(WindowsCollectors, ACrashedDelayedStartWindowsSearchIsCountedWithItsCode) {
  answerWith("#fake:file=windows_health_search_crashed.json");
  const WindowsHealthResult r = collectWindowsHealth(kProbes);
  ASSERT_TRUE(r.ok) << r.error;
  const StoppedService& search = r.health.stoppedServices.back();
  EXPECT_EQ(search.name, "WSearch");
  EXPECT_TRUE(search.delayedAutoStart);
  EXPECT_EQ(search.exitCode, 1067);
  EXPECT_EQ(r.health.stoppedServices[3].specificExitCode, 2147942405);

  const StageOutcome o = judgeWindowsHealth(r);
  EXPECT_EQ(o.score, 90);
  EXPECT_EQ((*o.metrics)[3], (Metric{"Automatic services stopped", "2", "", ""}));
  ASSERT_EQ(o.findings->size(), 1u);
  EXPECT_EQ(o.findings->front().detail,
            "2 automatic services are not running: SgrmBroker: System Guard Runtime Monitor Broker (service-specific "
            "code 0x80070005); WSearch: Windows Search (exit code 1067)");
}

TEST_F(WindowsCollectors, AnyReaderErrorDropsTheWindowsHealthRecord) {
  const struct {
    const char* directives;
    std::string error;  // the whole text, or its start when it ends in "..."
  } cases[] = {
      {"#fake:file=windows_health_wrong_kind.json",
       "PowerShell JSON: json: cannot unmarshal string into field \"driverProblems\" of type list: "
       "{\"servicesNotRunning\":[],\"startup\":[\"OneDrive | ..."},
      {"#fake:exit=1", "exit status 1"},
      {"#fake:say=", "empty PowerShell output"},
      {"#fake:say=Get-CimInstance : Access denied", "PowerShell JSON: json: ..."},
  };
  for (const auto& c : cases) {
    answerWith(c.directives);
    const WindowsHealthResult r = collectWindowsHealth(kProbes);
    EXPECT_FALSE(r.ok) << c.directives;
    if (c.error.ends_with("...")) {
      EXPECT_TRUE(startsWith(r.error, c.error.substr(0, c.error.size() - 3))) << r.error;
    } else {
      EXPECT_EQ(r.error, c.error);
    }
    EXPECT_TRUE(r.health.startup.empty()) << "nothing of a half-read record is kept";
    EXPECT_EQ(judgeWindowsHealth(r).status, StageStatus::Warn);
  }
}

TEST_F(WindowsCollectors, SecurityOfAWellProtectedMachine) {
  const SecurityInfo s = collectSecurityInfo(kProbes);
  EXPECT_EQ(s.secureBoot, "On");
  EXPECT_EQ(s.tpm, "Present, ready=True");
  EXPECT_EQ(s.defender, "Real-time=True, antivirus=True");
  EXPECT_EQ(s.firewall, "Domain=True, Private=True, Public=True");
  EXPECT_EQ(s.bitLocker, "On");
  EXPECT_FALSE(s.pendingReboot);
  EXPECT_EQ(s.latestUpdate, "KB5048685 12/11/2024") << "the newest of three, not the last listed";
  EXPECT_EQ(s.osBuild, "Microsoft Windows 11 Pro 10.0.22631 22631");
  EXPECT_EQ(s.defenderMode, "Normal");
  EXPECT_TRUE(s.securityCenter);
  ASSERT_EQ(s.antivirusProducts.size(), 1u);
  EXPECT_EQ(s.antivirusProducts[0].name, "Windows Defender");
  EXPECT_EQ(s.antivirusProducts[0].state, 397568);
  const StageOutcome o = judgeSecurity(s);
  EXPECT_EQ(o.score, 95);
  EXPECT_TRUE(o.findings->empty());
  EXPECT_EQ(o.metrics->back(), (Metric{"Antivirus", "Windows Defender (on, up to date)", "", ""}));
}

TEST_F(WindowsCollectors, AWarningBeforeTheSecurityReplyChangesNothing) {
  answerWith("#fake:warn=The names of some imported commands from the module 'Defender' include unapproved verbs.\n"
             "#fake:file=security.json");
  const SecurityInfo s = collectSecurityInfo(kProbes);
  EXPECT_EQ(s.secureBoot, "On");
  EXPECT_EQ(s.osBuild, "Microsoft Windows 11 Pro 10.0.22631 22631");
  EXPECT_EQ(judgeSecurity(s).score, 95);
}

TEST_F(WindowsCollectors, SecurityMembersNotFilledStayUnknown) {
  // Windows 10 Home on legacy BIOS firmware: no Secure Boot and no TPM, as Windows
  // says; Defender's service stopped, no BitLocker cmdlet (and a number where its
  // text belongs), no firewall member, no hot fix: the reader's error is ignored.
  answerWith("#fake:file=security_partial.json");
  const SecurityInfo s = collectSecurityInfo(kProbes);
  EXPECT_EQ(s.secureBoot, "Unsupported");
  EXPECT_EQ(s.tpm, "Not present");
  EXPECT_EQ(s.defender, "Unknown");
  EXPECT_EQ(s.firewall, "Unknown");
  EXPECT_EQ(s.bitLocker, "Unknown");
  EXPECT_FALSE(s.pendingReboot);
  EXPECT_EQ(s.latestUpdate, "Unknown");
  EXPECT_EQ(s.osBuild, "Microsoft Windows 10 Home 10.0.19045 19045");
  const StageOutcome o = judgeSecurity(s);
  EXPECT_EQ(o.score, 50);
  EXPECT_TRUE(o.findings->empty());
  EXPECT_EQ(o.metrics->back(), (Metric{"Antivirus", "None registered", "", ""}));
}

TEST_F(WindowsCollectors, FailedSecurityScriptIsAllUnknown) {
  for (const char* directives : {"#fake:exit=1", "#fake:say=Confirm-SecureBootUEFI : Access was denied."}) {
    answerWith(directives);
    const SecurityInfo s = collectSecurityInfo(kProbes);
    for (const std::string* text : {&s.secureBoot, &s.tpm, &s.defender, &s.firewall, &s.bitLocker, &s.latestUpdate,
                                    &s.osBuild})
      EXPECT_EQ(*text, "Unknown") << directives;
    EXPECT_FALSE(s.pendingReboot);
    EXPECT_FALSE(s.securityCenter);
    EXPECT_EQ(judgeSecurity(s).score, 50);
  }
}

TEST_F(WindowsCollectors, ScriptsTellARefusalFromAMissingFeature) {
  // No PowerShell runs here, so the scripts are checked for their shape: every probe
  // that may be refused or missing runs with -ErrorAction Stop, and its catch names
  // the failure through Get-VeltoFailure, which asks Test-NeedsAdmin first.
  const std::string security(scripts::kSecurity);
  EXPECT_NE(security.find("function Test-NeedsAdmin($record)"), std::string::npos);
  const std::size_t failure = security.find("function Get-VeltoFailure($record) {\n  if (Test-NeedsAdmin $record)");
  EXPECT_NE(failure, std::string::npos);
  for (const char* probe : {"Confirm-SecureBootUEFI", "Get-Tpm", "Get-MpComputerStatus",
                            "Get-NetFirewallProfile -PolicyStore ActiveStore", "Get-BitLockerVolume -MountPoint $env:SystemDrive"}) {
    const std::size_t at = security.find(std::string(probe));
    ASSERT_NE(at, std::string::npos) << probe;
    EXPECT_NE(security.substr(at, 80).find("-ErrorAction Stop"), std::string::npos) << probe;
    const std::size_t catchAt = security.find("} catch {", at);
    ASSERT_NE(catchAt, std::string::npos) << probe;
    EXPECT_NE(security.substr(catchAt, 60).find("= Get-VeltoFailure $_"), std::string::npos)
        << probe << ": " << security.substr(catchAt, 60);
  }
  EXPECT_NE(std::string(scripts::kStability).find("-ErrorVariable readErrors"), std::string::npos);
  EXPECT_NE(std::string(scripts::kStability).find("accessDenied = @($readErrors | Where-Object { Test-NeedsAdmin $_ })"),
            std::string::npos);
  // The shared text names no cmdlet of its own.
  EXPECT_EQ(std::string_view(kTestNeedsAdminFunction).find("Get-"), std::string_view::npos);
}

TEST_F(WindowsCollectors, SecurityOfAStandardUser) {
  // Confirm-SecureBootUEFI, Get-Tpm and Get-BitLockerVolume refuse a standard user;
  // the boot state Windows records and the TPM's device are read by everyone.
  answerWith("#fake:file=security_standard_user.json");
  const SecurityInfo s = collectSecurityInfo(kProbes);
  EXPECT_EQ(s.secureBoot, "On");
  EXPECT_EQ(s.tpm, "Present, ready=Unknown");
  EXPECT_EQ(s.bitLocker, "Unknown (needs administrator)");
  EXPECT_EQ(s.defender, "Real-time=True, antivirus=True");
  EXPECT_EQ(s.firewall, "Domain=True, Private=True, Public=True");

  const StageOutcome o = judgeSecurity(s);
  EXPECT_EQ(o.score, 90) << "only what BitLocker earns is not given";
  EXPECT_TRUE(o.findings->empty());
  EXPECT_EQ((*o.metrics)[4], (Metric{"BitLocker", "Unknown (needs administrator)", "", ""}));
  EXPECT_EQ(o.summary,
            "Secure Boot On \u00B7 TPM Present, readiness unknown \u00B7 firewall On (Domain, Private, Public)");
}

TEST_F(WindowsCollectors, SecurityFactsAreDefiniteOnlyWhereWindowsSaidSo) {
  const struct {
    const char* fixture;
    const char* secureBoot;
    const char* tpm;
    std::int64_t score;
  } cases[] = {
      // Neither the boot state nor the firmware type recorded, Confirm-SecureBootUEFI
      // failing with 0x80070032 and Get-Tpm with TBS_E_INTERNAL_ERROR, no device listed.
      {"security_undetermined.json", "Unknown", "Unknown", 75},
      // Get-Tpm's documented "no TPM" outcome, TBS_E_TPM_NOT_FOUND.
      {"security_no_tpm.json", "On", "Not present", 85},
      // Legacy BIOS firmware (PEFirmwareType 1) and Confirm-SecureBootUEFI's
      // PlatformNotSupportedException.
      {"security_partial.json", "Unsupported", "Not present", 50},
  };
  for (const auto& c : cases) {
    answerWith(std::string("#fake:file=") + c.fixture);
    const SecurityInfo s = collectSecurityInfo(kProbes);
    EXPECT_EQ(s.secureBoot, c.secureBoot) << c.fixture;
    EXPECT_EQ(s.tpm, c.tpm) << c.fixture;
    const StageOutcome o = judgeSecurity(s);
    EXPECT_EQ(o.score, c.score) << c.fixture;
    EXPECT_EQ(findingTitledIn(o, "Secure Boot is off"), false) << c.fixture;
  }
}

TEST_F(WindowsCollectors, AThirdPartySuiteWithDefenderPassiveIsNoPenalty) {
  // A retail laptop with Norton 360: Defender passive, the Windows firewall profiles
  // handed to the suite, German Windows with its dd.MM.yyyy dates.
  answerWith("#fake:file=security_suite.json");
  const SecurityInfo s = collectSecurityInfo(kProbes);
  EXPECT_EQ(s.defender, "Real-time=False, antivirus=False \u00B7 Passive Mode");
  EXPECT_EQ(s.defenderMode, "Passive Mode");
  EXPECT_EQ(s.firewall, "Domain=False, Private=False, Public=False");
  EXPECT_EQ(s.latestUpdate, "KB5048685 12/11/2024") << "11.12.2024 is December 11, and the newest";
  ASSERT_EQ(s.antivirusProducts.size(), 2u);
  ASSERT_EQ(s.firewallProducts.size(), 1u);

  const StageOutcome o = judgeSecurity(s);
  EXPECT_EQ(o.score, 95);
  EXPECT_TRUE(o.findings->empty());
  ASSERT_EQ(o.metrics->size(), 10u);
  EXPECT_EQ((*o.metrics)[8],
            (Metric{"Antivirus", "Windows Defender (off, up to date) \u00B7 Norton 360 (on, up to date)", "", ""}));
  EXPECT_EQ((*o.metrics)[9], (Metric{"Third-party firewall", "Norton 360 (on)", "", ""}));
}

TEST_F(WindowsCollectors, APcWhoseOnlyAntivirusIsOffIsPenalised) {
  const struct {
    const char* fixture;
    const char* detail;
  } cases[] = {
      {"security_av_off.json", "Microsoft Defender real-time protection is disabled."},
      {"security_suite_off.json",
       "No registered antivirus reports real-time protection on: Windows Defender (off, up to date) \u00B7 McAfee "
       "LiveSafe (off, out of date)."},
  };
  for (const auto& c : cases) {
    answerWith(std::string("#fake:file=") + c.fixture);
    const StageOutcome o = judgeSecurity(collectSecurityInfo(kProbes));
    EXPECT_EQ(o.score, 60 + 10 - 10 + 10 + 5) << c.fixture;
    ASSERT_EQ(o.findings->size(), 1u) << c.fixture;
    EXPECT_EQ(o.findings->front(), (Finding{"warn", "Real-time protection is off", c.detail,
                                            "Turn real-time protection back on, or confirm another antivirus is active."}))
        << c.fixture;
  }
}

TEST_F(WindowsCollectors, WithoutSecurityCenterTheProductsAreUnknownNotOff) {
  // Windows Server has no root/SecurityCenter2; Defender answers for itself.
  answerWith("#fake:file=security_server.json");
  const SecurityInfo s = collectSecurityInfo(kProbes);
  EXPECT_FALSE(s.securityCenter);
  const StageOutcome o = judgeSecurity(s);
  EXPECT_EQ(o.score, 95);
  EXPECT_EQ((*o.metrics)[8], (Metric{"Antivirus", "Unknown", "", ""}));
}

TEST(SecurityReply, CapturedRepliesDecodeWithoutTheFake) {
  // The decoder alone, on the captured replies: what the collector returns is what it makes.
  const auto decoded = [](const char* fixture) {
    const auto bytes = test::readFile(std::string(VELTO_FAKE_FIXTURES) + "/" + fixture);
    EXPECT_TRUE(bytes) << fixture;
    return decodeSecurityInfo({std::string(trimSpace(bytes.value_or(""))), {}});
  };
  const SecurityInfo suite = decoded("security_suite.json");
  EXPECT_EQ(suite.antivirusProducts[1].name, "Norton 360");
  EXPECT_TRUE(productOn(suite.antivirusProducts[1].state));
  EXPECT_TRUE(productUpToDate(suite.antivirusProducts[1].state));
  EXPECT_FALSE(productOn(suite.antivirusProducts[0].state)) << "Defender registered as off beside it";
  EXPECT_TRUE(isMicrosoftDefender(suite.antivirusProducts[0]));
  EXPECT_FALSE(isMicrosoftDefender(suite.antivirusProducts[1]));
  EXPECT_EQ(suite.latestUpdate, "KB5048685 12/11/2024");
  const SecurityInfo off = decoded("security_av_off.json");
  EXPECT_EQ(off.defender, "Real-time=False, antivirus=True");
  EXPECT_EQ(decoded("security_undetermined.json").tpm, "Unknown");
  EXPECT_EQ(decoded("security_server.json").securityCenter, false);
}

TEST_F(WindowsCollectors, EventLogThatRefusesTheUserIsNotAQuietWeek) {
  answerWith("#fake:file=stability_denied.json");
  const StabilityInfo st = collectStabilityInfo(kProbes);
  EXPECT_TRUE(st.accessDenied);
  EXPECT_FALSE(st.available);
  EXPECT_EQ(st.topIssues, std::vector<std::string>{"Event log unavailable: access denied (needs administrator)"});
  const StageOutcome o = judgeStability(st);
  EXPECT_EQ(o.status, StageStatus::Skipped) << "not scored, so not a clean 100";
  EXPECT_EQ(o.summary, "Event log unavailable: access denied (needs administrator)");
  EXPECT_EQ(o.metrics, (std::vector<Metric>{{"Event log", "Unknown (needs administrator)", "", ""}}));
  EXPECT_TRUE(o.findings->empty());
}

TEST_F(WindowsCollectors, StabilityOfAnOrdinaryWeek) {
  const StabilityInfo st = collectStabilityInfo(kProbes);
  EXPECT_TRUE(st.available);
  EXPECT_EQ(st.criticalEvents, 0);
  EXPECT_EQ(st.warnings, 7);
  EXPECT_EQ(st.topIssues, (std::vector<std::string>{"Service Control Manager: 4", "Microsoft-Windows-DistributedCOM: 2",
                                                    "Microsoft-Windows-Time-Service: 1"}));
  const StageOutcome o = judgeStability(st);
  EXPECT_EQ(o.score, 100);
  EXPECT_EQ(o.metrics->size(), 8u);
}

TEST_F(WindowsCollectors, QuietWeek) {
  answerWith("#fake:file=stability_quiet.json");
  const StabilityInfo st = collectStabilityInfo(kProbes);
  EXPECT_TRUE(st.available);
  for (const std::int64_t count : {st.criticalEvents, st.warnings, st.whea, st.diskErrors, st.bugChecks})
    EXPECT_EQ(count, 0);
  EXPECT_TRUE(st.topIssues.empty());
}

TEST_F(WindowsCollectors, TroubledWeek) {
  answerWith("#fake:file=stability_troubled.json");
  const StabilityInfo st = collectStabilityInfo(kProbes);
  ASSERT_TRUE(st.available);
  EXPECT_EQ(st.topIssues.size(), 5u);
  const StageOutcome o = judgeStability(st);
  EXPECT_EQ(o.score, 100 - 15 - 16 - 30 - 20);
  EXPECT_EQ(o.findings->size(), 3u);
  EXPECT_EQ(o.summary, "2 critical events, 1 WHEA event, 3 disk errors");
}

TEST_F(WindowsCollectors, EventLogScriptThatTimesOut) {
  answerWith("#fake:sleep=forever");
  const StabilityInfo st = collectStabilityInfo({.script = 2s});
  EXPECT_FALSE(st.available);
  EXPECT_EQ(st.criticalEvents, 0);
  EXPECT_EQ(st.topIssues, std::vector<std::string>{"Event log unavailable: powershell.exe timed out"});
  const StageOutcome o = judgeStability(st);
  EXPECT_EQ(o.status, StageStatus::Skipped);
  EXPECT_EQ(o.summary, "Event log unavailable: powershell.exe timed out");
}

TEST_F(WindowsCollectors, EventLogReplyWithAWrongMemberKeepsWhatDecoded) {
  answerWith(R"(#fake:say={"criticalEvents":3,"warnings":"many","whea":0,"diskErrors":1,"bugChecks":0,"topIssues":["disk: 1"]})");
  const StabilityInfo st = collectStabilityInfo(kProbes);
  EXPECT_FALSE(st.available);
  EXPECT_EQ(st.criticalEvents, 3);
  EXPECT_EQ(st.diskErrors, 1);
  ASSERT_EQ(st.topIssues.size(), 2u);
  EXPECT_EQ(st.topIssues[0], "disk: 1");
  EXPECT_TRUE(startsWith(st.topIssues[1],
                         "Event log unavailable: PowerShell JSON: json: cannot unmarshal string into field \"warnings\""))
      << st.topIssues[1];
  // The stage is skipped with the failure as its summary, not the provider entry before it.
  const StageOutcome o = judgeStability(st);
  EXPECT_EQ(o.status, StageStatus::Skipped);
  EXPECT_EQ(o.summary, st.topIssues[1]);
}

}  // namespace
}  // namespace velto
