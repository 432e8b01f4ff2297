#!/usr/bin/env python3
"""Close timings: the window is closed the way a window manager closes it
(WM_DELETE_WINDOW), then, median over several runs:

  close -> window gone  the Velmora window is no longer viewable (polled
                        every 2 ms with xdotool)
  close -> tree gone    the server and every process below its watcher
                        have ended
  close -> exit         velmora itself has exited (after the tree)

for three servers: the example server (ends when its input ends), a
server that takes 300 ms to save when asked (the tests' fixture in
"saver" mode), and one that ignores the request ("stubborn": the tree is
ended by force after the 5 s grace).

Use an optimised build without sanitizers, e.g.
  cmake -G Ninja -B build-rel -DCMAKE_BUILD_TYPE=Release && ninja -C build-rel velmora close_window
  bench/close_bench.py --build build-rel --runs 5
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

from bench_support import alive, wait_for, processes, tree
from private_xvfb import start_private_xvfb

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXAMPLE = os.path.join(ROOT, "examples", "velmora")
FIXTURE = os.path.join(ROOT, "tests", "integration", "fixture_server")


def find_window(display):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Velmora$"],
                         env=dict(os.environ, DISPLAY=display), capture_output=True, text=True).stdout
    return out.split()[0] if out.split() else None


def window_viewable(display, window):
    out = subprocess.run(["xwininfo", "-id", window], env=dict(os.environ, DISPLAY=display),
                         capture_output=True, text=True).stdout
    return "IsViewable" in out


def run_once(build, display, work, server):
    xdg = os.path.join(work, "data home")
    data = os.path.join(xdg, "com.tarrowind.velmora")
    shutil.rmtree(xdg, ignore_errors=True)
    record = os.path.join(work, "records.jsonl")
    if os.path.exists(record):
        os.remove(record)
    folder, mode = {"example": (EXAMPLE, ""), "saver": (FIXTURE, "saver"), "stubborn": (FIXTURE, "stubborn")}[server]
    env = dict(os.environ, DISPLAY=display, XDG_DATA_HOME=xdg, XDG_RUNTIME_DIR=os.path.join(work, "run"),
               VL_DIR=folder, FIXTURE_MODE=mode, FIXTURE_RECORD=record,
               WEBKIT_DISABLE_COMPOSITING_MODE="1", ASAN_OPTIONS="detect_leaks=0")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    app = subprocess.Popen([os.path.join(build, "src", "main", "velmora")], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    runtime = os.path.join(data, "runtime.json")

    def server_pid():
        try:
            with open(runtime) as f:
                return json.load(f)["pid"]
        except (OSError, ValueError, KeyError):
            return None

    if not wait_for(server_pid, 60, 0.01) or not wait_for(lambda: find_window(display), 30, 0.05):
        app.kill()
        raise RuntimeError("no server or no window")
    time.sleep(1.0)  # let the page settle
    window = find_window(display)
    # The server's watcher and everything below it.
    with open(f"/proc/{server_pid()}/stat") as f:
        stat = f.read()
    watcher = int(stat[stat.rindex(")") + 2:].split()[1])
    tree_pids = tree(watcher, processes())
    closer = os.path.join(build, "tests", "integration", "close_window")
    t0 = time.monotonic()
    subprocess.run([closer, window], env=dict(os.environ, DISPLAY=display), check=True)
    wait_for(lambda: not window_viewable(display, window), 30, 0.002)
    window_gone = time.monotonic() - t0
    wait_for(lambda: not any(alive(p) for p in tree_pids), 30, 0.002)
    tree_gone = time.monotonic() - t0
    app.wait(30)
    exited = time.monotonic() - t0
    saved = os.path.exists(record) and '"saved"' in open(record).read()
    return window_gone, tree_gone, exited, saved


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build-rel"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--servers", default="example,saver,stubborn")
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="vl-close-bench-")
    xvfb, display = start_private_xvfb()
    results = {}
    try:
        for server in args.servers.split(","):
            run_once(args.build, display, work, server)  # warm-up
            rows = []
            for i in range(args.runs):
                rows.append(run_once(args.build, display, work, server))
                w, t, e, s = rows[-1]
                print(f"{server:8} run {i + 1}: window gone {w * 1000:7.1f} ms | tree gone {t * 1000:7.1f} ms | "
                      f"exit {e * 1000:7.1f} ms{' | saved' if s else ''}", flush=True)
            results[server] = rows
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)

    print()
    for server, rows in results.items():
        print(f"{server:8} median of {len(rows)}: close -> window gone "
              f"{statistics.median(r[0] for r in rows) * 1000:7.1f} ms, close -> tree gone "
              f"{statistics.median(r[1] for r in rows) * 1000:7.1f} ms, close -> exit "
              f"{statistics.median(r[2] for r in rows) * 1000:7.1f} ms")


if __name__ == "__main__":
    sys.exit(main())
