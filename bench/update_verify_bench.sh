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
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }
field() { awk -v k="$1" '$1 == k { print $2 }'; }

# minisign and ours take turns, so a burst of load from elsewhere on the
# machine hits both sides alike; the best run of each counts.
echo
printf '%-10s %10s %10s %10s %8s %10s | %10s %10s %8s\n' signature "minisign" "ours" "ours+read" ratio ratio+read "minisign" "ours" ratio
printf '%-10s %10s %10s %10s %8s %10s | %10s %10s %8s\n' "" "wall s" "wall s" "wall s" "" "" "cpu s" "cpu s" ""
for kind in prehashed legacy; do
  cat "$work/package.exe" >/dev/null  # warm the page cache for both sides
  theirs= theirs_cpu= ours_verify= ours_cpu= ours_total=
  for _ in $(seq "$runs"); do
    read -r wall cpu < <(/usr/bin/time -f '%e %U %S' minisign -Vq -p "$work/key.pub" -m "$work/package.exe" \
      -x "$work/$kind.minisig" 2>&1 >/dev/null | awk '{ printf "%s %.3f\n", $1, $2 + $3 }')
    theirs=$(min "$theirs" "$wall")
    theirs_cpu=$(min "$theirs_cpu" "$cpu")
    ours=$("$bench" verify "$work/package.exe" "$work/key.pub" "$work/$kind.minisig" 1.3.0 1)
    ours_verify=$(min "$ours_verify" "$(field verify_seconds <<<"$ours")")
    ours_cpu=$(min "$ours_cpu" "$(field verify_cpu_seconds <<<"$ours")")
    ours_total=$(min "$ours_total" "$(field read_and_verify_seconds <<<"$ours")")
  done
  ratio=$(awk -v a="$theirs" -v b="$ours_verify" 'BEGIN { printf "%.6f", a / b }')
  ratio_read=$(awk -v a="$theirs" -v b="$ours_total" 'BEGIN { printf "%.6f", a / b }')
  ratio_cpu=$(awk -v a="$theirs_cpu" -v b="$ours_cpu" 'BEGIN { printf "%.6f", a / b }')
  printf '%-10s %10.3f %10.3f %10.3f %8.2f %10.2f | %10.3f %10.3f %8.2f\n' "$kind" "$theirs" "$ours_verify" "$ours_total" \
    "$ratio" "$ratio_read" "$theirs_cpu" "$ours_cpu" "$ratio_cpu"
done
echo "ratio = minisign -V time / our verification of the package in memory, as the"
echo "updater holds it after the download (goal >= 1.0); ratio+read also counts our"
echo "reading the file into one buffer first, which the updater never does. The cpu"
echo "columns (minisign: user+sys of the whole process) hold up better on a busy machine."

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
