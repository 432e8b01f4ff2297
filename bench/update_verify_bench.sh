#!/usr/bin/env bash
# Update package benchmark on a large package (default 200 MiB):
#  1. verification throughput, ours against `minisign -V`, prehashed and
#     legacy signatures, best of several runs each;
#  2. peak memory of download + verification from a local HTTP server,
#     against the package size.
# Builds its own optimised, unsanitised copy in build-bench/.
#   bench/update_verify_bench.sh [size-in-MiB] [runs]
set -euo pipefail

size_mib=${1:-200}
runs=${2:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
work=$(mktemp -d "${TMPDIR:-/tmp}/vl-update-bench.XXXXXX")
server_pid=
cleanup() {
  if [[ -n "$server_pid" ]]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

cmake -G Ninja -B "$build" -S "$root" -DCMAKE_BUILD_TYPE=Release -DVL_SANITIZE=OFF -DVL_BUILD_TESTS=OFF >/dev/null
ninja -C "$build" -j2 update_verify_bench >/dev/null
bench="$build/bench/update_verify_bench"

echo "package: ${size_mib} MiB of random bytes"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$work/package.exe"
minisign -G -W -p "$work/key.pub" -s "$work/key.sec" </dev/null >/dev/null
minisign -S -s "$work/key.sec" -m "$work/package.exe" -x "$work/prehashed.minisig" -t "version:1.3.0" </dev/null >/dev/null
minisign -S -l -s "$work/key.sec" -m "$work/package.exe" -x "$work/legacy.minisig" -t "version:1.3.0" </dev/null >/dev/null

now() { date +%s.%N; }
best_minisign() {  # best wall time of `minisign -V` over $runs runs
  local sig=$1 best=
  for _ in $(seq "$runs"); do
    local t0 t1 t
    t0=$(now)
    minisign -Vq -p "$work/key.pub" -m "$work/package.exe" -x "$sig" >/dev/null
    t1=$(now)
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }')
    if [[ -z "$best" ]] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$best"
}
field() { awk -v k="$1" '$1 == k { print $2 }'; }

echo
printf '%-10s %14s %14s %14s %12s %12s\n' signature "minisign -V s" "ours verify s" "ours read+ver" ratio ratio+read
for kind in prehashed legacy; do
  cat "$work/package.exe" >/dev/null  # warm the page cache for both sides
  theirs=$(best_minisign "$work/$kind.minisig")
  ours=$("$bench" verify "$work/package.exe" "$work/key.pub" "$work/$kind.minisig" 1.3.0 "$runs")
  ours_total=$(field read_and_verify_seconds <<<"$ours")
  ours_verify=$(field verify_seconds <<<"$ours")
  ratio=$(awk -v a="$theirs" -v b="$ours_verify" 'BEGIN { printf "%.6f", a / b }')
  ratio_read=$(awk -v a="$theirs" -v b="$ours_total" 'BEGIN { printf "%.6f", a / b }')
  printf '%-10s %14.3f %14.3f %14.3f %12.2f %12.2f\n' "$kind" "$theirs" "$ours_verify" "$ours_total" "$ratio" "$ratio_read"
done
echo "ratio = minisign -V time / our verification of the package in memory, as the"
echo "updater holds it after the download (goal >= 1.0); ratio+read also counts our"
echo "reading the file into one buffer first, which the updater never does."

echo
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work" >"$work/server.log" 2>&1 &
server_pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/.*port \([0-9][0-9]*\).*/\1/p' "$work/server.log" | head -1)
  [[ -n "$port" ]] && break
  sleep 0.1
done
[[ -n "$port" ]] || { echo "the local HTTP server did not start" >&2; exit 1; }
"$bench" download "http://127.0.0.1:$port/package.exe" "$work/key.pub" "$work/prehashed.minisig" 1.3.0
echo "goal: peak_over_size <= 1.1"
