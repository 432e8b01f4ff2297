#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz/ and runs one of them for a
# set time. Usage: tests/fuzz/run.sh [target] [seconds]
#   target  default fuzz_update_parsing
#   seconds default 60
# A crash, a sanitizer report or an input slower than 10 s fails the run;
# the offending input is left in build-fuzz/fuzz-artifacts/.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
target="${1:-fuzz_update_parsing}"
seconds="${2:-60}"
build="$root/build-fuzz"

CC=clang CXX=clang++ cmake -G Ninja -S "$root" -B "$build" -DVL_FUZZ=ON >/dev/null
ninja -C "$build" -j2 "$target"

corpus="$build/fuzz-corpus/$target"
artifacts="$build/fuzz-artifacts/$target"
mkdir -p "$corpus" "$artifacts"
# The seeds stay untouched; new inputs go to the build folder.
seeds=()
[[ -d "$root/tests/fuzz/seeds/$target" ]] && seeds=("$root/tests/fuzz/seeds/$target")
"$build/tests/fuzz/$target" "$corpus" "${seeds[@]}" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  -artifact_prefix="$artifacts/" -print_final_stats=1
