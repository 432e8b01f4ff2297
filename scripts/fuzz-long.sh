#!/usr/bin/env bash
# Runs fuzz targets for as long as asked, one after another, keeping what
# each one learns: the grown corpus lives outside the source tree, in
# VL_FUZZ_CORPUS_ROOT (default ~/.cache/velmora-fuzz/<target>), and the next
# run starts from it. Findings go to build-fuzz/fuzz-artifacts/<target>/.
# Usage: scripts/fuzz-long.sh <seconds per target> [target ...]
#   without targets every target of tests/fuzz/targets.txt runs.
# Run it under `nice` on a shared machine.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:?usage: scripts/fuzz-long.sh <seconds per target> [target ...]}"
shift
targets=("$@")
if ((${#targets[@]} == 0)); then
  mapfile -t targets < <(grep -v '^$' "$root/tests/fuzz/targets.txt")
fi
corpus_root="${VL_FUZZ_CORPUS_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/velmora-fuzz}"
status=0
for target in "${targets[@]}"; do
  log="$corpus_root/$target.log"
  mkdir -p "$corpus_root/$target"
  echo "== fuzzing $target for ${seconds}s; corpus $corpus_root/$target, log $log"
  if ! VL_FUZZ_CORPUS_DIR="$corpus_root/$target" bash "$root/tests/fuzz/run.sh" "$target" "$seconds" >"$log" 2>&1; then
    echo "fuzzing $target failed; see $log" >&2
    status=1
  fi
  grep -E "DONE |^stat::" "$log" | tail -n 6
done
exit "$status"
