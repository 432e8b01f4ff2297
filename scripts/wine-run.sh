#!/usr/bin/env bash
# Runs one Windows program under the project's Wine prefix; CMake's
# cross-compiling emulator (test discovery, ctest).
#
#   VL_WINE_RUN_LIMIT  seconds the program may run (default: no limit). One
#                      that runs over is reported, with what it printed and
#                      where every program of the Wine session waits, and
#                      ended (exit status 124): set below ctest's own time-out,
#                      which would end this script and lose all of that.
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
limit=${VL_WINE_RUN_LIMIT:-}

# The Wine session's processes, then the stacks of every thread of the
# programs in it (Wine's own services left out: they always wait).
report_the_session() {
  echo "--- the Wine session's processes"
  winedbg --command "info process" </dev/null 2>/dev/null
  # With their command lines and seconds run (Wine's start.exe and the
  # services included; the first is this script's program).
  ps -u "$(id -u)" -o pid=,etimes=,args= 2>/dev/null | grep -i '\.exe' | grep -v -e ' grep ' -e winedbg
  echo "--- where their threads wait"
  timeout 120 winedbg --command "bt all" </dev/null 2>/dev/null | awk '
    /^Backtracing for thread/ { keep = $0 !~ /\\(services|winedevice|plugplay|svchost|rpcss|explorer|winedbg)\.exe/ }
    keep'
}

# Runs wine with the arguments; its status in `status`.
run_wine() {
  wine "$@" </dev/null >"$out" 2>"$err" &
  local program=$! timer ended
  if [[ -z $limit ]]; then
    wait "$program"
    status=$?
    return
  fi
  sleep "$limit" </dev/null >/dev/null 2>&1 &
  timer=$!
  wait -n -p ended "$program" "$timer"
  status=$?
  if [[ $ended == "$program" ]]; then
    kill "$timer" 2>/dev/null
    wait "$timer" 2>/dev/null
    return
  fi
  {
    echo "wine-run: $* still runs after $limit s and is ended. What it printed:"
    cat "$out" "$err"
    report_the_session
  } >&2
  : >"$out"
  : >"$err"
  kill "$program" 2>/dev/null
  local _
  for _ in $(seq 50); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$program" 2>/dev/null
  wait "$program" 2>/dev/null
  status=124
}

run_wine "$@"
# Once in a few thousand starts (seen in CI), Wine ends within milliseconds,
# failing and silent, before the program has run: every program run here
# prints before it can fail. Only such a start is tried once more, and it is
# said on stderr and, for the run's summary, in VL_WINE_RETRY_LOG when set; a
# program that printed anything keeps its result.
if (( status != 0 && status != 124 )) && [[ ! -s $out && ! -s $err ]]; then
  echo "wine-run: wine ended with status $status before the program printed anything; starting it once more" >&2
  [[ -z ${VL_WINE_RETRY_LOG:-} ]] || echo "$(date -u +%FT%TZ) status $status: $*" >>"$VL_WINE_RETRY_LOG"
  run_wine "$@"
fi
cat "$out"
cat "$err" >&2
exit $status
