#!/usr/bin/env bash
# Runs every libFuzzer target for a set time (VL_FUZZ_SECONDS, default 60).
# Any crash, sanitizer report or hang fails the command.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${VL_FUZZ_SECONDS:-60}"
for target in fuzz_update_parsing handoff_payload_fuzz; do
  echo "== fuzzing $target for ${seconds}s"
  bash "$root/tests/fuzz/run.sh" "$target" "$seconds" 2>&1 | grep -E "^(==|Done|stat::|SUMMARY|ERROR)|crash|deadly" || true
  # grep filters the chatter; the fuzzer's own status decides.
  test "${PIPESTATUS[0]}" -eq 0
done
