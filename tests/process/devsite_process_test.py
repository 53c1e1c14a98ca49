#!/usr/bin/env python3
"""End-to-end checks of the devsite program: it refuses addresses off loopback,
prints its address (port 0 picks one), serves, takes -faults, and ends cleanly and
quickly on SIGTERM and SIGINT, even with a paused answer in progress.

Usage: devsite_process_test.py <path to devsite>
"""
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

DEVSITE = None
NO_PROXY = urllib.request.build_opener(urllib.request.ProxyHandler({}))


class Site:
    """A running devsite, started on port 0 and awaited until it names its address."""

    def __init__(self, *extra):
        self.data = tempfile.TemporaryDirectory()
        self.proc = subprocess.Popen([DEVSITE, "-data", self.data.name, *extra], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        m = re.fullmatch(r"devsite listening on (http://127\.0\.0\.1:(\d+))\n", line)
        if not m:
            raise AssertionError("no address line: %r %s" % (line, self.proc.stderr.read()))
        self.url = m.group(1)
        self.data_line = self.proc.stdout.readline()

    def get(self, path, timeout=10):
        try:
            with NO_PROXY.open(self.url + path, timeout=timeout) as r:
                return r.status, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def stop(self, sig=signal.SIGTERM):
        start = time.monotonic()
        self.proc.send_signal(sig)
        code = self.proc.wait(timeout=20)
        out = self.proc.stdout.read()
        self.proc.stdout.close()
        self.proc.stderr.close()
        self.data.cleanup()
        return code, time.monotonic() - start, out


class DevsiteTest(unittest.TestCase):
    def test_refuses_addresses_off_loopback(self):
        for addr in ["0.0.0.0:0", ":0", "192.0.2.1:0", "example.com:80"]:
            with self.subTest(addr=addr):
                r = subprocess.run([DEVSITE, "-addr", addr], capture_output=True, text=True, timeout=30)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stderr, "devsite: devsite serves loopback only, not %s\n" % addr)

    def test_bad_faults_exit_2(self):
        r = subprocess.run([DEVSITE, "-faults", '{"GET /api/speed": {"status": "x"}}'], capture_output=True,
                           text=True, timeout=30)
        self.assertEqual(r.returncode, 2)
        self.assertIn("status must be a whole number", r.stderr)

    def test_serves_and_stops_on_sigterm_and_sigint(self):
        for sig in [signal.SIGTERM, signal.SIGINT]:
            with self.subTest(sig=sig):
                site = Site("-faults", '{"GET /api/speed": {"status": 204, "times": 1}}')
                self.assertTrue(site.data_line.startswith("devsite data folder: "))
                self.assertEqual(site.get("/api/speed?bytes=5")[0], 204)
                status, body = site.get("/api/speed?bytes=5")
                self.assertEqual((status, len(body)), (200, 5))
                self.assertEqual(len(site.get("/api/speed?bytes=123457")[1]), 123457)
                code, took, out = site.stop(sig)
                self.assertEqual(code, 0)
                self.assertLess(took, 5)
                self.assertEqual(out, "devsite stopped\n")

    def test_a_paused_answer_does_not_hold_the_stop(self):
        site = Site("-faults", '{"GET /api/speed": {"delayMs": 60000}}')
        waiter = threading.Thread(target=lambda: site.get("/api/speed?bytes=1", timeout=30), daemon=True)
        waiter.start()
        time.sleep(0.5)
        code, took, _ = site.stop()
        self.assertEqual(code, 0)
        self.assertLess(took, 6)


if __name__ == "__main__":
    DEVSITE = sys.argv.pop(1)
    unittest.main(verbosity=2)
