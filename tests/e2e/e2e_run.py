#!/usr/bin/env python3
"""End-to-end run of one agent build against the local site stand-in.

  e2e_run.py --agent <VeltoPcRepair> --devsite <devsite> --fakes <folder of powershell.exe>
             [--wine <wine-run wrapper> --prefix <WINEPREFIX>]

The agent runs as it would on a user's machine, except that every address is on
loopback: devsite serves as the repair site, the benchmark site and the latency
target; the fake powershell.exe answers every probe from its canned table; a fake URL
opener (xdg-open, or rundll32.exe under Wine) logs the pages the agent opens. The
Windows build runs under Wine with the fakes' folder prepended to its PATH (WINEPATH).

  1. benchmark mode: start a run through the API, follow the event stream until the
     run is done, check the report file and every stage's status, and the upload at
     the benchmark site; measures the start-up time to the banner, idle CPU and the
     peak resident memory of the run;
  2. scan mode: the run starts by itself; the same checks with the scan's stages, then
     the repair session (see check_repair_session);
  3. shutdown: Ctrl+C (SIGINT; under Wine it becomes a CTRL_C_EVENT for the program)
     in the middle of a run with an event stream open: the process must end, close the
     stream, and leave no temporary file and no child process behind.

Exit status 0 when every check passed.
"""
import argparse
import glob
import http.client
import json
import os
import queue
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import uuid

# Text that is not ASCII, in the answers of the inventory, display and audio probes and
# of the dns_flush repair action (the INTERNATIONAL_ANSWERS fixtures). The fake
# PowerShell writes as PowerShell 5.1 does when redirected (in the console's code page,
# and JSON probes as ASCII escapes), and every name must reach the state, the saved
# report and the site as the same characters.
SYSTEM_NAMES = ["B\u00dcRO-PC", "\u4e09\u83f1 RDT234WX", "\u00c9cran iiyama ProLite"]  # both modes
INTERNATIONAL_NAMES = SYSTEM_NAMES + ["\u30b9\u30d4\u30fc\u30ab\u30fc (J\u00fcrgens USB-Audio) [OK]"]  # scan: audio too
GERMAN_TRANSCRIPT = "Der DNS-Aufl\u00f6sungscache wurde geleert."
INTERNATIONAL_ANSWERS = {"system_desktop.json": "system_buero.json", "display_desktop.json": "display_international.json",
                         "audio_desktop.json": "audio_international.json",
                         "repair_dns_flush.txt": "repair_dns_flush_de.txt"}

FINAL_STATUSES = {"done", "warn", "fail", "skipped", "error"}
MEASURED = {"done", "warn", "fail"}
# Stages still being built elsewhere report "error" with this text until they land.
NOT_BUILT = "not built yet"
BANNER_END = "Close this window or press Ctrl+C to stop."
DISPLAY_RESULT = {"width": 2560, "height": 1440, "pixelRatio": 1, "refreshHz": 60, "fps": 59.9, "jitterMs": 1.4,
                  "colorDepth": 24, "measured": True, "visibility": "visible"}
AUDIO_RESULT = {"heard": "both", "device": "Speakers (Realtek High Definition Audio)", "comment": ""}


class CheckFailed(Exception):
    pass


class Checks:
    """Collects failed checks so that one run reports all of them."""

    def __init__(self):
        self.failed = []

    def expect(self, cond, what):
        if not cond:
            self.failed.append(what)
            print(f"  FAIL: {what}", flush=True)
        return cond


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def windows_path(path):
    """A host path as a program under Wine sees it (drive Z: is the host's root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


# ---------------------------------------------------------------- processes


def proc_status(pid, key):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return line.split()[1:]
    except OSError:
        return None
    return None


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return None


def cmdline(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
    except OSError:
        return ""


def environ_has(pid, token):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            return token.encode() in f.read()
    except OSError:
        return False


def children_left(token):
    """Live processes started by our agents (tagged through the environment) that a
    finished agent must not leave behind: PowerShell, velto-gpu, the agent itself."""
    left = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        pid = int(entry)
        state = proc_status(pid, "State")
        if not state or state[0] in ("Z", "X"):
            continue
        line = cmdline(pid)
        if not re.search(r"powershell|velto-gpu|VeltoPcRepair", line, re.I):
            continue
        if environ_has(pid, token):
            left.append(f"{pid} {line[:120]}")
    return left


# ---------------------------------------------------------------- HTTP


def request(port, method, path, body=None, timeout=30):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        headers = {}
        data = None
        if body is not None:
            data = json.dumps(body).encode()
            headers["Content-Type"] = "application/json"
        conn.request(method, path, body=data, headers=headers)
        r = conn.getresponse()
        return r.status, r.read().decode("utf-8", "replace")
    finally:
        conn.close()


class EventStream:
    """Follows /api/events on a thread: every State in order, and whether the server
    closed the stream."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.sock.sendall(b"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n")
        self.states = queue.Queue()
        self.closed = threading.Event()
        self.count = 0
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        buf = b""
        self.sock.settimeout(None)
        try:
            while True:
                chunk = self.sock.recv(1 << 16)
                if not chunk:
                    break
                buf += chunk
                while b"\n" in buf:
                    line, buf = buf.split(b"\n", 1)
                    line = line.rstrip(b"\r")
                    if line.startswith(b"data: "):
                        self.count += 1
                        try:
                            self.states.put(json.loads(line[6:]))
                        except ValueError:
                            self.states.put({"_undecodable": line[:200].decode("utf-8", "replace")})
        except OSError:
            pass
        self.closed.set()

    def wait_for(self, cond, timeout):
        """The first State that satisfies cond, or None after timeout seconds."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                s = self.states.get(timeout=min(1.0, max(0.01, deadline - time.monotonic())))
            except queue.Empty:
                if self.closed.is_set():
                    return None
                continue
            if cond(s):
                return s
        return None

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


# ---------------------------------------------------------------- the programs


class Build:
    """How to start the programs of one build, and where they write."""

    def __init__(self, args, work, token):
        self.args = args
        self.work = work
        self.token = token
        self.wine = bool(args.wine)
        self.env = dict(os.environ)
        self.env["VELTO_E2E_RUN"] = token
        for k in ("VELTO_FAKE_PS", "VELTO_FAKE_PS_TABLE", "VELTO_FAKE_PS_FIXTURES", "http_proxy", "https_proxy",
                  "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(k, None)
        self.misses = os.path.join(work, "ps-misses.txt")
        # The fake's table with the inventory and audio answers swapped for ones with
        # names that are not ASCII, in the console's code page.
        self.table = os.path.join(work, "table.tsv")
        with open(os.path.join(args.fixtures, "table.tsv"), encoding="utf-8") as f:
            rows = f.read()
        for usual, international in INTERNATIONAL_ANSWERS.items():
            rows = rows.replace("\t" + usual + "\t", "\t" + international + "\t")
        with open(self.table, "w", encoding="utf-8") as f:
            f.write(rows)
        self.env["VELTO_FAKE_PS"] = "#fake:codepage=console"
        self.opened = os.path.join(work, "opened.txt")
        fakes = os.path.abspath(args.fakes)
        opener = os.path.join(fakes, "opener")
        if self.wine:
            self.env["WINEPREFIX"] = os.path.abspath(args.prefix)
            self.env.setdefault("WINEDEBUG", "-all")
            # Wine puts WINEPATH in front of the program's PATH, where the agent looks
            # for powershell.exe and rundll32.exe.
            self.env["WINEPATH"] = windows_path(fakes) + ";" + windows_path(opener)
            self.env["VELTO_FAKE_PS_MISSES"] = windows_path(self.misses)
            self.env["VELTO_FAKE_PS_TABLE"] = windows_path(self.table)
            self.env["VELTO_FAKE_OPENER"] = "#fake:argsappend=" + windows_path(self.opened)
            users = [d for d in glob.glob(os.path.join(args.prefix, "drive_c", "users", "*"))
                     if os.path.basename(d) != "Public"]
            self.user_dir = users[0] if users else None
        else:
            self.env["PATH"] = fakes + os.pathsep + opener + os.pathsep + self.env.get("PATH", "")
            self.env["VELTO_FAKE_PS_MISSES"] = self.misses
            self.env["VELTO_FAKE_PS_TABLE"] = self.table
            # The host build's stand-in for the console code page (a German Windows).
            self.env["VELTO_CONSOLE_CODEPAGE"] = "850"
            self.env["VELTO_FAKE_OPENER"] = "#fake:argsappend=" + self.opened
            self.env["XDG_CONFIG_HOME"] = os.path.join(work, "config")
            self.env["TMPDIR"] = os.path.join(work, "tmp")
            os.makedirs(self.env["TMPDIR"])

    def command(self, program, *args):
        return ([self.args.wine, program] if self.wine else [program]) + list(args)

    def config_dir(self):
        if self.wine:
            return os.path.join(self.user_dir, "AppData", "Roaming") if self.user_dir else None
        return self.env["XDG_CONFIG_HOME"]

    def temp_dirs(self):
        if self.wine:
            # Wine's prefix sets TEMP to C:\users\<name>\Temp; Windows uses AppData\Local\Temp.
            dirs = [os.path.join(self.user_dir, "Temp"), os.path.join(self.user_dir, "AppData", "Local", "Temp")] \
                if self.user_dir else []
            dirs.append(os.path.join(self.args.prefix, "drive_c", "windows", "temp"))
            return [d for d in dirs if os.path.isdir(d)]
        return [self.env["TMPDIR"]]

    def temp_leftovers(self):
        out = []
        for d in self.temp_dirs():
            for pattern in ("velto-pc-benchmark-*.bin", "velto-gpu-*.exe"):
                out += glob.glob(os.path.join(d, pattern))
        return out

    def path_arg(self, path):
        return windows_path(path) if self.wine else path


class DevSite:
    def __init__(self, build):
        self.data = os.path.join(build.work, "site")
        env = {k: v for k, v in build.env.items() if k != "VELTO_E2E_RUN"}
        self.proc = subprocess.Popen(build.command(build.args.devsite, "-addr", "127.0.0.1:0",
                                                   "-data", build.path_arg(self.data)),
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                     env=env, text=True)
        self.url = None
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            line = self.proc.stdout.readline()
            if not line:
                raise CheckFailed("devsite ended before it reported its address")
            m = re.search(r"devsite listening on (http://127\.0\.0\.1:(\d+))", line)
            if m:
                self.url, self.port = m.group(1), int(m.group(2))
                break
        if not self.url:
            raise CheckFailed("devsite did not report its address")
        threading.Thread(target=self.proc.stdout.read, daemon=True).start()

    def requests(self):
        status, body = request(self.port, "GET", "/_admin/requests")
        if status != 200:
            return []
        try:
            data = json.loads(body)
        except ValueError:
            return []
        return data if isinstance(data, list) else data.get("requests", [])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Agent:
    """One agent process, started and awaited until its banner is out."""

    def __init__(self, build, site, *extra):
        self.build = build
        self.port = free_port()
        args = ["-addr", f"127.0.0.1:{self.port}", "-site", site.url, "-benchmark-site", site.url,
                "-latency-target", f"127.0.0.1:{site.port}", *extra]
        started = time.monotonic()
        self.proc = subprocess.Popen(build.command(build.args.agent, *args), stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, env=build.env, text=True)
        self.banner = []
        self.stderr = []
        threading.Thread(target=self._drain_stderr, daemon=True).start()
        deadline = started + 120
        while time.monotonic() < deadline:
            line = self.proc.stdout.readline()
            if not line:
                raise CheckFailed("agent ended before its banner: " + "".join(self.stderr))
            self.banner.append(line)
            if BANNER_END in line:
                break
        else:
            raise CheckFailed("no banner within 120 s")
        self.banner_seconds = time.monotonic() - started
        threading.Thread(target=self.proc.stdout.read, daemon=True).start()
        self.pid = self._program_pid()

    def _drain_stderr(self):
        for line in self.proc.stderr:
            self.stderr.append(line)

    def _program_pid(self):
        """The process that runs the agent's code: the started process itself (Wine's
        loader replaces itself with the program), else a descendant naming it."""
        name = os.path.basename(self.build.args.agent)
        if name in cmdline(self.proc.pid):
            return self.proc.pid
        for entry in os.listdir("/proc"):
            if entry.isdigit() and name in cmdline(int(entry)) and environ_has(int(entry), self.build.token):
                return int(entry)
        return self.proc.pid

    def peak_rss_kib(self):
        v = proc_status(self.pid, "VmHWM")
        return int(v[0]) if v else None

    def idle_cpu_percent(self, seconds=4.0):
        a = cpu_seconds(self.pid)
        time.sleep(seconds)
        b = cpu_seconds(self.pid)
        return None if a is None or b is None else 100.0 * (b - a) / seconds

    def interrupt(self):
        """Ctrl+C: SIGINT to the program's process (under Wine a CTRL_C_EVENT)."""
        os.kill(self.pid, signal.SIGINT)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


# ---------------------------------------------------------------- checks


def stage_map(state):
    return {s["key"]: s for s in state.get("stages") or []}


def wait_running_then_post(agent, stream, scan, checks):
    """Acts for the page: once the run is going, posts the display measurement and,
    in scan mode, the audio answer (a run's start clears earlier posts)."""
    s = stream.wait_for(lambda s: s.get("status") == "running", 120)
    checks.expect(s is not None, "the run did not start")
    status, body = request(agent.port, "POST", "/api/display", DISPLAY_RESULT)
    checks.expect(status == 200, f"posting the display result: {status} {body.strip()}")
    if scan:
        status, body = request(agent.port, "POST", "/api/audio", AUDIO_RESULT)
        checks.expect(status == 200, f"posting the audio answer: {status} {body.strip()}")


def catalogue_keys(state, checks):
    """The stages the agent lists before its run ends: its stage table's, for the mode."""
    keys = list(stage_map(state or {}))
    checks.expect(len(keys) > 0, "the state lists no stages")
    return keys


def check_stages(state, keys, checks):
    stages = stage_map(state)
    # The State lists the catalogue in display order; the run's order is its own.
    checks.expect(sorted(stages) == sorted(keys), f"stages {list(stages)}, expected {keys}")
    for key in keys:
        s = stages.get(key, {})
        status = s.get("status")
        summary = s.get("summary", "")
        if key == "gpu":
            # No display for Direct3D here (Linux has the stand-in; Wine has no X server).
            checks.expect(status == "skipped", f"gpu: {status!r} ({summary}), expected skipped without a display")
        elif key in ("display", "audio") and status == "error" and NOT_BUILT in summary:
            print(f"  note: {key} stage not built yet ({summary})")
        elif key == "audio":
            checks.expect(status in MEASURED, f"audio: {status!r} ({summary})")
        else:
            checks.expect(status in MEASURED, f"{key}: {status!r} ({summary})")


def check_download(agent, prefix, report_id, saved, checks):
    """GET /api/report: the same report as the saved file, offered under its file name."""
    conn = http.client.HTTPConnection("127.0.0.1", agent.port, timeout=30)
    try:
        conn.request("GET", "/api/report")
        r = conn.getresponse()
        body = r.read().decode("utf-8", "replace")
        disposition = r.getheader("Content-Disposition", "")
    finally:
        conn.close()
    checks.expect(r.status == 200, f"/api/report: {r.status}")
    want = f'attachment; filename="velto-{prefix}{report_id}.json"'
    checks.expect(disposition == want, f"/api/report Content-Disposition {disposition!r}, want {want!r}")
    try:
        checks.expect(json.loads(body) == saved, "/api/report differs from the saved report")
    except ValueError:
        checks.expect(False, "/api/report is not JSON")


def check_report(build, state, prefix, checks, agent=None):
    path = state.get("reportPath", "")
    report_id = (state.get("report") or {}).get("id", "")
    checks.expect(report_id, "the state carries no report")
    config = build.config_dir()
    host_path = None
    if config and report_id:
        host_path = os.path.join(config, "VeltoPC", f"{prefix}{report_id}.json")
        checks.expect(os.path.isfile(host_path), f"report file {host_path} missing (state says {path})")
    if host_path and os.path.isfile(host_path):
        with open(host_path, encoding="utf-8") as f:
            report = json.load(f)
        checks.expect(report.get("id") == report_id, "report file holds another report")
        checks.expect([s["key"] for s in report.get("stages", [])] == [s["key"] for s in state["stages"]],
                      "report stages differ from the state's")
        checks.expect(report.get("evidence", {}).get("schema") == "velto.evidence.v1",
                      "report has no velto.evidence.v1 evidence")
        check_names(report, "the saved report", INTERNATIONAL_NAMES if prefix == "pc-repair-" else SYSTEM_NAMES,
                    checks)
        check_conditions_and_spread(report, checks)
        if agent is not None:
            check_download(agent, prefix, report_id, report, checks)
    return host_path


def check_conditions_and_spread(report, checks):
    """The run's conditions come last (the quiet desktop of the fake's table: no flag),
    and the stages that repeat a measurement carry its spread."""
    checks.expect(list(report)[-1] == "conditions", f"the report's last key is {list(report)[-1]!r}, not conditions")
    conditions = report.get("conditions") or {}
    start = conditions.get("start") or {}
    checks.expect(start.get("powerSource") == "mains" and start.get("powerPlan") == "Balanced"
                  and start.get("backgroundLoadPercent") == 3.2 and start.get("virtualMachine") is False,
                  f"start conditions {start}")
    checks.expect((conditions.get("end") or {}).get("powerSource") == "mains", f"end conditions {conditions.get('end')}")
    checks.expect(conditions.get("flags") == [], f"a quiet desktop raised flags {conditions.get('flags')}")
    spread = {s["key"]: [x.get("label") for x in s.get("spread") or []] for s in report.get("stages", [])}
    for key, labels in (("cpu", ["All-core"]), ("memory", ["Sequential bandwidth"]),
                        ("storage", ["Random 4K read", "Random 4K write"])):
        checks.expect(spread.get(key) == labels, f"{key} spread {spread.get(key)}, expected {labels}")
    for s in report.get("stages", []):
        for x in s.get("spread") or []:
            checks.expect(x.get("unsteady") == (x.get("rsdPercent", 0) > 10), f"{s['key']} spread {x}")


def check_site_stored(site, report_path, checks):
    """devsite stored the uploaded report as the agent saved it."""
    if not report_path or not os.path.isfile(report_path):
        return
    with open(report_path, encoding="utf-8") as f:
        saved = json.load(f)
    stored = []
    for name in glob.glob(os.path.join(site.data, "*.json")):
        if name.endswith(".meta.json"):
            continue
        with open(name, encoding="utf-8") as f:
            try:
                doc = json.load(f)
            except ValueError:
                continue
        if isinstance(doc, dict) and doc.get("id") == saved.get("id"):
            stored.append(doc)
    checks.expect(len(stored) == 1 and stored[0] == saved,
                  f"devsite holds {len(stored)} copies of report {saved.get('id')}, "
                  f"{'equal' if stored and stored[0] == saved else 'not equal'} to the saved one")


def check_names(document, where, names, checks):
    """Every international name appears intact, and nothing was replaced by U+FFFD."""
    text = json.dumps(document, ensure_ascii=False)
    missing = [n for n in names if n not in text]
    checks.expect(not missing, f"{where} lacks {missing}")
    checks.expect("\ufffd" not in text, f"{where} holds U+FFFD where a character was")


def check_misses(build, checks):
    missed = []
    if os.path.exists(build.misses):
        with open(build.misses, encoding="utf-8", errors="replace") as f:
            missed = sorted(set(line.strip() for line in f if line.strip()))
    checks.expect(not missed, "scripts without a canned answer in the fake's table: " + "; ".join(missed))


def check_upload(site, state, path, checks):
    got = [r for r in site.requests() if r.get("method") == "POST" and r.get("path") == path]
    stored = [r for r in got if r.get("status") == 201]
    repair = state.get("repairStatus", "")
    log_tail = [e.get("message", "") for e in (state.get("log") or [])[-3:]]
    receipt = f"{len(got)} POST {path}, {len(stored)} stored (201)" + (f", repairStatus {repair!r}" if repair else "")
    checks.expect(len(stored) == 1, f"the site stored {len(stored)} {path} (state: {repair!r}, log {log_tail})")
    checks.expect(state.get("uploadUrl") or any("uploaded" in m.lower() for m in log_tail),
                  "the state does not show the uploaded report")
    return receipt


def check_site_names(site, checks):
    """The diagnostics report's page at devsite shows every international name."""
    status, reports = admin(site, "GET", "/_admin/reports")
    diagnostics = [r for r in reports or [] if isinstance(r, dict) and r.get("kind") == "diagnostics"]
    if status != 200 or not diagnostics:
        checks.expect(False, f"no diagnostics report at devsite: {status} {reports}")
        return
    report = diagnostics[-1]
    status, page = request(site.port, "GET", f"/r/{report['id']}?key={report['accessKey']}")
    checks.expect(status == 200, f"GET /r/{report['id']}: {status}")
    missing = [n for n in INTERNATIONAL_NAMES if n not in page]
    checks.expect(not missing, f"the report's page at devsite lacks {missing}")


def agent_state(agent):
    status, body = request(agent.port, "GET", "/api/state")
    try:
        return json.loads(body) if status == 200 and body else {}
    except ValueError:
        return {}


def repair_lines(state):
    return [row.get("message", "") for row in (state.get("log") or []) if row.get("level") == "repair"]


def poll(what, check, limit, checks):
    """check() until it returns something true, or records a failure after `limit` s."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        got = check()
        if got:
            return got
        time.sleep(0.2)
    checks.expect(False, f"waited {limit} s for {what}")
    return None


def admin(site, method, path, body=None):
    status, text = request(site.port, method, path, body)
    try:
        return status, json.loads(text) if text else None
    except ValueError:
        return status, text


def check_repair_session(build, site, agent, checks):
    """The repair channel: open a session at devsite for the uploaded report, queue a
    dns_flush job signed with the test key and see its result posted back, then queue
    a tampered job and see it refused without running. Returns a one-line receipt."""
    status, reports = admin(site, "GET", "/_admin/reports")
    diagnostics = [r for r in reports or [] if isinstance(r, dict) and r.get("kind") == "diagnostics"]
    if status != 200 or not diagnostics:
        checks.expect(False, f"no diagnostics report at devsite to open a session for: {status} {reports}")
        return "not checked (no uploaded diagnostics report)"
    report = diagnostics[-1]
    status, session = admin(site, "POST", "/_admin/sessions", {"reportId": report["id"]})
    checks.expect(status == 200 and isinstance(session, dict) and session.get("token"),
                  f"POST /_admin/sessions: {status} {session}")
    if status != 200:
        return "session could not be opened"
    poll("the agent to find the session", lambda: agent_state(agent).get("repairStatus") == "connected", 60, checks)

    status, queued = admin(site, "POST", "/_admin/jobs", {"actionId": "dns_flush"})
    checks.expect(status == 200, f"POST /_admin/jobs: {status} {queued}")
    job_id = (queued or {}).get("job", {}).get("id") if isinstance(queued, dict) else None
    results = poll("the dns_flush result at devsite",
                   lambda: [r for r in (admin(site, "GET", "/_admin/results")[1] or []) if r.get("jobId") == job_id],
                   90, checks) or []
    done = results[0] if results else {}
    checks.expect(done.get("status") == "done" and done.get("exitCode") == 0,
                  f"dns_flush result: {done}")
    checks.expect(GERMAN_TRANSCRIPT in done.get("output", ""), f"dns_flush transcript at devsite: {done.get('output')!r}")
    finished = poll("'Action finished: dns_flush' in the state",
                    lambda: "Action finished: dns_flush" in repair_lines(agent_state(agent)), 30, checks)
    state = agent_state(agent)
    checks.expect(state.get("repairStatus") == "waiting", f"repairStatus after the action: {state.get('repairStatus')}")

    status, tampered = admin(site, "POST", "/_admin/jobs", {"actionId": "dns_flush", "tamper": True})
    checks.expect(status == 200, f"POST /_admin/jobs tampered: {status} {tampered}")
    bad_id = (tampered or {}).get("job", {}).get("id") if isinstance(tampered, dict) else None
    refused = poll("the tampered job's answer at devsite",
                   lambda: [r for r in (admin(site, "GET", "/_admin/results")[1] or []) if r.get("jobId") == bad_id],
                   60, checks) or []
    answer = refused[0] if refused else {}
    checks.expect(answer.get("status") == "failed" and
                  answer.get("error") == "Refused: job signature did not verify.",
                  f"tampered job answer: {answer}")
    ran = [m for m in repair_lines(agent_state(agent)) if m == "Running signed action: dns_flush"]
    checks.expect(len(ran) == 1, f"signed actions run: {len(ran)} (the tampered job must not run)")
    status, pulses = admin(site, "GET", "/_admin/pulses")
    return (f"session for report {report['id']}: job {job_id} {done.get('status')} (exit {done.get('exitCode')}, "
            f"{len(done.get('output', ''))} output bytes), tampered job {bad_id} answered "
            f"{answer.get('error', '')!r}, {len(pulses or [])} pulse(s), state shows finished: {bool(finished)}")


def run_to_end(agent, stream, scan, checks, timeout):
    wait_running_then_post(agent, stream, scan, checks)
    end = stream.wait_for(lambda s: s.get("status") in ("done", "error"), timeout)
    checks.expect(end is not None, f"the run did not end within {timeout} s")
    if end is None:
        return None
    checks.expect(end["status"] == "done", f"run status {end['status']!r}: {end.get('error', '')}")
    return end


def summary_lines(state):
    out = []
    for key, s in stage_map(state).items():
        out.append(f"    {key:10} {s.get('status', ''):8} {s.get('score', 0):3}  {s.get('summary', '')}")
    overall = (state.get("report") or {}).get("overall", {})
    out.append(f"    overall    {overall.get('percent')}% grade {overall.get('grade')} "
               f"verdict {overall.get('verdict', '')!r}")
    return out


def benchmark_part(build, site, checks, figures, timeout):
    print("== benchmark mode", flush=True)
    agent = Agent(build, site)
    try:
        figures["banner_s"] = agent.banner_seconds
        checks.expect(any("Velto PC Benchmark" in line for line in agent.banner), "benchmark banner")
        stream = EventStream(agent.port)
        first = stream.wait_for(lambda s: True, 30)
        checks.expect(first is not None and first.get("status", "idle") in ("idle", ""),
                      f"first event: {first and first.get('status')}")
        stages = catalogue_keys(first, checks)
        time.sleep(1.0)  # let start-up work (the browser launch) settle before measuring idleness
        figures["idle_cpu_pct"] = agent.idle_cpu_percent()
        status, body = request(agent.port, "POST", "/api/start")
        checks.expect(status == 200 and body == '{"started":true}', f"/api/start: {status} {body}")
        started = time.monotonic()
        end = run_to_end(agent, stream, False, checks, timeout)
        figures["benchmark_run_s"] = time.monotonic() - started
        figures["peak_rss_mib"] = (agent.peak_rss_kib() or 0) / 1024
        if end:
            check_stages(end, stages, checks)
            figures["benchmark_stages"] = summary_lines(end)
            figures["benchmark_report"] = check_report(build, end, "pc-benchmark-", checks, agent)
            # The upload runs after the run ends.
            state = poll("the upload to settle", lambda: (lambda st: st if st.get("repairStatus") in
                         ("uploaded", "upload-failed") else None)(agent_state(agent)), 60, checks) or end
            figures["benchmark_receipt"] = check_upload(site, state, "/api/benchmark-runs", checks)
            check_site_stored(site, figures["benchmark_report"], checks)
        with open(build.opened, encoding="utf-8", errors="replace") if os.path.exists(build.opened) else open(
                os.devnull) as f:
            opened = f.read()
        checks.expect(f"http://127.0.0.1:{agent.port}/" in opened, f"the page was not opened (opener log: {opened!r})")
        stream.close()
    finally:
        agent.interrupt()
        try:
            agent.proc.wait(30)
        except subprocess.TimeoutExpired:
            agent.kill()


def scan_part(build, site, checks, figures, timeout):
    print("== scan mode", flush=True)
    agent = Agent(build, site, "-mode", "scan")
    try:
        checks.expect(any("Velto PC Repair" in line for line in agent.banner), "scan banner")
        stream = EventStream(agent.port)
        stages = catalogue_keys(agent_state(agent), checks)
        end = run_to_end(agent, stream, True, checks, timeout)
        if end:
            check_stages(end, stages, checks)
            figures["scan_stages"] = summary_lines(end)
            figures["scan_report"] = check_report(build, end, "pc-repair-", checks, agent)
            state = poll("the upload to settle", lambda: (lambda st: st if st.get("repairStatus") in
                         ("waiting", "upload-failed") else None)(agent_state(agent)), 60, checks) or end
            figures["scan_receipt"] = check_upload(site, state, "/api/diagnostics", checks)
            check_site_stored(site, figures["scan_report"], checks)
            check_names(state, "the state", INTERNATIONAL_NAMES, checks)
            check_site_names(site, checks)
            figures["repair"] = check_repair_session(build, site, agent, checks)
        stream.close()
    finally:
        agent.interrupt()
        try:
            agent.proc.wait(30)
        except subprocess.TimeoutExpired:
            agent.kill()


def shutdown_part(build, site, checks, figures):
    """Ctrl+C while the storage stage holds its temporary file and a page follows the
    event stream."""
    print("== Ctrl+C during a run", flush=True)
    agent = Agent(build, site)
    try:
        stream = EventStream(agent.port)
        stream.wait_for(lambda s: True, 30)
        status, _ = request(agent.port, "POST", "/api/start")
        checks.expect(status == 200, "/api/start for the shutdown check")
        s = stream.wait_for(lambda s: stage_map(s).get("storage", {}).get("status") == "running", 300)
        checks.expect(s is not None, "the storage stage did not start")
        # Give the stage a moment to create its file, so the interrupt finds it there.
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and not build.temp_leftovers():
            time.sleep(0.1)
        during = build.temp_leftovers()
        checks.expect(during, f"no storage test file seen in {build.temp_dirs()} while the storage stage ran")
        t0 = time.monotonic()
        agent.interrupt()
        try:
            code = agent.proc.wait(30)
        except subprocess.TimeoutExpired:
            code = None
        took = time.monotonic() - t0
        figures["shutdown_s"] = took
        checks.expect(code == 0, f"exit status after Ctrl+C: {code}")
        checks.expect(took < 12, f"shutdown took {took:.1f} s (limit 5 s plus process exit)")
        checks.expect(stream.closed.wait(10), "the event stream stayed open after the agent ended")
        time.sleep(1.0)
        left = build.temp_leftovers()
        checks.expect(not left, f"temporary files left behind: {left}")
        figures["shutdown_temp"] = f"{len(during)} temp file(s) during the run, {len(left)} after"
        stray = children_left(build.token)
        checks.expect(not stray, f"processes left behind: {stray}")
        stream.close()
    finally:
        agent.kill()


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--agent", required=True)
    p.add_argument("--devsite", required=True)
    p.add_argument("--fakes", required=True, help="folder holding the fake powershell.exe (and opener/)")
    p.add_argument("--fixtures", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures",
                                                     "powershell"),
                   help="the fake's fixture folder, whose table.tsv the run adapts")
    p.add_argument("--wine", help="wine wrapper; runs the Windows build")
    p.add_argument("--prefix", help="WINEPREFIX for --wine")
    p.add_argument("--timeout", type=int, default=600, help="seconds a run may take")
    p.add_argument("--keep", action="store_true", help="keep the work folder")
    args = p.parse_args()
    if args.wine and not args.prefix:
        p.error("--wine needs --prefix")

    work = tempfile.mkdtemp(prefix="velto-e2e-")
    token = uuid.uuid4().hex
    build = Build(args, work, token)
    checks = Checks()
    figures = {}
    name = "wine" if args.wine else "linux"
    site = None
    try:
        site = DevSite(build)
        print(f"devsite at {site.url}; work folder {work}", flush=True)
        benchmark_part(build, site, checks, figures, args.timeout)
        scan_part(build, site, checks, figures, args.timeout)
        shutdown_part(build, site, checks, figures)
        check_misses(build, checks)
        stray = children_left(token)
        checks.expect(not stray, f"processes left behind at the end: {stray}")
    except CheckFailed as e:
        checks.expect(False, str(e))
    finally:
        if site:
            site.stop()

    print(f"\n== e2e.{name} figures")
    for key in ("benchmark_stages", "scan_stages"):
        if key in figures:
            print(f"  {key.split('_')[0]} stages:")
            print("\n".join(figures[key]))
    for key, label, fmt in [("benchmark_report", "benchmark report", "{}"), ("scan_report", "scan report", "{}"),
                            ("benchmark_receipt", "benchmark site receipt", "{}"),
                            ("scan_receipt", "repair site receipt", "{}"), ("repair", "repair session", "{}"),
                            ("banner_s", "start to banner", "{:.2f} s"),
                            ("idle_cpu_pct", "idle CPU (4 s, no run)", "{:.2f} %"),
                            ("benchmark_run_s", "benchmark run", "{:.1f} s"),
                            ("peak_rss_mib", "peak RSS (VmHWM) of the benchmark run", "{:.1f} MiB"),
                            ("shutdown_s", "Ctrl+C to exit, event stream open", "{:.2f} s"),
                            ("shutdown_temp", "temporary files", "{}")]:
        if key in figures and figures[key] is not None:
            print(f"  {label}: " + fmt.format(figures[key]))
    if checks.failed:
        print(f"\nFAILED ({len(checks.failed)}):")
        for f in checks.failed:
            print("  - " + f)
        print(f"work folder kept: {work}")
        return 1
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    print("\nall end-to-end checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
