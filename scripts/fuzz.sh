#!/usr/bin/env bash
# Runs every libFuzzer target (tests/fuzz/targets.txt) for a short fixed time
# (VL_FUZZ_SECONDS each, default 45), two at a time (VL_FUZZ_JOBS), from the
# committed seeds and a fresh corpus: about two and a half minutes in all.
# Every target runs even when an earlier one fails; any crash, broken
# property, sanitizer report or hang fails the command at the end. For long
# runs use scripts/fuzz-long.sh.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${VL_FUZZ_SECONDS:-45}"
jobs="${VL_FUZZ_JOBS:-2}"
build="$root/build-fuzz"
mapfile -t targets < <(grep -v '^$' "$root/tests/fuzz/targets.txt")

mkdir -p "$build"
CC=clang CXX=clang++ cmake -G Ninja -S "$root" -B "$build" -DVL_FUZZ=ON >/dev/null
ninja -C "$build" -j2 "${targets[@]}" >"$build/build.log" 2>&1 || { tail -n 40 "$build/build.log"; exit 1; }

# One target's run; its log is build-fuzz/<target>.log.
fuzz_target() {
  local target=$1 corpus="$build/fuzz-corpus-short/$1"
  rm -rf "$corpus"
  VL_FUZZ_BUILT=1 VL_FUZZ_CORPUS_DIR="$corpus" bash "$root/tests/fuzz/run.sh" "$target" "$seconds" \
    >"$build/$target.log" 2>&1
}

declare -A run_of=()
running=0
for target in "${targets[@]}"; do
  if (( running >= jobs )); then
    wait -n || true
    running=$((running - 1))
  fi
  echo "== fuzzing $target for ${seconds}s"
  fuzz_target "$target" &
  run_of[$target]=$!
  running=$((running + 1))
done

# Each target's outcome, in the list's order.
failed=()
for target in "${targets[@]}"; do
  log="$build/$target.log"
  if ! wait "${run_of[$target]}"; then
    grep -E "property broken|written outside|leads to|ERROR|SUMMARY|Test unit written" "$log" | head -n 20 || tail -n 40 "$log"
    echo "fuzzing $target failed; the log is $log" >&2
    failed+=("$target")
    continue
  fi
  echo "== $target"
  grep -E "^(Done|stat::number_of_executed_units)|DONE " "$log" || true
done
if ((${#failed[@]})); then
  echo "fuzz targets that failed: ${failed[*]}" >&2
  exit 1
fi
