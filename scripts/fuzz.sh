#!/usr/bin/env bash
# Runs every libFuzzer target (tests/fuzz/targets.txt) for a short fixed time
# (VL_FUZZ_SECONDS each, default 45: about five minutes in all), from the
# committed seeds and a fresh corpus. Every target runs even when an earlier
# one fails; any crash, broken property, sanitizer report or hang fails the
# command at the end. For long runs use scripts/fuzz-long.sh.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${VL_FUZZ_SECONDS:-45}"
mkdir -p "$root/build-fuzz"
failed=()
while read -r target; do
  [[ -z "$target" ]] && continue
  echo "== fuzzing $target for ${seconds}s"
  log="$root/build-fuzz/$target.log"
  corpus="$root/build-fuzz/fuzz-corpus-short/$target"
  rm -rf "$corpus"
  if ! VL_FUZZ_CORPUS_DIR="$corpus" bash "$root/tests/fuzz/run.sh" "$target" "$seconds" >"$log" 2>&1; then
    grep -E "property broken|written outside|leads to|ERROR|SUMMARY|Test unit written" "$log" | head -n 20 || tail -n 40 "$log"
    echo "fuzzing $target failed; the log is $log" >&2
    failed+=("$target")
    continue
  fi
  grep -E "^(Done|stat::number_of_executed_units)|DONE " "$log" || true
done <"$root/tests/fuzz/targets.txt"
if ((${#failed[@]})); then
  echo "fuzz targets that failed: ${failed[*]}" >&2
  exit 1
fi
