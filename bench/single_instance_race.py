#!/usr/bin/env python3
"""Single-instance reliability and hand-off latency.

Race: ROUNDS times, start INSTANCES copies of velmora at once (same user,
same runtime folder). A round is good when, after the others have ended,
exactly one instance runs, every other one ended with exit code 0, and
exactly one node server was started (by the survivor).

Latency: with one instance running, its window minimised and another window
focused, the time from a second start to the first window being focused
again (as _NET_ACTIVE_WINDOW reports it). The median of LATENCY_RUNS.

Usage: bench/single_instance_race.py [path/to/velmora]
(default build-rel/src/main/velmora; a build without sanitizers gives the
figures that matter). Runs its own Xvfb and openbox and ends them by PID.
"""
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from bench_support import wait_for
from private_xvfb import start_private_xvfb

ROUNDS = 10
INSTANCES = 20
LATENCY_RUNS = 10
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
VELMORA = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build-rel/src/main/velmora"))
FIXTURE = os.path.join(ROOT, "tests/integration/fixtures/velmora")
UBSAN_SUPP = os.path.join(ROOT, "tests/integration/ubsan-gui.supp")


def main():
    try:
        xvfb, display = start_private_xvfb()
    except RuntimeError as e:
        sys.exit(str(e))
    openbox = subprocess.Popen(["openbox"], env={"DISPLAY": display, "PATH": "/usr/bin:/bin", "HOME": "/tmp"},
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1)
    root = tempfile.mkdtemp(prefix="vl-bench-si-")
    run_dir = os.path.join(root, "run")
    os.mkdir(run_dir, 0o700)
    server_dir = os.path.join(root, "velmora")
    shutil.copytree(FIXTURE, server_dir)
    env = {
        "PATH": "/usr/bin:/bin", "DISPLAY": display, "HOME": root, "XDG_RUNTIME_DIR": run_dir,
        "XDG_DATA_HOME": os.path.join(root, "data"), "VL_DIR": server_dir, "VL_NODE": "/usr/bin/node",
        "VL_NO_UPDATE_CHECK": "1", "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        "ASAN_OPTIONS": "detect_leaks=0", "UBSAN_OPTIONS": "suppressions=" + UBSAN_SUPP,
    }
    log = open(os.path.join(root, "velmora.log"), "ab")

    def x(*cmd):
        r = subprocess.run(list(cmd), env={"DISPLAY": display, "PATH": "/usr/bin:/bin"},
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        return r.stdout.strip()

    def starts():
        try:
            with open(os.path.join(server_dir, "starts.log")) as f:
                # pid, parent (the launcher's watcher process), launcher
                return [(int(v[0]), int(v[2])) for v in (line.split() for line in f) if len(v) == 3]
        except FileNotFoundError:
            return []

    def window_of(pid):
        out = ""
        def found():
            nonlocal out
            out = x("xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "^Velmora$")
            return out and "\n" not in out
        wait_for(found, 30, 0.1)
        return out

    def stop(proc):
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(15)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        for pid, _ in starts():  # servers of killed instances
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if b"server.js" in f.read():
                        os.kill(pid, signal.SIGKILL)
            except (FileNotFoundError, ProcessLookupError):
                pass

    good = one_instance = 0
    try:
        print(f"binary: {VELMORA}")
        for rnd in range(1, ROUNDS + 1):
            before = len(starts())
            procs = [subprocess.Popen([VELMORA], env=env, stdout=log, stderr=log) for _ in range(INSTANCES)]
            wait_for(lambda: sum(p.poll() is None for p in procs) <= 1, 60, 0.05)
            running = [p for p in procs if p.poll() is None]
            codes = [p.returncode for p in procs if p.poll() is not None]
            ok = len(running) == 1 and all(c == 0 for c in codes)
            window = window_of(running[0].pid) if len(running) == 1 else ""
            ok = ok and bool(window)
            one_instance += ok
            # Give the survivor's server time to start, then count.
            if len(running) == 1:
                wait_for(lambda: any(pp == running[0].pid for _, pp in starts()[before:]), 20, 0.1)
            new = starts()[before:]
            servers_by_survivor = sum(1 for _, pp in new if running and pp == running[0].pid)
            ok = ok and len(new) == 1 and servers_by_survivor == 1
            good += ok
            print(f"round {rnd}: running={len(running)} exit codes of the others={sorted(set(codes))} "
                  f"window={'yes' if window else 'no'} node servers started={len(new)} -> {'ok' if ok else 'BAD'}",
                  flush=True)
            for p in procs:
                stop(p)
        print(f"reliability: {one_instance}/{ROUNDS} rounds with exactly one running instance (window shown, "
              f"all others exit 0); {good}/{ROUNDS} with that and exactly one node server")

        # Hand-off latency.
        first = subprocess.Popen([VELMORA], env=env, stdout=log, stderr=log)
        window = window_of(first.pid)
        decoy = subprocess.Popen(["xmessage", "-title", "vl-decoy", "decoy"], env={"DISPLAY": display},
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: x("xdotool", "search", "--onlyvisible", "--name", "^vl-decoy$"), 10, 0.1)
        decoy_window = x("xdotool", "search", "--onlyvisible", "--name", "^vl-decoy$")
        latencies, exits = [], []
        for _ in range(LATENCY_RUNS):
            x("xdotool", "windowminimize", window)
            x("xdotool", "windowactivate", decoy_window)
            if not wait_for(lambda: x("xdotool", "getactivewindow") == decoy_window, 5, 0.02):
                print("could not put the window away")
                continue
            t0 = time.monotonic()
            second = subprocess.Popen([VELMORA], env=env, stdout=log, stderr=log)
            if wait_for(lambda: x("xdotool", "getactivewindow") == window, 15, 0.005):
                latencies.append((time.monotonic() - t0) * 1000)
            second.wait(30)
            exits.append((time.monotonic() - t0) * 1000)
        decoy.kill()
        decoy.wait()
        stop(first)
        if latencies:
            print(f"hand-off latency (second start -> first window focused), {len(latencies)} runs: "
                  f"median {statistics.median(latencies):.0f} ms, min {min(latencies):.0f}, max {max(latencies):.0f}")
            print(f"second start -> its exit: median {statistics.median(exits):.0f} ms")
    finally:
        log.close()
        for p in (openbox, xvfb):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
