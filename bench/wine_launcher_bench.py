#!/usr/bin/env python3
"""velmora.exe under Wine against node.exe alone, median of N runs.

  bench/wine_launcher_bench.py --build build/windows [--runs 5]

Needs the Wine environment (source scripts/wine-env.sh), a display (the
window; DISPLAY) and node.exe (scripts/fetch-node-win.sh). Measures:
  ready  exec -> the example server answering on the port runtime.json names
         (velmora.exe: exec of the program; reference: exec of node.exe)
  gone   close of the window (WM_DELETE_WINDOW through xdotool) -> no
         node.exe of the run left
Wine's own start-up is in both columns.
"""
import argparse, json, os, pathlib, statistics, subprocess, time, urllib.request

REPO = pathlib.Path(__file__).resolve().parent.parent


def win(path):
    return "Z:" + str(path).replace("/", "\\")


def data_folder():
    prefix = pathlib.Path(os.environ["WINEPREFIX"])
    return next(prefix.glob("drive_c/users/*/AppData/Local")) / "com.tarrowind.velmora"


def node_pids():
    out = subprocess.run(["ps", "-eo", "pid,stat,cmd"], capture_output=True, text=True).stdout
    return {int(l.split()[0]) for l in out.splitlines()[1:]
            if "node.exe" in l.lower() and "Z" not in l.split()[1]}


def wait_answer(runtime_json, limit=60):
    start = time.monotonic()
    while time.monotonic() - start < limit:
        try:
            url = json.loads(runtime_json.read_text())["url"]
            with urllib.request.urlopen(url, timeout=1) as r:
                if r.status == 200:
                    return time.monotonic()
        except Exception:
            pass
        time.sleep(0.01)
    raise RuntimeError("no answer")


def run_velmora(exe, node, server_dir):
    rt = data_folder() / "runtime.json"
    rt.unlink(missing_ok=True)
    before = node_pids()
    env = dict(os.environ, VL_NODE=win(node), VL_DIR=win(server_dir), VL_NO_UPDATE_CHECK="1")
    t0 = time.monotonic()
    proc = subprocess.Popen(["wine", str(exe)], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ready = wait_answer(rt) - t0
    mine = node_pids() - before
    window = ""
    for _ in range(200):
        window = subprocess.run(["xdotool", "search", "--name", "^Velmora$"], capture_output=True, text=True).stdout.split()
        if window:
            break
        time.sleep(0.05)
    t1 = time.monotonic()
    subprocess.run(["xdotool", "windowclose", window[0]] if window else ["true"])
    while mine & node_pids():
        time.sleep(0.002)
    gone = time.monotonic() - t1
    proc.wait(timeout=30)
    return ready, gone


def run_node(node, server_dir, home):
    rt = home / "runtime.json"
    rt.unlink(missing_ok=True)
    env = dict(os.environ, VL_HOME=win(home))
    t0 = time.monotonic()
    log = open(home / "node.log", "ab")
    proc = subprocess.Popen(["wine", str(node), "server.js", "--port", "0"], cwd=server_dir, env=env,
                            stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    ready = wait_answer(rt) - t0
    proc.kill()
    proc.wait()
    return ready


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=str(REPO / "build/windows"))
    ap.add_argument("--runs", type=int, default=5)
    a = ap.parse_args()
    node = pathlib.Path(subprocess.run(["bash", str(REPO / "scripts/fetch-node-win.sh")],
                                       capture_output=True, text=True, check=True).stdout.strip())
    exe = pathlib.Path(a.build) / "src/main/velmora.exe"
    server_dir = REPO / "examples/velmora"
    home = pathlib.Path(a.build) / "bench-node-home"
    home.mkdir(exist_ok=True)
    v_ready, v_gone, n_ready = [], [], []
    for _ in range(a.runs):
        r, g = run_velmora(exe, node, server_dir)
        v_ready.append(r)
        v_gone.append(g)
        n_ready.append(run_node(node, server_dir, home))
    ms = lambda xs: round(statistics.median(xs) * 1000)
    print(json.dumps({"runs": a.runs, "velmora_ready_ms": ms(v_ready), "node_alone_ready_ms": ms(n_ready),
                      "shell_adds_ms": ms(v_ready) - ms(n_ready), "close_to_tree_gone_ms": ms(v_gone)}))


if __name__ == "__main__":
    main()
