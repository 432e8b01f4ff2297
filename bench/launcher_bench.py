#!/usr/bin/env python3
"""Launcher timings, side by side, median over several runs.

  node alone     exec of `node server.js --port P` -> first HTTP/1.1 200 on P
                 (polled every 2 ms): what the server itself needs.
  exec -> shown  exec of velmora -> the example page's own script has run in
                 the window (its first /api/info request appears in
                 server.log).
  close -> gone  WM_DELETE_WINDOW sent -> the server process has ended
                 (and, for reference, when velmora itself has exited).

Goals: "shown" adds <= 300 ms over "node alone" (the 250 ms poll is the
floor); the server tree is gone <= 100 ms after the close.

Use an optimised build without sanitizers, e.g.
  cmake -G Ninja -B build-rel -DCMAKE_BUILD_TYPE=Release && ninja -C build-rel velmora close_window
  bench/launcher_bench.py --build build-rel --runs 5
Starts its own Xvfb (private_xvfb.py) and ends it afterwards.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from bench_support import free_port, answers_200, alive, wait_for
from private_xvfb import start_private_xvfb

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXAMPLE = os.path.join(ROOT, "examples", "velmora")


def node_alone(node, home):
    port = free_port()
    env = dict(os.environ, VL_HOME=home)
    t0 = time.monotonic()
    p = subprocess.Popen([node, "server.js", "--port", str(port)], cwd=EXAMPLE, env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ok = wait_for(lambda: answers_200(port), 20)
    t = time.monotonic() - t0
    p.kill()
    p.wait()
    if not ok:
        raise RuntimeError("node alone never answered")
    return t


def find_window(display):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Velmora$"],
                         env=dict(os.environ, DISPLAY=display), capture_output=True, text=True).stdout
    return out.split()[0] if out.split() else None


def velmora_run(build, display, work):
    xdg = os.path.join(work, "data home")
    data = os.path.join(xdg, "com.tarrowind.velmora")
    shutil.rmtree(xdg, ignore_errors=True)
    log = os.path.join(data, "server.log")
    env = dict(os.environ, DISPLAY=display, XDG_DATA_HOME=xdg, VL_DIR=EXAMPLE,
               WEBKIT_DISABLE_COMPOSITING_MODE="1", ASAN_OPTIONS="detect_leaks=0")

    def page_script_ran():
        try:
            with open(log) as f:
                return "GET /api/info" in f.read()
        except OSError:
            return False

    t0 = time.monotonic()
    wall0 = time.time()
    app = subprocess.Popen([os.path.join(build, "src", "main", "velmora")], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not wait_for(page_script_ran, 60):
        app.kill()
        raise RuntimeError("the page was never shown")
    shown = time.monotonic() - t0
    phases = log_phases(log, wall0)

    with open(os.path.join(data, "runtime.json")) as f:
        server_pid = json.load(f)["pid"]
    window = None
    wait_for(lambda: (window := find_window(display)) is not None, 10, 0.05)
    window = find_window(display)
    closer = os.path.join(build, "tests", "integration", "close_window")
    t1 = time.monotonic()
    subprocess.run([closer, window], env=dict(os.environ, DISPLAY=display), check=True)
    wait_for(lambda: not alive(server_pid), 10, 0.0005)
    gone = time.monotonic() - t1
    app.wait(30)
    exited = time.monotonic() - t1
    return shown, gone, exited, phases


def log_phases(log, wall0):
    """Milliseconds after exec at which server.log saw: listening, the
    probe's GET /, the window's GET /, the page script's /api/info."""
    from datetime import datetime
    marks = {}
    gets = 0
    with open(log) as f:
        for line in f:
            stamp, _, what = line.strip().partition(" ")
            try:
                t = datetime.fromisoformat(stamp.replace("Z", "+00:00")).timestamp()
            except ValueError:
                continue
            ms = (t - wall0) * 1000
            if what.startswith("listening"):
                marks.setdefault("listening", ms)
            elif what == "GET /":
                gets += 1
                # The first GET / that precedes the window's is the probe's.
                marks["probe" if gets == 1 else "window"] = ms
            elif what == "GET /api/info":
                marks.setdefault("script", ms)
    return marks


def median_ms(values):
    return f"{statistics.median(values) * 1000:7.0f} ms"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build-rel"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--node", default=shutil.which("node"))
    args = ap.parse_args()
    if args.runs < 5:
        ap.error("at least 5 runs")

    work = tempfile.mkdtemp(prefix="vl-bench-")
    xvfb, display = start_private_xvfb()
    rows = []
    try:
        # One warm-up of each so that file caches are equal for all runs.
        node_alone(args.node, work)
        velmora_run(args.build, display, work)
        for i in range(args.runs):
            n = node_alone(args.node, work)
            shown, gone, exited, phases = velmora_run(args.build, display, work)
            rows.append((n, shown, gone, exited, phases))
            print(f"run {i + 1}: node alone {n * 1000:6.0f} ms | exec->shown {shown * 1000:6.0f} ms | "
                  f"close->server gone {gone * 1000:6.1f} ms | close->velmora exited {exited * 1000:6.0f} ms",
                  flush=True)
            print("       after exec: " + ", ".join(f"{k} {v:.0f} ms" for k, v in phases.items()), flush=True)
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)

    node_m = statistics.median(r[0] for r in rows)
    shown_m = statistics.median(r[1] for r in rows)
    print()
    print(f"median over {len(rows)} runs")
    print(f"  node alone ready       {median_ms([r[0] for r in rows])}")
    print(f"  exec -> page shown     {median_ms([r[1] for r in rows])}")
    print(f"  shell adds             {(shown_m - node_m) * 1000:7.0f} ms   (goal <= 300 ms)")
    print(f"  close -> server gone   {statistics.median(r[2] for r in rows) * 1000:7.1f} ms   (goal <= 100 ms)")
    print(f"  close -> velmora exit  {median_ms([r[3] for r in rows])}")
    for key in ("listening", "probe", "window", "script"):
        values = [r[4][key] for r in rows if key in r[4]]
        if values:
            print(f"  server.log '{key}' at {statistics.median(values):7.0f} ms after exec")


if __name__ == "__main__":
    sys.exit(main())
