#!/usr/bin/env bash
# Runs one Windows program under the project's Wine prefix; CMake's
# cross-compiling emulator (test discovery, ctest).
set -u
VL_WINE_ENV_ONLY=1 source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
# Nobody started a session (e.g. a plain ninja or ctest run): start one that
# ends on its own a minute after the last program, so that Wine's services
# never inherit the caller's pipes. Exit status 2 means one already runs.
if wineserver -p60 </dev/null >/dev/null 2>&1; then
  vl_wine_start 60 || exit 125
fi
# The program's output goes through files, not the caller's pipes: the first
# window of a program starts Wine's desktop process (explorer.exe /desktop),
# which inherits the program's streams and stays about 20 s after the last
# window has gone — ctest would wait for it after every windowed test.
out=$(mktemp "${TMPDIR:-/tmp}/vl-wine-out.XXXXXX") || exit 125
err=$(mktemp "${TMPDIR:-/tmp}/vl-wine-err.XXXXXX") || { rm -f "$out"; exit 125; }
trap 'rm -f "$out" "$err"' EXIT
wine "$@" </dev/null >"$out" 2>"$err"
status=$?
# Once in a few thousand starts (seen in CI), Wine ends within milliseconds,
# failing and silent, before the program has run: every program run here
# prints before it can fail. Only such a start is tried once more, and it is
# said on stderr and, for the run's summary, in VL_WINE_RETRY_LOG when set; a
# program that printed anything keeps its result.
if (( status != 0 )) && [[ ! -s $out && ! -s $err ]]; then
  echo "wine-run: wine ended with status $status before the program printed anything; starting it once more" >&2
  [[ -z ${VL_WINE_RETRY_LOG:-} ]] || echo "$(date -u +%FT%TZ) status $status: $*" >>"$VL_WINE_RETRY_LOG"
  wine "$@" </dev/null >"$out" 2>"$err"
  status=$?
fi
cat "$out"
cat "$err" >&2
exit $status
