# Shared by scripts/run.sh and scripts/test.sh: a private X server.
# start_private_xvfb sets DISPLAY and XVFB_PID; stop_private_xvfb ends it.

start_private_xvfb() {
  local fifo
  fifo="$(mktemp -u)"
  mkfifo "$fifo"
  # Xvfb picks a free display number itself and writes it to the fd.
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  XVFB_PID=$!
  local number
  read -r number <"$fifo"
  rm -f "$fifo"
  export DISPLAY=":$number"
}

stop_private_xvfb() {
  if [[ -n "${XVFB_PID:-}" ]]; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=
  fi
}
