#!/usr/bin/env bash
# Runs every libFuzzer target for a set time (VL_FUZZ_SECONDS, default 60).
# Any crash, sanitizer report or hang fails the command.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${VL_FUZZ_SECONDS:-60}"
mkdir -p "$root/build-fuzz"
for target in fuzz_update_parsing handoff_payload_fuzz; do
  echo "== fuzzing $target for ${seconds}s"
  log="$root/build-fuzz/$target.log"
  if ! bash "$root/tests/fuzz/run.sh" "$target" "$seconds" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzzing $target failed; the log is $log" >&2
    exit 1
  fi
  grep -E "^(Done|stat::number_of_executed_units)" "$log" || true
done
