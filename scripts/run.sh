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

# The page is shown once the picture has more than one colour (before the
# first paint the window is plain) and has stopped changing for a second
# (the start page hands over to the server's page), or after 30 tries.
shot=build/velmora-screenshot.png
previous=
for _ in $(seq 30); do
  import -silent -window "$window" "$shot.tmp.png" 2>/dev/null || { sleep 1; continue; }
  colours="$(convert "$shot.tmp.png" -format %k info: 2>/dev/null || echo 0)"
  sum="$(convert "$shot.tmp.png" rgb:- 2>/dev/null | sha256sum)"
  if (( colours > 1 )) && [[ "$sum" == "$previous" ]]; then break; fi
  previous="$sum"
  sleep 1
done
mv "$shot.tmp.png" "$shot"
echo "screenshot: $root/$shot"

build/release/tests/integration/close_window "$window"
status=0
wait "$pid" || status=$?
echo "velmora exited with status $status"
exit "$status"
