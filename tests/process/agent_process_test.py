#!/usr/bin/env python3
"""End-to-end checks of the built agent program: command-line errors, the banner,
the already-running path and shutdown on SIGTERM, SIGINT and SIGHUP, also in the
middle of a run. Every address is on loopback.

Usage: agent_process_test.py <path to VeltoPcRepair> <folder of the fake powershell.exe>
"""
import hashlib
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

AGENT = None
FAKES = None
LOOPBACK_SITE = "http://127.0.0.1:9"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def agent_args(port, *extra):
    return [AGENT, "-no-open", "-addr", f"127.0.0.1:{port}", "-site", LOOPBACK_SITE,
            "-benchmark-site", LOOPBACK_SITE, "-latency-target", "127.0.0.1:9", *extra]


def run(args, timeout=30):
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout)


class Agent:
    """A running copy of the agent, started and awaited until its banner is out."""

    def __init__(self, *extra, env=None):
        self.port = free_port()
        self.proc = subprocess.Popen(agent_args(self.port, *extra), stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, env=env)
        self.banner = []
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            line = self.proc.stdout.readline()
            if not line:
                raise AssertionError("agent ended before its banner: " + self.proc.stderr.read())
            self.banner.append(line)
            if "Close this window or press Ctrl+C to stop." in line:
                self.banner.append(self.proc.stdout.readline())  # the closing empty line
                return
        raise AssertionError("no banner")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()

    def open_event_stream(self):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        s.sendall(b"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        data = b""
        while b"data: " not in data:
            chunk = s.recv(65536)
            if not chunk:
                raise AssertionError("event stream closed early")
            data += chunk
        return s

    def terminate_and_time(self, sig=signal.SIGTERM):
        start = time.monotonic()
        self.proc.send_signal(sig)
        code = self.proc.wait(timeout=20)
        return code, time.monotonic() - start

    def state(self):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        s.sendall(b"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        s.close()
        return json.loads(data.split(b"\r\n\r\n", 1)[1])


def wait_until(what, check, limit=30):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        got = check()
        if got:
            return got
        time.sleep(0.05)
    raise AssertionError(f"waited {limit} s for {what}")


def children(pid, program):
    """The processes running `program` whose parent is `pid`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            if parent == pid and os.path.realpath(f"/proc/{entry}/exe") == os.path.realpath(program):
                found.append(int(entry))
        except (OSError, ValueError, IndexError):
            pass
    return found


def alive(pid):
    """True while the process runs (not yet ended, nor ended and waiting to be reaped)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def sockets(pid):
    """The socket inodes a process holds open."""
    found = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:"):
            found.add(target)
    return found


def ended_by_server(stream):
    """Reads an event stream to its end: True when it ended with the last chunk of a
    chunked body (the server ended it), False when the connection was just cut."""
    stream.settimeout(20)
    data = b""
    try:
        while True:
            chunk = stream.recv(65536)
            if not chunk:
                break
            data += chunk
    except OSError:
        return False
    return data.endswith(b"0\r\n\r\n")


class CommandLineTest(unittest.TestCase):
    def test_bad_modes_exit_2(self):
        for mode in ["Scan", "x", ""]:
            with self.subTest(mode=mode):
                r = run(agent_args(free_port(), "-mode", mode))
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stderr, "mode must be scan or benchmark\n")
                self.assertEqual(r.stdout, "")

    def test_unknown_flag_and_bad_value_exit_2_with_usage(self):
        r = run([AGENT, "-bogus"])
        self.assertEqual(r.returncode, 2)
        self.assertTrue(r.stderr.startswith("flag provided but not defined: -bogus\nUsage of VeltoPcRepair:\n"))
        r = run([AGENT, "-memory-mb", "abc"])
        self.assertEqual(r.returncode, 2)
        self.assertTrue(r.stderr.startswith('invalid value "abc" for flag -memory-mb: parse error\n'))

    def test_help_exits_0(self):
        for flag in ["-h", "-help", "--help"]:
            with self.subTest(flag=flag):
                r = run([AGENT, flag])
                self.assertEqual(r.returncode, 0)
                self.assertIn("  -no-open bool\n", r.stderr)
                self.assertIn('(default "127.0.0.1:12398")', r.stderr)


    def test_version_prints_the_build_and_exits_0(self):
        r = run([AGENT, "-version", "-mode", "not-a-mode"])  # like -h, it wins over a wrong mode
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        lines = r.stdout.splitlines()
        self.assertEqual(len(lines), 5, r.stdout)
        self.assertRegex(lines[0], r"^VeltoPcRepair \d+\.\d+\.\d+$")
        # A development build records no commit or date; a release (scripts/package) does.
        self.assertRegex(lines[1], r"^commit: ([0-9a-f]{40}(-modified)?|not recorded \(development build\))$")
        self.assertRegex(lines[2], r"^built: (\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \(SOURCE_DATE_EPOCH \d+\)|"
                                   r"not recorded \(development build\))$")
        # The hash of the program the build embedded: the velto-gpu built beside the agent.
        with open(os.path.join(os.path.dirname(AGENT), "velto-gpu"), "rb") as f:
            self.assertEqual(lines[3], "velto-gpu sha256: " + hashlib.sha256(f.read()).hexdigest())
        # An ELF program carries no Authenticode signature.
        self.assertEqual(lines[4], "signature: Unsigned build")


class LifecycleTest(unittest.TestCase):
    def test_banner_second_copy_and_quick_exit(self):
        first = Agent()
        try:
            self.assertEqual(first.banner[0], "\n")
            self.assertRegex(first.banner[1], r"^  Velto PC Benchmark \S+ amd64\n$")
            self.assertEqual(first.banner[2], f"  UI:    http://127.0.0.1:{first.port}/\n")
            self.assertRegex(first.banner[3], r"^  Admin: (true|false)\n$")
            self.assertEqual(first.banner[4], "  Unsigned build\n")
            # The State says the same, after its other members.
            with socket.create_connection(("127.0.0.1", first.port), timeout=10) as s:
                s.sendall(f"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:{first.port}\r\nConnection: close\r\n\r\n"
                          .encode())
                reply = b""
                while chunk := s.recv(65536):
                    reply += chunk
            state = json.loads(reply.split(b"\r\n\r\n", 1)[1])
            self.assertEqual(state["signature"], "Unsigned build")
            self.assertGreater(list(state).index("signature"), list(state).index("site"))
            self.assertIn("  Test-only: this agent never changes Windows settings and never applies repairs.\n",
                          first.banner)
            self.assertEqual(first.banner[-2:], ["  Close this window or press Ctrl+C to stop.\n", "\n"])

            for mode, product in [("scan", "Velto PC Repair"), ("benchmark", "Velto PC Benchmark")]:
                with self.subTest(mode=mode):
                    r = run(agent_args(first.port, "-mode", mode))
                    self.assertEqual(r.returncode, 0)
                    self.assertEqual(r.stderr, f"{product} is already running at http://127.0.0.1:{first.port}/\n")
                    self.assertEqual(r.stdout, "")

            # No page open: the process ends at once.
            code, took = first.terminate_and_time()
            self.assertEqual(code, 0)
            self.assertLess(took, 3.0)
        finally:
            first.stop()

    def test_shutdown_ends_open_event_streams(self):
        # Each way of asking the agent to stop ends it the same way: the open event
        # streams are ended by the agent, which then exits 0.
        for sig in [signal.SIGTERM, signal.SIGINT, signal.SIGHUP]:
            with self.subTest(signal=sig.name):
                agent = Agent()
                try:
                    stream = agent.open_event_stream()
                    agent.proc.send_signal(sig)
                    self.assertTrue(ended_by_server(stream), "the stream was cut instead of ended")
                    stream.close()
                    self.assertEqual(agent.proc.wait(timeout=20), 0)
                finally:
                    agent.stop()

    def test_the_listener_closes_first_on_sigterm(self):
        # The open event stream keeps the agent winding down for about 5 seconds.
        # The listener closes as soon as the signal is handled, and stays closed.
        agent = Agent()
        try:
            stream = agent.open_event_stream()
            agent.proc.send_signal(signal.SIGTERM)
            refused = False
            deadline = time.monotonic() + 3
            while not refused and time.monotonic() < deadline:
                try:
                    socket.create_connection(("127.0.0.1", agent.port), timeout=5).close()
                    time.sleep(0.02)
                except ConnectionRefusedError:
                    refused = True
                except ConnectionResetError:
                    # A connection caught in the backlog as the listener closes is
                    # reset rather than refused; the next attempt tells.
                    time.sleep(0.02)
            self.assertTrue(refused, "connections were still accepted 3 s after SIGTERM")
            for _ in range(3):
                with self.assertRaises(ConnectionRefusedError):
                    socket.create_connection(("127.0.0.1", agent.port), timeout=5).close()
            self.assertEqual(agent.proc.wait(timeout=20), 0)
            stream.close()
        finally:
            agent.stop()

    def test_sigterm_during_a_run_refuses_connections_and_ends_its_probe(self):
        # Every PowerShell probe hangs, so the scan's run always waits for one, which
        # would end only at a limit of its own.
        powershell = os.path.join(FAKES, "powershell.exe")
        with tempfile.TemporaryDirectory() as home:
            env = dict(os.environ, PATH=FAKES + os.pathsep + os.environ.get("PATH", ""),
                       VELTO_FAKE_PS="#fake:sleep=forever", HOME=home, XDG_CONFIG_HOME=home, TMPDIR=home)
            agent = Agent("-mode", "scan", env=env)
            try:
                def probe_of_the_run():
                    if agent.state().get("status") != "running":
                        return None
                    found = children(agent.proc.pid, powershell)
                    return found[0] if found else None

                probe = wait_until("a probe of the run", probe_of_the_run)
                streams = [agent.open_event_stream() for _ in range(10)]
                # A child holds none of the agent's sockets: a copy of the listening
                # socket would go on accepting connections after the agent closed its own.
                self.assertEqual(sockets(probe) & sockets(agent.proc.pid), set())

                agent.proc.send_signal(signal.SIGTERM)
                wait_until("the listener to close", lambda: refused(agent.port), 10)
                for stream in streams:
                    self.assertTrue(ended_by_server(stream), "a stream was cut instead of ended")
                    stream.close()
                self.assertEqual(agent.proc.wait(timeout=20), 0)
                # The stopped run kills its probe and waits for it before the agent
                # exits: the probe does not hold the shutdown until its deadline.
                self.assertFalse(alive(probe), "the probe outlived the agent")
            finally:
                agent.stop()


def refused(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=5).close()
        return False
    except ConnectionRefusedError:
        return True
    except ConnectionResetError:
        # A connection caught in the backlog as the listener closes is reset rather
        # than refused; the next attempt tells.
        return False

if __name__ == "__main__":
    AGENT = os.path.abspath(sys.argv.pop(1))
    FAKES = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
