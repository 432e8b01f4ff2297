#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz/ and runs one of them for a
# set time. Usage: tests/fuzz/run.sh [target] [seconds]
#   target  default fuzz_update_parsing
#   seconds default 60
# New inputs go to VL_FUZZ_CORPUS_DIR (default build-fuzz/fuzz-corpus/<target>);
# the committed seeds in tests/fuzz/seeds/<target> are read, never written.
# A crash, a broken property, a sanitizer report or an input slower than
# 10 s fails the run; the offending input is left in
# build-fuzz/fuzz-artifacts/<target>/.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
target="${1:-fuzz_update_parsing}"
seconds="${2:-60}"
build="$root/build-fuzz"

# VL_FUZZ_BUILT=1: the caller has built the target (runs side by side must
# not configure one build folder at the same time).
if [[ ${VL_FUZZ_BUILT:-} != 1 ]]; then
  CC=clang CXX=clang++ cmake -G Ninja -S "$root" -B "$build" -DVL_FUZZ=ON >/dev/null
  ninja -C "$build" -j2 "$target"
fi

corpus="${VL_FUZZ_CORPUS_DIR:-$build/fuzz-corpus/$target}"
artifacts="$build/fuzz-artifacts/$target"
mkdir -p "$corpus" "$artifacts"
seeds=()
[[ -d "$root/tests/fuzz/seeds/$target" ]] && seeds=("$root/tests/fuzz/seeds/$target")
options=()
[[ -f "$root/tests/fuzz/dicts/$target.dict" ]] && options=("-dict=$root/tests/fuzz/dicts/$target.dict")
"$build/tests/fuzz/$target" "$corpus" "${seeds[@]}" "${options[@]}" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  -artifact_prefix="$artifacts/" -print_final_stats=1
