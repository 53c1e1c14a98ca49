#!/usr/bin/env python3
"""Runs velto-gpu once and checks the one JSON line it prints.

  --display none  runs it with no X display (DISPLAY and WAYLAND_DISPLAY removed);
  --display xvfb  runs it on a private Xvfb server started on a free display number
                  and stopped afterwards (exit 77, a skip, when Xvfb is not installed).

  --expect failure  the device-failure line: no "raster", "compute" or "score" keys;
  --expect device   a created device: both workload objects and a consistent score;
  --expect standin  exactly the line of the stand-in built for hosts without Direct3D.

With --expect device, --raster and --compute pin how each workload ends: "ran" (it
completed) or the exact error text it must fail with, so that a change in which
workloads a driver runs or rejects fails the check either way.

With --wine the program runs through that wrapper in the Wine prefix --prefix, which
this script owns: its wineserver is stopped before and after the run, so a desktop
process left over from an earlier run with another display cannot get in the way.
"""
import argparse
import json
import math
import os
import select
import shutil
import subprocess
import sys

SKIP = 77
DEVICE_FAILED = "Direct3D 11 device creation failed"
TOP_FAILURE_KEYS = ["ok", "adapter", "vendorId", "deviceId", "vramMb", "software", "featureLevel", "error"]
TOP_DEVICE_KEYS = ["ok", "adapter", "vendorId", "deviceId", "vramMb", "software", "featureLevel",
                   "raster", "compute", "score"]
RASTER_KEYS = ["ok", "fps", "frameMs", "frames", "seconds", "error"]
COMPUTE_KEYS = ["ok", "gflops", "dispatches", "seconds", "error"]
RASTER_ERRORS = {"", "D3D11 shader compilation failed", "D3D11 shader creation failed",
                 "D3D11 render target creation failed", "D3D11 render target view creation failed",
                 "GPU did not finish the raster workload"}
COMPUTE_ERRORS = {"", "D3D11 compute shader compilation failed", "D3D11 compute shader creation failed",
                  "D3D11 compute buffer creation failed", "D3D11 compute UAV creation failed",
                  "GPU did not finish the compute workload"}
FEATURE_LEVELS = {45312, 45056, 41216, 40960}
STANDIN_LINE = ('{"ok":false,"adapter":"Unknown","vendorId":0,"deviceId":0,"vramMb":0,"software":true,'
                '"featureLevel":37120,"error":"Direct3D 11 device creation failed"}')


class CheckError(Exception):
    pass


def expect(cond, what):
    if not cond:
        raise CheckError(what)


def ordered(pairs):
    keys = [k for k, _ in pairs]
    expect(len(keys) == len(set(keys)), f"duplicate keys {keys}")
    return pairs


def as_dict(pairs, keys, where):
    got = [k for k, _ in pairs]
    expect(got == keys, f"{where} keys are {got}, expected {keys}")
    return dict(pairs)


def is_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


def is_num(v):
    return (is_int(v) or isinstance(v, float)) and math.isfinite(v)


def close(a, b):
    # Values on the line carry 6 significant digits.
    return math.isclose(a, b, rel_tol=2e-5, abs_tol=1e-5)


def check_adapter(top):
    expect(isinstance(top["adapter"], str) and top["adapter"], "adapter must be a non-empty string")
    for key in ("vendorId", "deviceId", "vramMb", "featureLevel"):
        expect(is_int(top[key]) and top[key] >= 0, f"{key} must be a non-negative integer")
    expect(isinstance(top["software"], bool), "software must be a boolean")


def check_failure(pairs):
    top = as_dict(pairs, TOP_FAILURE_KEYS, "line")
    check_adapter(top)
    expect(top["ok"] is False, '"ok" must be false')
    expect(top["software"] is True, "the software fall-back must have been tried")
    expect(top["error"] == DEVICE_FAILED, f'error is {top["error"]!r}')


def check_raster(pairs):
    r = as_dict(pairs, RASTER_KEYS, "raster")
    expect(isinstance(r["ok"], bool) and is_int(r["frames"]), "raster ok/frames types")
    expect(all(is_num(r[k]) and r[k] >= 0 for k in ("fps", "frameMs", "seconds")), "raster numbers")
    expect(r["error"] in RASTER_ERRORS, f'unknown raster error {r["error"]!r}')
    expect(r["frames"] in (0, 90), f'raster frames {r["frames"]}')
    if r["ok"]:
        expect(r["error"] == "" and r["frames"] == 90 and r["seconds"] > 0, "raster ok but incomplete")
        expect(close(r["fps"], 90 / r["seconds"]), "fps does not match 90 frames over seconds")
        expect(close(r["frameMs"], r["seconds"] * 1000 / 90), "frameMs does not match seconds")
    else:
        expect(r["fps"] == 0 and r["frameMs"] == 0, "a failed raster workload reports 0 fps")
    if r["frames"] == 0:
        expect(r["seconds"] == 0, "no frames but seconds")
    return r


def check_compute(pairs):
    c = as_dict(pairs, COMPUTE_KEYS, "compute")
    expect(isinstance(c["ok"], bool) and is_int(c["dispatches"]), "compute ok/dispatches types")
    expect(all(is_num(c[k]) and c[k] >= 0 for k in ("gflops", "seconds")), "compute numbers")
    expect(c["error"] in COMPUTE_ERRORS, f'unknown compute error {c["error"]!r}')
    expect(c["dispatches"] in (0, 40), f'compute dispatches {c["dispatches"]}')
    if c["ok"]:
        expect(c["error"] == "" and c["dispatches"] == 40 and c["seconds"] > 0, "compute ok but incomplete")
        expect(close(c["gflops"], 128849018880 / c["seconds"] / 1e9), "gflops does not match seconds")
    else:
        expect(c["gflops"] == 0, "a failed compute workload reports 0 GFLOPS")
    return c


def check_workload(name, got, want):
    """want: None (any outcome the format allows), "ran", or the exact error text."""
    if want is None:
        return
    if want == "ran":
        expect(got["ok"] is True, f'the {name} workload did not run: {got["error"]!r}')
    else:
        expect(got["ok"] is False and got["error"] == want,
               f'the {name} workload ended with ok={got["ok"]} error={got["error"]!r}, expected the error {want!r}')


def check_device(pairs, raster=None, compute=None):
    top = as_dict(pairs, TOP_DEVICE_KEYS, "line")
    check_adapter(top)
    expect(top["ok"] is True, '"ok" must be true')
    expect(top["featureLevel"] in FEATURE_LEVELS, f'feature level {top["featureLevel"]}')
    r = check_raster(top["raster"])
    c = check_compute(top["compute"])
    check_workload("raster", r, raster)
    check_workload("compute", c, compute)
    s = 0.6 * min(r["fps"] / 240 * 100, 100) + 0.4 * min(c["gflops"] / 400 * 100, 100)
    s = 100 if s >= 100 else (s if s > 0 else 0)
    expect(is_num(top["score"]) and close(top["score"], s), f'score {top["score"]}, expected {s:g}')


def start_xvfb():
    xvfb = shutil.which("Xvfb")
    if xvfb is None:
        print("SKIP: Xvfb is not installed (Debian package xvfb)")
        sys.exit(SKIP)
    # -displayfd lets Xvfb pick a free display number itself and report it when ready.
    rd, wr = os.pipe()
    proc = subprocess.Popen([xvfb, "-displayfd", str(wr), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=(wr,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    os.close(wr)
    number = b""
    try:
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([rd], [], [], 30)
            chunk = os.read(rd, 16) if ready else b""
            if not chunk:
                stop(proc)
                raise CheckError("Xvfb did not start")
            number += chunk
    finally:
        os.close(rd)
    return proc, ":" + number.decode().strip()


def stop(proc):
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def stop_wineserver(env):
    server = shutil.which("wineserver")
    if server:
        subprocess.run([server, "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)


def run(args):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    cmd = [args.exe]
    if args.wine:
        expect(args.prefix, "--wine needs --prefix")
        env["WINEPREFIX"] = args.prefix
        env.setdefault("WINEDEBUG", "-all")
        cmd = [args.wine, args.exe]
    xvfb = None
    if args.display == "xvfb":
        xvfb, env["DISPLAY"] = start_xvfb()
        print(f"Xvfb on display {env['DISPLAY']}")
    try:
        if args.wine:
            stop_wineserver(env)
        done = subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=args.timeout)
        if args.wine:
            stop_wineserver(env)
    finally:
        if xvfb:
            stop(xvfb)
    return done


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--exe", required=True)
    p.add_argument("--wine")
    p.add_argument("--prefix")
    p.add_argument("--display", choices=["none", "xvfb"], default="none")
    p.add_argument("--expect", choices=["failure", "device", "standin"], required=True)
    p.add_argument("--timeout", type=float, default=300)
    p.add_argument("--raster", help='with --expect device: "ran" or the exact error the raster workload gives')
    p.add_argument("--compute", help='with --expect device: "ran" or the exact error the compute workload gives')
    args = p.parse_args()
    try:
        done = run(args)
        out = done.stdout
        # One line; Windows writes it with CR LF.
        print("line:", out.decode("latin-1").rstrip("\r\n"))
        expect(done.returncode == 0, f"exit code {done.returncode}")
        expect(out.endswith(b"\n") and out.count(b"\n") == 1, f"expected exactly one line, got {out!r}")
        line = out.rstrip(b"\r\n")
        if args.expect == "standin":
            expect(line.decode("latin-1") == STANDIN_LINE, "not the stand-in line")
        # The adapter name may hold any byte, so read the line byte for byte.
        pairs = json.loads(line.decode("latin-1"), strict=False, object_pairs_hook=ordered)
        if args.expect == "device":
            check_device(pairs, args.raster, args.compute)
        else:
            check_failure(pairs)
    except (CheckError, json.JSONDecodeError, subprocess.TimeoutExpired) as e:
        if "done" in locals() and done.stderr:
            sys.stderr.write(done.stderr.decode("latin-1")[-2000:])
        print(f"FAIL: {e}")
        return 1
    print("OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
