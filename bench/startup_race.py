#!/usr/bin/env python3
"""Start-up race: Velmora against a bare GTK + WebKitGTK web view and
Chromium --app on the same small server page (bench/race_server), side by
side in one private Xvfb, alternating, median of --runs rounds.

  ready     exec -> the server page's own script has run: its first request
            ("/first") reaches the server. The server writes the wall-clock
            time of that request; the benchmark notes the time of exec.
  cold      nothing runs. Velmora starts node itself; for the others the
            obvious script: start node, poll it every 10 ms until it answers
            HTTP/1.1 200, then exec the window program on its URL.
  warm      node runs and answers already; exec the window program. Velmora
            always starts its own server, so it has no warm column.
  memory    1 s after ready: summed PSS (/proc/PID/smaps_rollup) of the
            window program's process tree; node (and what it starts) is
            counted separately, as it is not the window's.

Goal: Velmora cold <= 1.05 x bare web view warm, memory <= 1.02 x the bare
web view's, and ahead of Chromium on both.

With the test copy of the program built next to it (velmora_test_copy), each
round also runs it once with VL_TEST_TRACE_LOG set, and the timeline of the
median of those runs is printed: every named step of one start, in ms after
exec. The trace runs are not part of the table.

Every program gets a fresh home (HOME, XDG folders; Chromium a fresh
profile), the same environment, and the window size 1440 x 900. Mesa's
shader cache is the one exception: one for the whole run, warmed by the
warm-up round. A desktop's is warm after its first GL program; a fresh one
per start would charge every run with compiling the software renderer's
shaders (~60 ms), wherever the first frame happens to fall in its start. Chromium
runs with the flags that keep it off the network (no background networking,
component updates, sync, pings, translation or safe browsing look-ups), and
with --no-sandbox, which it needs as root.

--baseline BUILD adds another build of Velmora (e.g. the commit before a
change, built the same way) as one more program in the same rounds, with its
own timeline, so a change is judged side by side rather than across runs.

Needs an optimised build without sanitizers and Debian's chromium:
  apt-get install chromium
  cmake -G Ninja -S . -B build/release -DCMAKE_BUILD_TYPE=Release
  cmake --build build/release --target velmora velmora_test_copy floor_webview
  bench/startup_race.py --build build/release --runs 5
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from bench_support import free_port, answers_200, wait_for, processes, tree
from private_xvfb import start_private_xvfb

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVER_DIR = os.path.join(ROOT, "bench", "race_server")
CHROMIUM_FLAGS = [
    "--no-sandbox", "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--disable-default-apps", "--no-pings",
    "--disable-domain-reliability", "--disable-client-side-phishing-detection", "--metrics-recording-only",
    "--disable-breakpad", "--password-store=basic", "--use-mock-keychain", "--ozone-platform=x11",
    "--disable-features=Translate,OptimizationHints,MediaRouter,InterestFeedContentSuggestions,SafeBrowsing",
    "--window-size=1440,900",
]


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def memory_split(root):
    """(window processes' PSS, node's PSS) in KiB for the tree under root;
    node and everything below it counts as node's."""
    table = processes()
    ours, node = 0, 0
    node_roots = [p for p in tree(root, table) if table[p][1] == "node"]
    node_pids = {q for n in node_roots for q in tree(n, table)}
    for pid in tree(root, table):
        if pid in node_pids:
            node += pss_kib(pid)
        else:
            ours += pss_kib(pid)
    return ours, node


def first_mark(marks):
    try:
        with open(marks) as f:
            for line in f:
                stamp, what = line.split()
                if what == "first":
                    return float(stamp) / 1000
    except (OSError, ValueError):
        pass
    return None


def end_tree(proc):
    """Ends the program started here and waits for its whole tree."""
    pids = tree(proc.pid, processes())
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    # What it started ends with it; whatever does not within 5 s is ended here.
    live = lambda: [p for p in pids if p in processes()]
    if not wait_for(lambda: not live(), 5, 0.01):
        for p in live():
            try:
                os.kill(p, signal.SIGKILL)
            except OSError:
                pass


class Run:
    def __init__(self, work, display):
        self.home = tempfile.mkdtemp(dir=work)
        self.marks = os.path.join(self.home, "marks")
        self.env = dict(os.environ, DISPLAY=display, HOME=self.home, XDG_CONFIG_HOME=f"{self.home}/config",
                        XDG_CACHE_HOME=f"{self.home}/cache", XDG_DATA_HOME=f"{self.home}/data",
                        XDG_RUNTIME_DIR=f"{self.home}/run", GSETTINGS_BACKEND="keyfile", NO_AT_BRIDGE="1",
                        MESA_SHADER_CACHE_DIR=os.path.join(work, "mesa-shader-cache"),
                        VL_BENCH_MARKS=self.marks, VL_NO_UPDATE_CHECK="1")
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        self.started = []

    def start(self, argv, **extra):
        p = subprocess.Popen(argv, env=dict(self.env, **extra), stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, cwd=self.home)
        self.started.append(p)
        return p

    def start_node(self, node):
        port = free_port()
        p = self.start([node, os.path.join(SERVER_DIR, "server.js"), "--port", str(port)],
                       VL_HOME=os.path.join(self.home, "node-home"))
        if not wait_for(lambda: answers_200(port), 20, 0.010):
            raise RuntimeError("node never answered")
        return p, f"http://127.0.0.1:{port}/"

    def finish(self):
        for p in reversed(self.started):
            end_tree(p)
        shutil.rmtree(self.home, ignore_errors=True)


def window_argv(kind, build, url, home):
    if kind == "floor":
        return [os.path.join(build, "bench", "floor_webview"), url]
    return ["chromium", f"--app={url}", f"--user-data-dir={home}/profile"] + CHROMIUM_FLAGS


def race_velmora(exe, node, build, work, display, trace=None):
    run = Run(work, display)
    try:
        extra = {"VL_DIR": SERVER_DIR, "PATH": os.path.dirname(node) + ":" + os.environ["PATH"]}
        if trace:
            extra["VL_TEST_TRACE_LOG"] = trace
        t0 = time.time()
        app = run.start([exe], **extra)
        first = wait_for(lambda: first_mark(run.marks), 30)
        if not first:
            raise RuntimeError("velmora never showed the page")
        time.sleep(1.0)
        ours, node_kib = memory_split(app.pid)
        return (first - t0, ours, node_kib, t0)
    finally:
        run.finish()


def race_window(kind, warm, node, build, work, display):
    run = Run(work, display)
    try:
        if warm:
            _, url = run.start_node(node)
            time.sleep(0.3)
            t0 = time.time()
        else:
            t0 = time.time()
            _, url = run.start_node(node)
        app = run.start(window_argv(kind, build, url, run.home))
        first = wait_for(lambda: first_mark(run.marks), 30)
        if not first:
            raise RuntimeError(f"{kind} never showed the page")
        time.sleep(1.0)
        ours, _ = memory_split(app.pid)
        node_kib = sum(memory_split(p.pid)[1] or pss_kib(p.pid) for p in run.started[:1])
        return (first - t0, ours, node_kib, t0)
    finally:
        run.finish()


def read_trace(trace, t0):
    steps = []
    with open(trace) as f:
        for line in f:
            stamp, _, name = line.strip().partition(" ")
            steps.append(((float(stamp) / 1000 - t0) * 1000, name))
    return steps


def uptime():
    return subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--node", default=shutil.which("node"))
    ap.add_argument("--no-chromium", action="store_true", help="leave Chromium out")
    ap.add_argument("--baseline", help="another Velmora build to race alongside")
    args = ap.parse_args()
    if args.runs < 5:
        ap.error("at least 5 runs")
    build = os.path.abspath(args.build)
    velmora = os.path.join(build, "src", "main", "velmora")
    kinds = ["floor"] + ([] if args.no_chromium else ["chromium"])
    velmoras = [("velmora", build)]
    if args.baseline:
        velmoras.append(("baseline", os.path.abspath(args.baseline)))

    print(f"load before: {uptime()}", flush=True)
    work = tempfile.mkdtemp(prefix="vl-race-")
    xvfb, display = start_private_xvfb()
    results = {}
    traces = {}
    try:
        # One warm-up of each, so that the file caches are equal for all runs.
        for _, b in velmoras:
            race_velmora(os.path.join(b, "src", "main", "velmora"), args.node, b, work, display)
        for kind in kinds:
            race_window(kind, False, args.node, build, work, display)
        for i in range(args.runs):
            line = []
            jobs = [(f"{v} cold", lambda b=b: race_velmora(os.path.join(b, "src", "main", "velmora"), args.node, b,
                                                           work, display)) for v, b in velmoras]
            jobs += [(f"{k} {'warm' if w else 'cold'}", lambda k=k, w=w: race_window(k, w, args.node, build, work,
                                                                                       display))
                     for w in (False, True) for k in kinds]
            for name, job in jobs:
                r = job()
                results.setdefault(name, []).append(r)
                line.append(f"{name} {r[0] * 1000:5.0f} ms {r[1] / 1024:4.0f} MiB")
            for v, b in velmoras:
                test_copy = os.path.join(b, "tests", "integration", "velmora_test_copy")
                if not os.path.exists(test_copy):
                    continue
                trace = os.path.join(work, f"trace-{v}-{i}")
                r = race_velmora(test_copy, args.node, b, work, display, trace)
                traces.setdefault(v, []).append(
                    (r[0], read_trace(trace, r[3]) + [(r[0] * 1000, "first request of the page")]))
            print(f"round {i + 1}: " + " | ".join(line), flush=True)
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)
    print(f"load after:  {uptime()}")

    med = lambda name, k: statistics.median(r[k] for r in results[name])
    print()
    print(f"medians over {args.runs} rounds, alternating, one Xvfb")
    print(f"| program | ready, cold | ready, node warm | window processes PSS | node PSS |")
    print(f"|---|---|---|---|---|")
    names = {"velmora": "Velmora", "baseline": "Velmora, baseline build", "floor": "bare GTK + WebKitGTK web view",
             "chromium": "Chromium --app"}
    for kind in [v for v, _ in velmoras] + kinds:
        cold = f"{kind} cold"
        warm = f"{kind} warm"
        warm_text = f"{med(warm, 0) * 1000:.0f} ms" if warm in results else "-"
        print(f"| {names[kind]} | {med(cold, 0) * 1000:.0f} ms | {warm_text} | {med(cold, 1) / 1024:.0f} MiB "
              f"| {med(cold, 2) / 1024:.0f} MiB |")
    floor_warm = med("floor warm", 0)
    print()
    print(f"Velmora cold / bare warm: {med('velmora cold', 0) / floor_warm:.3f} (goal <= 1.05)")
    print(f"Velmora memory / bare memory: {med('velmora cold', 1) / med('floor cold', 1):.3f} (goal <= 1.02)")
    if "chromium cold" in results:
        print(f"Velmora cold / Chromium cold: {med('velmora cold', 0) / med('chromium cold', 0):.3f}, "
              f"memory {med('velmora cold', 1) / med('chromium cold', 1):.3f} (goal < 1)")
    if "baseline cold" in results:
        print(f"baseline cold / bare warm: {med('baseline cold', 0) / floor_warm:.3f}, "
              f"memory / bare memory: {med('baseline cold', 1) / med('floor cold', 1):.3f}")
    for v, runs in traces.items():
        runs.sort(key=lambda t: t[0])
        ready, steps = runs[len(runs) // 2]
        print()
        print(f"timeline of the median trace run of {v} (test copy, ready {ready * 1000:.0f} ms), ms after exec:")
        for ms, name in sorted(steps):
            print(f"  {ms:7.1f}  {name}")


if __name__ == "__main__":
    sys.exit(main())
