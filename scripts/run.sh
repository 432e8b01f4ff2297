#!/usr/bin/env bash
# Builds Velmora (Release, build/release) and runs it with the example server.
# With a display the window stays until you close it. Without one, the
# program runs in a private Xvfb: once the window shows its page a screenshot
# is saved to build/velmora-screenshot.png and the window is closed the way a
# window manager closes it, so the command ends on its own.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
source scripts/xvfb-lib.sh

bash scripts/install-deps.sh
cmake -G Ninja -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target velmora close_window -- -j2

velmora=build/release/src/main/velmora
if [[ -f examples/velmora/server.js ]]; then
  export VL_DIR="$root/examples/velmora"
else
  echo "examples/velmora/server.js not found: running without a server folder"
fi

if [[ -n "${DISPLAY:-}" ]]; then
  exec "$velmora" "$@"
fi

trap stop_private_xvfb EXIT
start_private_xvfb
# The server's page is known to be shown from the server itself: every
# request it serves is a line in server.log (appended to, never emptied), so
# the lines after the current end are this run's.
log="${XDG_DATA_HOME:-$HOME/.local/share}/com.tarrowind.velmora/server.log"
log_start=$(( $(stat -c %s "$log" 2>/dev/null || echo 0) + 1 ))
requests() { tail -c "+$log_start" "$log" 2>/dev/null | grep -c -E ' (GET|HEAD|POST) /' || true; }
"$velmora" "$@" &
pid=$!

window=
for _ in $(seq 600); do
  window="$(xdotool search --onlyvisible --pid "$pid" --name '^Velmora$' 2>/dev/null | head -n1 || true)"
  [[ -n "$window" ]] && break
  kill -0 "$pid" 2>/dev/null || { echo "velmora ended before showing its window" >&2; exit 1; }
  sleep 0.1
done
[[ -n "$window" ]] || { echo "no Velmora window after 60 s" >&2; kill "$pid"; exit 1; }

# The page is known to be shown from what it asks the server for: the first
# request in server.log is the program's readiness probe, the second the
# web view's for the page, the third the page's own (the example's script
# asks for /api/info as soon as it runs, and again a second after the
# answer has been drawn). The picture is taken at the fourth, or three
# seconds after the third for a page that asks for nothing more. Without a
# server folder the window shows the program's own message, which needs no
# server.
if [[ -n "${VL_DIR:-}" ]]; then
  for _ in $(seq 600); do
    (( $(requests) >= 3 )) && break
    kill -0 "$pid" 2>/dev/null || { echo "velmora ended before its page was shown" >&2; exit 1; }
    sleep 0.1
  done
  (( $(requests) >= 3 )) || echo "the page asked the server for nothing within 60 s; $log has its output" >&2
  for _ in $(seq 30); do
    (( $(requests) >= 4 )) && break
    sleep 0.1
  done
fi

shot=build/velmora-screenshot.png
if import -silent -window "$window" "$shot.tmp.png"; then
  mv "$shot.tmp.png" "$shot"
  echo "screenshot: $root/$shot"
else
  echo "could not take the screenshot" >&2
fi

build/release/tests/integration/close_window "$window"
status=0
wait "$pid" || status=$?
echo "velmora exited with status $status"
exit "$status"
