#!/usr/bin/env python3
"""Runs the agent's GPU stage with the velto-gpu it really carries, and checks that the
stage took the road the program's own line dictates.

The program is first run on its own (under the same display and Wine prefix) to learn
its line; then gpu_stage_run runs the whole stage and prints the outcome. The adapter
facts come from the fake PowerShell's canned answer (an RTX 3060, 4095 MB, 2560x1440,
144 Hz).

  "ok": false in the line  -> "skipped", score 0, the five adapter metrics and the
                              unavailable finding quoting the program's error;
  "ok": true               -> "done" with the fourteen metrics. Figures of a workload
                              that failed (0 fps, 0 GFLOPS) are compared exactly, as are
                              the score and the findings they imply; figures of a
                              workload that ran differ from run to run and are only
                              checked for shape and consistency.

Either way the stage's temporary folder must be empty afterwards. Options --wine,
--prefix and --display as for check_velto_gpu.py (exit 77, a skip, without Xvfb).
"""
import argparse
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_velto_gpu import CheckError, expect, start_xvfb, stop, stop_wineserver  # noqa: E402

DOT = " \u00b7 "
ADAPTER_METRICS = [
    {"label": "Adapter", "value": "NVIDIA GeForce RTX 3060"},
    {"label": "Driver", "value": "32.0.15.6094"},
    {"label": "VRAM", "value": "4095 MB"},
    {"label": "Mode", "value": "2560x1440"},
    {"label": "Refresh", "value": "144 Hz"},
]
NATIVE_LABELS = [("Native adapter", None), ("Feature level", None), ("VRAM", None), ("Raster", "fps"),
                 ("Frame time", "ms"), ("Raster frames", None), ("Compute", "GFLOPS"), ("Compute dispatches", None),
                 ("Native GPU score", None)]
UNAVAILABLE_DETAIL = "The adapter was detected, but the native Direct3D workload could not run: "
SOFTWARE = "Direct3D is using the software renderer"
LOW = "Native graphics throughput is low"


def as_text(raw):
    """The adapter name as the agent reads it: bytes that are not UTF-8 become U+FFFD."""
    return raw.encode("latin-1").decode("utf-8", errors="replace")


def c_round(value, places):
    # printf rounds the exact binary value; Python's format does the same.
    return f"{value:.{places}f}"


def check_skipped(out, line):
    expect(out["status"] == "skipped", f'status {out["status"]!r}, the line says no device')
    expect(out["score"] == 0, "a skipped stage scores 0")
    expect(out["summary"] == "NVIDIA GeForce RTX 3060" + DOT + "native GPU benchmark unavailable",
           f'summary {out["summary"]!r}')
    expect(out["metrics"] == ADAPTER_METRICS, f'metrics {out["metrics"]}')
    error = "native GPU benchmark could not create a Direct3D device: " + as_text(line.get("error", ""))
    expect(len(out["findings"]) == 1, f'findings {out["findings"]}')
    f = out["findings"][0]
    expect(f["severity"] == "warn" and f["title"] == "Native GPU benchmark unavailable", f"finding {f}")
    expect(f["detail"] == UNAVAILABLE_DETAIL + error, f'detail {f["detail"]!r}')


def check_done(out, line):
    expect(out["status"] == "done", f'status {out["status"]!r}, the line says a device was created')
    m = out["metrics"]
    expect(m[:5] == ADAPTER_METRICS, f"adapter metrics {m[:5]}")
    got = [(x["label"], x.get("unit")) for x in m[5:]]
    expect(got == NATIVE_LABELS, f"native metric labels {got}")
    value = {x["label"]: x["value"] for x in m[5:]}
    raster, compute = line["raster"], line["compute"]
    expect(value["Native adapter"] == as_text(line["adapter"]), f'native adapter {value["Native adapter"]!r}')
    expect(value["Feature level"] == str(line["featureLevel"]), "feature level")
    expect(m[7]["value"] == f'{line["vramMb"]} MB', f'native VRAM {m[7]["value"]!r}')
    expect(value["Raster frames"] == str(raster["frames"]), "raster frames")
    expect(value["Compute dispatches"] == str(compute["dispatches"]), "compute dispatches")
    if not raster["ok"]:
        expect(value["Raster"] == "0.0" and value["Frame time"] == "0.00", "a failed raster workload shows 0")
    if not compute["ok"]:
        expect(value["Compute"] == "0.0", "a failed compute workload shows 0")
    fps, gflops = float(value["Raster"]), float(value["Compute"])
    if not raster["ok"] and not compute["ok"]:
        expect(value["Native GPU score"] == "0.0" and out["score"] == 0, "two failed workloads score 0")
    else:
        expect(0 <= out["score"] <= 100, f'score {out["score"]}')
    expect(out["summary"] == f"NVIDIA GeForce RTX 3060{DOT}{value['Raster']} fps native raster{DOT}"
                             f"{value['Compute']} GFLOPS compute", f'summary {out["summary"]!r}')
    want = ([SOFTWARE] if line["software"] else []) + ([LOW] if fps < 30 else [])
    titles = [f["title"] for f in out["findings"]]
    expect(titles == want, f"findings {titles}, expected {want}")
    for f in out["findings"]:
        if f["title"] == LOW:
            expect(f["detail"].startswith(f"The Direct3D raster workload measured {c_round(fps, 1)} fps at 1024"),
                   f'low-throughput detail {f["detail"]!r}')
    print(f"stage done: {fps} fps, {gflops} GFLOPS, score {out['score']}")


def run(cmd, env, timeout):
    return subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--exe", required=True, help="the built velto-gpu")
    p.add_argument("--runner", required=True, help="gpu_stage_run")
    p.add_argument("--wine")
    p.add_argument("--prefix")
    p.add_argument("--display", choices=["none", "xvfb"], default="none")
    p.add_argument("--timeout", type=float, default=300)
    args = p.parse_args()

    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    wrap = []
    if args.wine:
        if not args.prefix:
            print("FAIL: --wine needs --prefix")
            return 1
        env["WINEPREFIX"] = args.prefix
        env.setdefault("WINEDEBUG", "-all")
        wrap = [args.wine]
    xvfb = None
    stage = None
    try:
        if args.display == "xvfb":
            xvfb, env["DISPLAY"] = start_xvfb()
            print(f"Xvfb on display {env['DISPLAY']}")
        if args.wine:
            stop_wineserver(env)
        program = run(wrap + [args.exe], env, args.timeout)
        stage = run(wrap + [args.runner], env, args.timeout)
        if args.wine:
            stop_wineserver(env)

        raw = program.stdout.rstrip(b"\r\n").decode("latin-1")
        print("line:", raw)
        line = json.loads(raw, strict=False)
        text = stage.stdout.decode("utf-8").strip()
        print("stage:", text)
        expect(stage.returncode == 0, f"gpu_stage_run exit code {stage.returncode}")
        out = json.loads(text)
        expect(out["leftovers"] == [], f'the temporary folder still holds {out["leftovers"]}')
        (check_done if line.get("ok") else check_skipped)(out, line)
    except (CheckError, json.JSONDecodeError, subprocess.TimeoutExpired, KeyError, IndexError) as e:
        if stage is not None and stage.stderr:
            sys.stderr.write(stage.stderr.decode("latin-1")[-2000:])
        print(f"FAIL: {type(e).__name__}: {e}")
        return 1
    finally:
        if xvfb:
            stop(xvfb)
    print("OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
