#!/usr/bin/env bash
# velmora.exe under Wine, side by side with node.exe alone, median over
# several runs (bench/wine_launcher_bench.cpp does the timing on the Windows
# side and explains each figure):
#   exec -> the server's first answer (velmora.exe's readiness probe),
#   against node.exe alone starting the same server; close (WM_CLOSE) ->
#   node.exe and its grandchild gone.
# Goals: the shell adds <= 300 ms to node's own readiness; the server tree is
# gone <= 100 ms after the close.
#
#   bench/wine_launcher_bench.sh [--build <Windows build folder>] [--runs N]
#
# Use an optimised cross-build (default build/windows-release); the window's
# web view runs on the tests' WebView2 test runtime of the same build:
#   cmake -S . -B build/windows-release -G Ninja -DCMAKE_BUILD_TYPE=Release \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#   cmake --build build/windows-release --target wine_launcher_bench webview2_test_runtime
# (build/windows-deps must exist: scripts/test-windows.sh or
# scripts/build-windows-deps.sh makes it.) Runs in its own Wine prefix
# (build/wineprefix-bench unless VL_WINEPREFIX is set) and, without DISPLAY,
# in a private Xvfb with openbox; all are ended afterwards. A window manager
# is needed for a fair close: without one, Wine waits 2 s in DestroyWindow
# for a window manager to confirm that the window is withdrawn.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$repo/build/windows-release
runs=5
while (($#)); do
  case $1 in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "usage: $0 [--build <Windows build folder>] [--runs N]" >&2; exit 2 ;;
  esac
done
harness=$build/bench/wine_launcher_bench.exe
[[ -f $harness && -f $build/src/main/velmora.exe ]] || {
  echo "no $harness or velmora.exe: build the target wine_launcher_bench in $build (see $0)" >&2
  exit 1
}

VL_TEST_NODE_EXE=$(bash "$repo/scripts/fetch-node-win.sh")
export VL_TEST_NODE_EXE
export VL_WINEPREFIX=${VL_WINEPREFIX:-$repo/build/wineprefix-bench}
VL_WINE_ENV_ONLY=1 source "$repo/scripts/wine-env.sh"
source "$repo/scripts/xvfb-lib.sh"
wm_pid=
wm_home=
stop_wm() {
  if [[ -n $wm_pid ]]; then
    kill "$wm_pid" 2>/dev/null || true
    wait "$wm_pid" 2>/dev/null || true
  fi
  [[ -z $wm_home ]] || rm -rf "$wm_home"
}
trap 'vl_wine_stop; stop_wm; stop_private_xvfb' EXIT
if [[ -z ${DISPLAY:-} ]]; then
  command -v openbox >/dev/null || { echo "openbox is needed (scripts/install-deps.sh installs it)" >&2; exit 1; }
  start_private_xvfb
  wm_home=$(mktemp -d)
  HOME=$wm_home openbox </dev/null >/dev/null 2>&1 &
  wm_pid=$!
fi
vl_wine_start

wine "$harness" "$runs"
