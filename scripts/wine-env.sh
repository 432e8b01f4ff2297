# Sourced (bash): the Wine environment for running the Windows build's tests.
#
#   source scripts/wine-env.sh     # set the environment and start the session
#   ...                            # wine prog.exe / ctest
#   vl_wine_stop                   # end this prefix's wineserver
#
# The prefix is the project's own (VL_WINEPREFIX, default build/wineprefix),
# never the user's ~/.wine. With VL_WINE_ENV_ONLY=1 only the variables and
# functions are set and nothing is started.

_vl_repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${VL_WINEPREFIX:-$_vl_repo/build/wineprefix}
export WINEDEBUG=-all
# No .NET or Gecko: their install dialogs would block an unattended first start.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset _vl_repo

# Starts a persistent wineserver and Wine's service processes with standard
# streams detached; otherwise the services, started by the first test, keep
# ctest's (or ninja's) output pipes open and the caller waits forever.
#   vl_wine_start [linger]   linger: seconds the server stays after its last
#                            client (default: until vl_wine_stop)
vl_wine_start() {
  mkdir -p "$WINEPREFIX" || return
  local log=$WINEPREFIX/vl-session.log
  # rc 2: a server for this prefix already runs, which is fine.
  wineserver "-p${1:-}" </dev/null >>"$log" 2>&1 || (( $? == 2 )) || return
  wineboot -i </dev/null >>"$log" 2>&1 || { echo "wineboot failed, see $log" >&2; return 1; }
  if [[ ! -f $WINEPREFIX/.vl-configured ]]; then
    # A crashing test must end with its exception code, not wait in
    # winedbg's "Program Error" dialog: point the just-in-time debugger at a
    # program that does not exist.
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
      /v Debugger /t REG_SZ /d 'vl-no-debugger.exe' /f </dev/null >>"$log" 2>&1 || return
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
      /v Auto /t REG_SZ /d 1 /f </dev/null >>"$log" 2>&1 || return
    touch "$WINEPREFIX/.vl-configured"
  fi
  if [[ ! -f $WINEPREFIX/.vl-reports-win10 ]]; then
    # node.exe (20.x) refuses to start on the Windows 7 that Wine reports
    # by default.
    wine reg add 'HKCU\Software\Wine' /v Version /t REG_SZ /d win10 /f </dev/null >>"$log" 2>&1 || return
    touch "$WINEPREFIX/.vl-reports-win10"
  fi
}

vl_wine_stop() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
}

if [[ ${VL_WINE_ENV_ONLY:-} != 1 ]]; then
  vl_wine_start
fi
