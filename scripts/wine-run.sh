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
exec wine "$@"
