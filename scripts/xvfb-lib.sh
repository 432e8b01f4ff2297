# Shared by scripts/run.sh, scripts/test.sh and the benchmarks: a private X
# server. start_private_xvfb sets DISPLAY and XVFB_PID; stop_private_xvfb
# ends it.

start_private_xvfb() {
  local number=""
  # Xvfb picks a free display number itself and writes it to its standard
  # output, here a pipe to this shell: no name in a shared folder that
  # another user could take first.
  # -noreset: otherwise the server resets whenever its last client leaves, and
  # a client connecting during the reset is refused.
  coproc VL_XVFB { exec Xvfb -displayfd 1 -screen 0 1600x1000x24 -nolisten tcp -noreset 2>/dev/null; }
  XVFB_PID=$VL_XVFB_PID
  read -r number <&"${VL_XVFB[0]}" || true
  if [[ ! "$number" =~ ^[0-9]+$ ]]; then
    echo "start_private_xvfb: Xvfb did not report a display" >&2
    stop_private_xvfb
    return 1
  fi
  export DISPLAY=":$number"
}

stop_private_xvfb() {
  if [[ -n "${XVFB_PID:-}" ]]; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=
    # The display is gone with its server: later steps must not try it.
    unset DISPLAY
  fi
}
