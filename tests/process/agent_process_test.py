#!/usr/bin/env python3
"""End-to-end checks of the built agent program: command-line errors, the banner,
the already-running path and shutdown on SIGTERM. Every address is on loopback.

Usage: agent_process_test.py <path to VeltoPcRepair>
"""
import hashlib
import json
import os
import signal
import socket
import subprocess
import sys
import time
import unittest

AGENT = None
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

    def __init__(self, *extra):
        self.port = free_port()
        self.proc = subprocess.Popen(agent_args(self.port, *extra), stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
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

    def terminate_and_time(self):
        start = time.monotonic()
        self.proc.send_signal(signal.SIGTERM)
        code = self.proc.wait(timeout=20)
        return code, time.monotonic() - start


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

    def test_open_event_stream_holds_shutdown_about_5_seconds(self):
        agent = Agent()
        try:
            stream = agent.open_event_stream()
            code, took = agent.terminate_and_time()
            stream.close()
            self.assertEqual(code, 0)
            self.assertGreater(took, 4.0)
            self.assertLess(took, 9.0)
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
            self.assertIsNone(agent.proc.poll(), "the agent is still winding down")
            for _ in range(3):
                with self.assertRaises(ConnectionRefusedError):
                    socket.create_connection(("127.0.0.1", agent.port), timeout=5).close()
            self.assertEqual(agent.proc.wait(timeout=20), 0)
            stream.close()
        finally:
            agent.stop()

if __name__ == "__main__":
    AGENT = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
