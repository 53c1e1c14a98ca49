#!/usr/bin/env python3
"""Unattended runs (-once) and -no-upload, with the built agent against devsite on
loopback, the fake powershell.exe answering every probe and a fake URL opener on the
path (the set-up of tests/e2e/e2e_run.py, whose Build and DevSite this reuses). With
--wine the Windows build runs under Wine.

  once_process_test.py --agent <VeltoPcRepair> --devsite <devsite> --fakes <folder>
                       [--wine <wine-run wrapper> --prefix <WINEPREFIX>]

Checks: a benchmark with -once prints one line per stage, the overall line and the
report's path, uploads the report to devsite and exits 0; with -no-upload (a scan)
devsite receives no report and no repair-channel call while /api/upload answers 409;
Ctrl+C during the storage stage exits 130 and leaves no temporary file; a run stopped
from the local page ends in error and exits 1; a run whose report cannot be saved
exits 3.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import e2e_run  # noqa: E402  (Build, DevSite and the HTTP and /proc helpers)

ARGS = None
BANNER_END = "Close this window or press Ctrl+C to stop."
STATUSES = "done|warn|fail|error|skipped"
# A stage line: two blanks, the label in 18 columns, the status in 8, the score (or
# "-" for a skipped stage) in 3, then the summary.
STAGE_LINE = re.compile(r"^  (.{18}) (%s) +(\d{1,3}|-)(  .*)?$" % STATUSES)
OVERALL_LINE = re.compile(r"^  Overall: (\d{1,3})% grade ([A-F][+-]?)( \u00b7 .+)?$")


def stage_labels(agent):
    """The labels of the stages the agent's state lists while its run goes on: its
    stage table's, for the mode."""
    labels = [s.get("label", "") for s in agent.state().get("stages", [])]
    if not labels:
        raise AssertionError("the state lists no stages")
    return labels


class OnceAgent:
    """One agent process started with -once; its standard output is collected line by
    line as it comes."""

    def __init__(self, build, site, *extra, env=None):
        self.build = build
        self.port = e2e_run.free_port()
        args = ["-once", "-addr", f"127.0.0.1:{self.port}", "-site", site.url, "-benchmark-site", site.url,
                "-latency-target", f"127.0.0.1:{site.port}", "-memory-mb", "16", "-disk-mb", "32", *extra]
        self.proc = subprocess.Popen(build.command(build.args.agent, *args), stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, env=dict(build.env, **(env or {})),
                                     text=True, encoding="utf-8", errors="replace")
        self.lines = []
        self.stderr = []
        self.banner_done = threading.Event()
        threading.Thread(target=self._read_out, daemon=True).start()
        threading.Thread(target=lambda: self.stderr.extend(self.proc.stderr), daemon=True).start()
        if not self.banner_done.wait(120):
            self.kill()
            raise AssertionError("no banner within 120 s: " + "".join(self.stderr))

    def _read_out(self):
        for line in self.proc.stdout:
            self.lines.append(line.rstrip("\r\n"))
            if BANNER_END in line:
                self.banner_done.set()
        self.banner_done.set()

    def after_banner(self):
        """The lines after the banner (and its closing empty line)."""
        i = next(i for i, line in enumerate(self.lines) if BANNER_END in line)
        return self.lines[i + 2:]

    def wait(self, limit):
        code = self.proc.wait(limit)
        time.sleep(0.2)  # the reader thread takes the last lines
        return code

    def program_pid(self):
        """The process running the agent's code (under Wine a descendant of the loader)."""
        name = os.path.basename(self.build.args.agent)
        if name in e2e_run.cmdline(self.proc.pid):
            return self.proc.pid
        for entry in os.listdir("/proc"):
            if entry.isdigit() and name in e2e_run.cmdline(int(entry)) and \
                    e2e_run.environ_has(int(entry), self.build.token):
                return int(entry)
        return self.proc.pid

    def state(self):
        try:
            return e2e_run.agent_state(self)
        except OSError:
            return {}

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        time.sleep(0.2)  # the reader threads reach the end of the pipes
        self.proc.stdout.close()
        self.proc.stderr.close()


def wait_until(what, check, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        got = check()
        if got:
            return got
        time.sleep(0.1)
    raise AssertionError(f"waited {limit} s for {what}")


class OnceTest(unittest.TestCase):
    build = None
    site = None
    work = None

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="velto-once-")
        if ARGS.wine and not os.path.isdir(os.path.join(ARGS.prefix, "drive_c", "users")):
            # Build looks for the prefix's user folder (reports, temporary files), so
            # a prefix not used before is made first.
            subprocess.run([ARGS.wine, "wineboot", "--init"], env=dict(os.environ, WINEPREFIX=os.path.abspath(
                ARGS.prefix)), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300, check=True)
        cls.build = e2e_run.Build(ARGS, cls.work, uuid.uuid4().hex)
        cls.site = e2e_run.DevSite(cls.build)

    @classmethod
    def tearDownClass(cls):
        cls.site.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        # Each test starts with an empty site.
        e2e_run.request(self.site.port, "DELETE", "/_admin/requests")

    def site_reports(self):
        status, reports = e2e_run.admin(self.site, "GET", "/_admin/reports")
        self.assertEqual(status, 200)
        return reports

    def start(self, *extra, env=None):
        agent = OnceAgent(self.build, self.site, *extra, env=env)
        self.addCleanup(agent.kill)
        return agent

    def test_benchmark_prints_each_stage_uploads_and_exits_0(self):
        before = len(self.site_reports())
        agent = self.start("-mode", "benchmark")
        self.assertIn("  Unattended run (-once): one line per stage, then the agent exits.", agent.lines)
        labels = stage_labels(agent)
        code = agent.wait(ARGS.timeout)
        out = agent.after_banner()
        self.assertEqual(code, 0, "\n".join(agent.lines) + "".join(agent.stderr))

        stages = [STAGE_LINE.match(line) for line in out[:len(labels)]]
        self.assertTrue(all(stages), out)
        self.assertEqual(sorted(m.group(1).rstrip() for m in stages), sorted(labels))
        # Nobody is at the page of an unattended run: the display check is left out.
        display = next(m for m in stages if m.group(1).rstrip() == "Display")
        self.assertEqual((display.group(2), display.group(3)), ("skipped", "-"))
        rest = out[len(labels):]
        self.assertEqual(len(rest), 3, out)
        self.assertRegex(rest[0], OVERALL_LINE)
        self.assertTrue(rest[1].startswith("  Report: "), rest[1])
        self.assertTrue(rest[2].startswith(f"  Uploaded: {self.site.url}/r/"), rest[2])

        # The saved report is the one devsite holds.
        report_id = re.search(r"pc-benchmark-([A-Za-z0-9_-]+)\.json$", rest[1]).group(1)
        self.assertTrue(os.path.isfile(os.path.join(self.build.config_dir(), "VeltoPC",
                                                    f"pc-benchmark-{report_id}.json")))
        reports = self.site_reports()
        self.assertEqual(len(reports), before + 1)
        self.assertEqual(reports[-1]["kind"], "benchmark")
        self.assertEqual(rest[2], f"  Uploaded: {self.site.url}/r/{reports[-1]['id']}")
        # No browser: the opener was never started.
        self.assertFalse(os.path.exists(self.build.opened) and open(self.build.opened).read().strip())

    def test_no_upload_scan_sends_nothing_and_refuses_the_upload_route(self):
        before = len(self.site_reports())
        agent = self.start("-mode", "scan", "-no-upload")
        self.assertIn("  Uploads: off (-no-upload). Reports stay on this PC; only the network test reaches the "
                      "site.", agent.lines)
        status, body = e2e_run.request(agent.port, "POST", "/api/upload")
        self.assertEqual((status, body), (409, "uploads are turned off (-no-upload)\n"))
        self.assertEqual(agent.state().get("repairStatus"), "upload-off")
        labels = stage_labels(agent)
        code = agent.wait(ARGS.timeout)
        out = agent.after_banner()
        self.assertEqual(code, 0, "\n".join(agent.lines) + "".join(agent.stderr))
        self.assertEqual(out[-1], "  Upload: off (-no-upload); the report stays on this PC")
        self.assertTrue(out[-2].startswith("  Report: ") and "pc-repair-" in out[-2], out)
        self.assertRegex(out[-3], OVERALL_LINE)
        self.assertEqual(len(out), len(labels) + 3, out)  # one line per stage of the scan

        self.assertEqual(len(self.site_reports()), before)
        got = e2e_run.DevSite.requests(self.site)
        paths = sorted({r.get("path") for r in got})
        # Only the network stage's own measurements reached the site.
        self.assertTrue(all(p == "/api/speed" for p in paths), paths)

    def test_ctrl_c_exits_130_and_leaves_no_temporary_file(self):
        agent = self.start("-mode", "benchmark", "-disk-mb", "256")
        wait_until("the storage stage's temporary file", self.build.temp_leftovers, 300)
        os.kill(agent.program_pid(), signal.SIGINT)
        code = agent.wait(30)
        self.assertEqual(code, 130, "\n".join(agent.lines) + "".join(agent.stderr))
        time.sleep(1.0)
        self.assertEqual(self.build.temp_leftovers(), [])
        self.assertEqual(e2e_run.children_left(self.build.token), [])

    def test_a_run_stopped_at_the_page_ends_in_error_and_exits_1(self):
        agent = self.start("-mode", "benchmark")
        wait_until("the run", lambda: agent.state().get("status") == "running", 60)
        status, _ = e2e_run.request(agent.port, "POST", "/api/cancel")
        self.assertEqual(status, 200)
        code = agent.wait(60)
        self.assertEqual(code, 1, "\n".join(agent.lines) + "".join(agent.stderr))
        self.assertEqual(agent.after_banner()[-1], "  Stopped: benchmark cancelled")

    def test_a_report_that_cannot_be_saved_exits_3(self):
        if ARGS.wine:
            self.skipTest("the Windows build's data folder is the Wine prefix's own; the unit tests check the "
                          "status under Wine")
        # A file where the data folder should be: the report cannot be written.
        blocked = os.path.join(self.work, "blocked-config")
        os.makedirs(blocked, exist_ok=True)
        open(os.path.join(blocked, "VeltoPC"), "w").close()
        before = len(self.site_reports())
        agent = self.start("-mode", "benchmark", env={"XDG_CONFIG_HOME": blocked})
        code = agent.wait(ARGS.timeout)
        out = agent.after_banner()
        self.assertEqual(code, 3, "\n".join(agent.lines) + "".join(agent.stderr))
        self.assertIn("  Report: not saved (see the log on the local page)", out)
        # The run itself completed and its report still reached the site.
        self.assertRegex(out[-3], OVERALL_LINE)
        self.assertTrue(out[-1].startswith(f"  Uploaded: {self.site.url}/r/"), out)
        self.assertEqual(len(self.site_reports()), before + 1)


def main():
    global ARGS
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--agent", required=True)
    p.add_argument("--devsite", required=True)
    p.add_argument("--fakes", required=True)
    p.add_argument("--fixtures", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures",
                                                     "powershell"))
    p.add_argument("--wine")
    p.add_argument("--prefix")
    p.add_argument("--timeout", type=int, default=600, help="seconds a run may take")
    ARGS, rest = p.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
