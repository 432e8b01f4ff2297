#!/usr/bin/env bash
# Start-up cost of velmora against the floor (bench/floor_webview.cpp, the
# least GTK + WebKitGTK program showing the same page): median time from exec
# until the star is on screen, and median peak RSS of the main process, over
# RUNS runs each (default 7), alternating the two programs in one private Xvfb.
#   bench/startpage_bench.sh [RUNS]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
source scripts/xvfb-lib.sh
runs="${1:-7}"
(( runs >= 5 )) || { echo "use at least 5 runs" >&2; exit 2; }

cmake -G Ninja -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DVL_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench --target velmora floor_webview paint_watch -- -j2 >/dev/null

trap stop_private_xvfb EXIT
start_private_xvfb
home="$(mktemp -d)"
trap 'stop_private_xvfb; rm -rf "$home"' EXIT
mkdir -p "$home/empty"
# Same environment for both; velmora finds no server and stays on its page.
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data"
export GSETTINGS_BACKEND=keyfile VL_DIR="$home/empty" VL_NO_UPDATE_CHECK=1 NO_AT_BRIDGE=1

declare -A ms rss
for ((i = 0; i < runs; i++)); do
  for prog in velmora floor; do
    exe=build/bench/src/main/velmora
    [[ $prog == floor ]] && exe=build/bench/bench/floor_webview
    read -r painted peak < <(build/bench/bench/paint_watch "$exe" | sed 's/[a-z_]*=//g')
    ms[$prog]+="$painted "
    rss[$prog]+="$peak "
    echo "run $((i + 1)) $prog: painted ${painted} ms, peak RSS $((peak / 1024)) MiB"
  done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
vm=$(median <<<"${ms[velmora]}"); fm=$(median <<<"${ms[floor]}")
vr=$(median <<<"${rss[velmora]}"); fr=$(median <<<"${rss[floor]}")
echo
printf '%-28s %10s %10s %8s\n' "median over $runs runs" velmora floor ratio
printf '%-28s %10s %10s %8.3f\n' "exec -> star painted (ms)" "$vm" "$fm" "$(awk "BEGIN {print $vm / $fm}")"
printf '%-28s %10s %10s %8.3f\n' "peak RSS, main process (KiB)" "$vr" "$fr" "$(awk "BEGIN {print $vr / $fr}")"
