#!/usr/bin/env python3
"""End-to-end scan with the repair channel, every address on loopback: the agent runs
a scan against the devsite program, uploads the report, opens the report's page
through a stand-in URL opener, and once a session is opened through devsite's admin
routes runs a signed dns_flush job through the fake powershell.exe and posts its
result. The access key and the session token appear nowhere the user can see.
With -confirm-repairs, jobs wait for the answer posted from this PC's page: allowed
they run, declined they run nothing; the repair journal keeps every job, the one
whose agent was killed while it ran included, and a restarted agent reads it back.

Usage: repair_process_test.py <VeltoPcRepair> <devsite> <fake powershell.exe> <echo_args>
"""
import glob
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

AGENT = DEVSITE = FAKE_PS = ECHO_ARGS = None
NO_PROXY = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def call(url, method="GET", body=None, timeout=10):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, method=method)
    if data is not None:
        req.add_header("Content-Type", "application/json")
    try:
        with NO_PROXY.open(req, timeout=timeout) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()
    except urllib.error.URLError:
        return 0, b""  # not listening yet


def call_json(url, method="GET", body=None):
    status, raw = call(url, method, body)
    return status, json.loads(raw) if raw else None


def read_text(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError:
        return None


def wait_for(what, check, limit=120):
    deadline = time.monotonic() + limit
    last = None
    while time.monotonic() < deadline:
        last = check()
        if last:
            return last
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what + "; last: %r" % (last,))


class AgentOnDevsite(unittest.TestCase):
    """A scan-mode agent (with EXTRA_FLAGS) against a devsite of its own."""
    EXTRA_FLAGS = []

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="velto-repair-e2e-")
        self.addCleanup(shutil.rmtree, self.work, True)
        tools = self.tools = os.path.join(self.work, "tools")
        os.mkdir(tools)
        shutil.copy(FAKE_PS, os.path.join(tools, "powershell.exe"))
        shutil.copy(ECHO_ARGS, os.path.join(tools, "xdg-open"))
        self.opened = os.path.join(self.work, "opened.txt")
        self.config = os.path.join(self.work, "config")
        os.mkdir(self.config)

        self.site = subprocess.Popen([DEVSITE, "-addr", "127.0.0.1:0", "-data", os.path.join(self.work, "site")],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(self.stop, self.site)
        line = self.site.stdout.readline()
        m = re.fullmatch(r"devsite listening on (http://(127\.0\.0\.1:\d+))\n", line)
        self.assertIsNotNone(m, "devsite did not start: %r" % line)
        self.site_url, self.site_addr = m.group(1), m.group(2)

        env = dict(os.environ)
        env["PATH"] = tools + os.pathsep + env.get("PATH", "")
        env["VELTO_ECHO_ARGS_FILE"] = self.opened
        env["XDG_CONFIG_HOME"] = self.config
        env.pop("VELTO_FAKE_PS", None)
        for proxy in ["http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"]:
            env.pop(proxy, None)
        self.port = free_port()
        self.agent_url = "http://127.0.0.1:%d" % self.port
        self.agent = subprocess.Popen(
            [AGENT, "-mode", "scan", "-addr", "127.0.0.1:%d" % self.port, "-site", self.site_url,
             "-benchmark-site", self.site_url, "-latency-target", self.site_addr, "-memory-mb", "16",
             "-disk-mb", "16"] + self.EXTRA_FLAGS,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        self.addCleanup(self.stop, self.agent)

    @staticmethod
    def stop(proc):
        if proc.stdout.closed:
            return ""
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        out = proc.stdout.read()
        proc.stdout.close()
        proc.stderr.close()
        return out

    def state(self):
        status, raw = call(self.agent_url + "/api/state")
        return json.loads(raw) if status == 200 else None

    def repair_lines(self, state):
        return [row["message"] for row in (state.get("log") or []) if row["level"] == "repair"]

    def scan_and_upload(self):
        """Waits for the launch-started scan (answering the page's two checks) and its
        upload; returns the state and the report devsite received."""
        wait_for("the scan to start", lambda: (self.state() or {}).get("status") in ("running", "done"))
        display = {"width": 1920, "height": 1080, "pixelRatio": 1, "refreshHz": 60, "fps": 59.9, "jitterMs": 0.4,
                   "colorDepth": 24, "measured": True, "visibility": "visible"}
        self.assertEqual(call(self.agent_url + "/api/display", "POST", display)[0], 200)
        self.assertEqual(call(self.agent_url + "/api/audio", "POST", {"heard": "both"})[0], 200)
        state = wait_for("the scan to end and upload",
                         lambda: (lambda s: s if s and s.get("repairStatus") == "waiting" else None)(self.state()),
                         limit=240)
        status, reports = call_json(self.site_url + "/_admin/reports")
        self.assertEqual(status, 200)
        self.assertEqual(len(reports), 1)
        return state, reports[0]


class RepairEndToEnd(AgentOnDevsite):
    def test_scan_upload_session_and_signed_job(self):
        # The scan starts by itself; the page's display and audio answers are posted
        # as soon as it runs, so those stages need not wait for a page.
        wait_for("the scan to start", lambda: (self.state() or {}).get("status") in ("running", "done"))
        display = {"width": 1920, "height": 1080, "pixelRatio": 1, "refreshHz": 60, "fps": 59.9, "jitterMs": 0.4,
                   "colorDepth": 24, "measured": True, "visibility": "visible"}
        self.assertEqual(call(self.agent_url + "/api/display", "POST", display)[0], 200)
        self.assertEqual(call(self.agent_url + "/api/audio", "POST", {"heard": "both"})[0], 200)

        state = wait_for("the scan to end and upload",
                         lambda: (lambda s: s if s and s.get("repairStatus") == "waiting" else None)(self.state()),
                         limit=240)
        self.assertEqual(state["status"], "done")
        self.assertIn("Report uploaded. Waiting for a repair session on the website.", self.repair_lines(state))

        status, reports = call_json(self.site_url + "/_admin/reports")
        self.assertEqual(status, 200)
        self.assertEqual(len(reports), 1)
        report = reports[0]
        self.assertEqual(report["kind"], "diagnostics")
        page = "%s/r/%s?key=%s" % (self.site_url, report["id"], report["accessKey"])
        # The state shows the page as opened: the key is the report's own, there to open it.
        self.assertEqual(state["uploadUrl"], page)
        wait_for("the report page to open", lambda: read_text(self.opened) == page + "\n", limit=20)
        # The page opens on the site with its key.
        status, html = call(page)
        self.assertEqual(status, 200)

        status, session = call_json(self.site_url + "/_admin/sessions", "POST", {"reportId": report["id"]})
        self.assertEqual(status, 200)
        token = session["token"]
        wait_for("the session", lambda: (self.state() or {}).get("repairStatus") == "connected", limit=30)

        status, queued = call_json(self.site_url + "/_admin/jobs", "POST", {"actionId": "dns_flush"})
        self.assertEqual(status, 200)
        job_id = queued["job"]["id"]
        results = wait_for("the job's result", lambda: call_json(self.site_url + "/_admin/results")[1], limit=60)
        self.assertEqual(len(results), 1)
        result = results[0]
        self.assertEqual(result["jobId"], job_id)
        self.assertEqual(result["status"], "done")
        self.assertEqual(result["exitCode"], 0)
        self.assertEqual(result["error"], "")
        self.assertFalse(result["rebootRequired"])
        self.assertTrue(result["output"].endswith("DNS cache flushed and adapter registration requested."))

        state = wait_for("the action to finish",
                         lambda: (lambda s: s if s and "Action finished: dns_flush" in self.repair_lines(s) else None)(
                             self.state()), limit=30)
        self.assertEqual(state["repairStatus"], "waiting")
        self.assertIn("Running signed action: dns_flush", self.repair_lines(state))
        status, pulses = call_json(self.site_url + "/_admin/pulses")
        self.assertGreater(len(pulses), 0)

        # The session token reaches neither the state, the saved report nor the
        # console; the report's key is only in the state, in its page's address.
        state_text = json.dumps(self.state())
        saved = glob.glob(os.path.join(self.config, "VeltoPC", "pc-repair-*.json"))
        self.assertEqual(len(saved), 1)
        with open(saved[0], encoding="utf-8") as f:
            saved_text = f.read()
        console = self.stop(self.agent)
        self.assertNotIn(token, state_text)
        for secret in [report["accessKey"], token]:
            self.assertNotIn(secret, saved_text)
            self.assertNotIn(secret, console)


class ConsentAndJournalEndToEnd(AgentOnDevsite):
    EXTRA_FLAGS = ["-confirm-repairs"]

    def journal(self):
        """The journal's lines, oldest first."""
        text = read_text(os.path.join(self.config, "VeltoPC", "repairs.jsonl")) or ""
        return [json.loads(line) for line in text.splitlines() if line]

    def watch_powershell(self):
        """Puts a wrapper in front of the fake powershell.exe that logs every call and,
        once the file `slow` exists, holds a DNS flush in a long sleep (its id in `slow.pid`);
        once the file `hold` exists, a DNS flush waits 2 s first (its id in `hold.pid`) and
        then runs."""
        real = os.path.join(self.tools, "real-powershell.exe")
        shutil.copy(FAKE_PS, real)
        self.ps_log = os.path.join(self.work, "powershell-calls.txt")
        self.slow = os.path.join(self.work, "slow")
        self.hold = os.path.join(self.work, "hold")
        wrapper = os.path.join(self.tools, "powershell.new")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\n"
                    "printf '%%s\\n' \"$*\" >> '%s'\n"
                    "case \"$*\" in *flushdns*) if [ -e '%s' ]; then echo $$ > '%s.pid'; exec sleep 300; fi;\n"
                    "  if [ -e '%s' ]; then echo $$ > '%s.pid'; sleep 2; fi;; esac\n"
                    "exec '%s' \"$@\"\n" % (self.ps_log, self.slow, self.slow, self.hold, self.hold, real))
        os.chmod(wrapper, 0o755)
        os.replace(wrapper, os.path.join(self.tools, "powershell.exe"))

    def prompt_for(self, job_id):
        return wait_for("the prompt of " + job_id,
                        lambda: (lambda s: s["repairConsent"] if s and (s.get("repairConsent") or {}).get("jobId") == job_id
                                 else None)(self.state()), limit=30)

    def answer(self, job_id, word):
        req = urllib.request.Request(self.agent_url + "/api/repairs/consent", method="POST",
                                     data=json.dumps({"jobId": job_id, "answer": word}).encode(),
                                     headers={"Content-Type": "application/json", "Origin": self.agent_url})
        with NO_PROXY.open(req, timeout=10) as r:
            self.assertEqual(r.status, 200)

    def results(self):
        return call_json(self.site_url + "/_admin/results")[1] or []

    def test_allowed_runs_declined_does_not_and_the_journal_outlives_a_killed_agent(self):
        state, report = self.scan_and_upload()
        status, session = call_json(self.site_url + "/_admin/sessions", "POST", {"reportId": report["id"]})
        self.assertEqual(status, 200)
        token = session["token"]
        wait_for("the session", lambda: (self.state() or {}).get("repairStatus") == "connected", limit=30)
        self.watch_powershell()

        # Allowed: it runs through powershell.exe and the site gets its output.
        allowed = call_json(self.site_url + "/_admin/jobs", "POST", {"actionId": "dns_flush"})[1]["job"]["id"]
        prompt = self.prompt_for(allowed)
        self.assertEqual(prompt["label"], "Flush the DNS cache")
        self.assertFalse(prompt["restart"])
        time.sleep(0.5)
        self.assertEqual(self.results(), [], "nothing is posted before the answer")
        self.assertNotIn("flushdns", read_text(self.ps_log) or "")
        self.answer(allowed, "allow")
        results = wait_for("the allowed job's result", lambda: (lambda r: r if len(r) == 1 else None)(self.results()))
        self.assertEqual(results[0]["status"], "done")
        self.assertTrue(results[0]["output"].endswith("DNS cache flushed and adapter registration requested."))
        self.assertIn("flushdns", read_text(self.ps_log))

        # Declined: nothing runs; the site hears why.
        calls_before = (read_text(self.ps_log) or "").count("flushdns")
        declined = call_json(self.site_url + "/_admin/jobs", "POST", {"actionId": "dns_flush"})[1]["job"]["id"]
        self.prompt_for(declined)
        self.answer(declined, "decline")
        results = wait_for("the declined job's result", lambda: (lambda r: r if len(r) == 2 else None)(self.results()))
        self.assertEqual({k: results[1][k] for k in ["jobId", "status", "error", "exitCode", "output", "rebootRequired"]},
                         {"jobId": declined, "status": "failed", "error": "Declined at this PC.", "exitCode": -1,
                          "output": "", "rebootRequired": False})
        self.assertEqual((read_text(self.ps_log) or "").count("flushdns"), calls_before, "no powershell call for it")
        wait_for("the prompt to go", lambda: "repairConsent" not in (self.state() or {"repairConsent": 1}), limit=10)

        # Allowed, then the agent dies while the action runs: its "started" line stays.
        open(self.slow, "w").close()
        killed = call_json(self.site_url + "/_admin/jobs", "POST", {"actionId": "dns_flush"})[1]["job"]["id"]
        self.prompt_for(killed)
        self.answer(killed, "allow")
        sleeper = wait_for("the action to start", lambda: read_text(self.slow + ".pid"))
        listed = json.loads(call(self.agent_url + "/api/repairs")[1])
        self.agent.kill()
        self.agent.wait()
        os.kill(int(sleeper), signal.SIGKILL)

        lines = self.journal()
        self.assertEqual([(l["jobId"], l["event"], l["consent"]) for l in lines],
                         [(allowed, "started", "allowed"), (allowed, "completed", "allowed"),
                          (declined, "declined", "declined"), (killed, "started", "allowed")])
        for line in lines:
            self.assertEqual(line["reportId"], report["id"])
            self.assertEqual(line["signature"], "verified")
            self.assertEqual(line["actionId"], "dns_flush")
        self.assertEqual(lines[1]["status"], "done")
        self.assertEqual(lines[1]["outputStart"], results[0]["output"][:200])
        self.assertEqual(lines[1]["outputSha256"], hashlib.sha256(results[0]["output"].encode()).hexdigest())
        self.assertEqual(lines[2]["error"], "Declined at this PC.")
        self.assertEqual(listed, list(reversed(lines)))
        text = read_text(os.path.join(self.config, "VeltoPC", "repairs.jsonl"))
        for secret in [token, report["accessKey"]]:
            self.assertNotIn(secret, text)

        # A new agent on the same configuration folder reads the same journal back.
        port = free_port()
        env = dict(os.environ, XDG_CONFIG_HOME=self.config, PATH=self.tools + os.pathsep + os.environ.get("PATH", ""))
        again = subprocess.Popen([AGENT, "-mode", "benchmark", "-no-open", "-addr", "127.0.0.1:%d" % port,
                                  "-site", self.site_url, "-benchmark-site", self.site_url],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        self.addCleanup(self.stop, again)
        reread = wait_for("the restarted agent's list",
                          lambda: (lambda r: json.loads(r[1]) if r[0] == 200 else None)(
                              call("http://127.0.0.1:%d/api/repairs" % port)), limit=30)
        self.assertEqual(reread, list(reversed(lines)))

    def test_a_repair_running_at_sigterm_still_reaches_the_site(self):
        state, report = self.scan_and_upload()
        status, _ = call_json(self.site_url + "/_admin/sessions", "POST", {"reportId": report["id"]})
        self.assertEqual(status, 200)
        wait_for("the session", lambda: (self.state() or {}).get("repairStatus") == "connected", limit=30)
        self.watch_powershell()
        open(self.hold, "w").close()

        # Allowed, then the agent is asked to stop while the action still runs.
        job = call_json(self.site_url + "/_admin/jobs", "POST", {"actionId": "dns_flush"})[1]["job"]["id"]
        self.prompt_for(job)
        self.answer(job, "allow")
        wait_for("the action to start", lambda: read_text(self.hold + ".pid"))
        self.agent.send_signal(signal.SIGTERM)
        asked = time.monotonic()
        code = self.agent.wait(timeout=30)
        waited = time.monotonic() - asked

        results = self.results()
        self.assertEqual([(r["jobId"], r["status"]) for r in results], [(job, "done")],
                         "the result reached the site before the agent exited")
        self.assertTrue(results[0]["output"].endswith("DNS cache flushed and adapter registration requested."))
        self.assertEqual(code, 0)
        self.assertLess(waited, 15, "the wait for the result is bounded")
        self.assertEqual([(l["jobId"], l["event"]) for l in self.journal()], [(job, "started"), (job, "completed")])


if __name__ == "__main__":
    AGENT, DEVSITE, FAKE_PS, ECHO_ARGS = (os.path.abspath(a) for a in sys.argv[1:5])
    del sys.argv[1:5]
    unittest.main(verbosity=2)
