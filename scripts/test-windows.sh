#!/usr/bin/env bash
# Cross-builds velmora.exe, the portable libraries and their unit tests for
# 64-bit Windows (MinGW-w64) and runs them under Wine, the Windows program's
# tests with a real node.exe (scripts/fetch-node-win.sh). Arguments go to ctest (e.g. -R semver).
# Exit status: ctest's, or the failing build step's.
#
#   VL_WINDOWS_DEPS   dependency prefix  (default build/windows-deps)
#   VL_WINDOWS_BUILD  build folder       (default build/windows)
#   VL_TEST_ROUNDS    runs of the tests, stopping after a failing one (default 1)
#   VL_WINEPREFIX     Wine prefix        (default build/wineprefix)
#
# When node is installed, tests/updates/scripted_server.js runs on the host
# during ctest for the HTTP client test (Wine shares the host's loopback
# interface; node, a Linux program, cannot be started from inside Wine). Its
# listeners are passed as VL_TEST_HTTP_BASE, and with openssl also
# VL_TEST_HTTPS_BASE / VL_TEST_HTTPS_WRONG_HOST_BASE (self-signed certificates).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
deps=${VL_WINDOWS_DEPS:-$repo/build/windows-deps}
build=${VL_WINDOWS_BUILD:-$repo/build/windows}

bash "$repo/scripts/build-windows-deps.sh" "$deps"
# node.exe for the tests of the Windows program (pinned, hash-checked, cached
# outside the tree).
VL_TEST_NODE_EXE=$(bash "$repo/scripts/fetch-node-win.sh")
export VL_TEST_NODE_EXE

VL_WINE_ENV_ONLY=1 source "$repo/scripts/wine-env.sh"
server_pid=
stop_test_server() {
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
  fi
}
# The Windows program's tests open windows and dialogs: without a display
# they get a private X server.
source "$repo/scripts/xvfb-lib.sh"
if [[ -z ${DISPLAY:-} ]]; then
  start_private_xvfb
fi
update_key=
trap 'stop_test_server; vl_wine_stop; stop_private_xvfb; [[ -z $update_key ]] || rm -rf "$update_key"' EXIT
# Before the build: test discovery after linking already runs the executables.
vl_wine_start

# The self-update test: a signing key made for this run, copies of the
# program (0.2.0 and 0.3.0) whose update settings point at a loopback site
# and whose installers ship node.exe and a server folder of their version,
# and the 0.3.0 release signed by the release script with that key.
# The keys stay outside the tree, as the release scripts demand of any key
# (a TMPDIR inside the tree is passed over for /tmp).
update_test=$build/update-test
key_parent=${TMPDIR:-/tmp}
case "$(realpath -m "$key_parent")/" in "$repo"/*) key_parent=/tmp ;; esac
update_key=$(mktemp -d "$key_parent/velmora-update-key.XXXXXX")
rm -rf "$update_test/release"
minisign -G -W -p "$update_key/test.pub" -s "$update_key/test.key" >/dev/null
# Every Windows output is Authenticode-signed with a throwaway self-signed
# code-signing certificate of this run (tests/platform/windows/authenticode_test.sh).
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Velmora test code signing" \
  -addext extendedKeyUsage=codeSigning -addext keyUsage=digitalSignature \
  -keyout "$update_key/key.pem" -out "$update_key/cert.pem" 2>/dev/null
# The site's port is compiled into the copies: one free now, chosen below
# the range the system hands out for outgoing connections so that nothing
# takes it by chance before the tests listen on it (VL_TEST_UPDATE_PORT
# names one instead).
update_port=${VL_TEST_UPDATE_PORT:-$(python3 - <<'PY'
import random, socket
for port in random.sample(range(20000, 32768), 200):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            continue
        print(port)
        break
PY
)}
[[ $update_port =~ ^[0-9]+$ ]] || { echo "no free port for the update site" >&2; exit 1; }

# A developer's ccache, when there is one, makes rebuilds in several work
# trees cheap; a clean machine has none and builds directly.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$repo" -B "$build" -G Ninja "${launcher[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
  -DVL_WINDOWS_DEPS="$deps" \
  -DVL_BUILD_TESTS=ON \
  -DVL_UPDATE_TEST_PUBKEY_FILE="$update_key/test.pub" -DVL_UPDATE_TEST_PORT="$update_port" \
  -DVL_UPDATE_TEST_NODE_EXE="$VL_TEST_NODE_EXE" \
  "-DVL_AUTHENTICODE_ARGS=--cert;$update_key/cert.pem;--key;$update_key/key.pem" \
  -DVL_AUTHENTICODE_TEST_CERT="$update_key/cert.pem"
cmake --build "$build" -j 2
bash "$repo/scripts/release-windows.sh" --key "$update_key/test.key" \
  --base-url "http://127.0.0.1:$update_port" --installers "$update_test/0.3.0/installers" \
  --out "$update_test/release" >/dev/null
bash "$repo/tests/platform/windows/make_refused_releases.sh" \
  "$update_test/0.3.0/installers/Velmora_0.3.0_x64-setup.exe" "$update_key/test.key" "$update_test/refused" "$update_port"
export VL_TEST_UPDATE_RELEASE=$update_test/release VL_TEST_UPDATE_REFUSED=$update_test/refused VL_TEST_UPDATE_PORT=$update_port

start_test_server() {
  local dir=$build/http-test-server
  rm -rf "$dir"
  mkdir -p "$dir"
  local tls=()
  if command -v openssl >/dev/null 2>&1; then
    local name alt
    for name in loopback elsewhere; do
      # Wine matches the host only against DNS names: name the address both ways.
      [[ $name == loopback ]] && alt=IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost || alt=DNS:elsewhere.invalid
      openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
        -subj /CN=velmora-test -addext "subjectAltName=$alt" \
        -keyout "$dir/$name.key" -out "$dir/$name.crt" >/dev/null 2>&1 || return 1
      tls+=(--tls "$dir/$name.crt" "$dir/$name.key")
    done
  fi
  node "$repo/tests/updates/scripted_server.js" "$repo/tests/platform/http_client_script.json" \
    "${tls[@]}" --idle-seconds 3600 </dev/null >"$dir/ports" 2>"$dir/stderr" &
  server_pid=$!
  local line= _
  for _ in $(seq 100); do
    line=$(head -n1 "$dir/ports")
    [[ $line == *'}' ]] && break
    sleep 0.1
  done
  [[ $line =~ \"http\":([0-9]+) ]] || return 1
  export VL_TEST_HTTP_BASE=http://127.0.0.1:${BASH_REMATCH[1]}
  if [[ $line =~ \"https\":\[([0-9]+),([0-9]+)\] ]]; then
    export VL_TEST_HTTPS_BASE=https://127.0.0.1:${BASH_REMATCH[1]}
    export VL_TEST_HTTPS_WRONG_HOST_BASE=https://127.0.0.1:${BASH_REMATCH[2]}
  fi
}
if command -v node >/dev/null 2>&1; then
  start_test_server || { echo "the HTTP test server did not start, see $build/http-test-server" >&2; exit 1; }
fi

# Wine starts that wine-run.sh had to retry, and the tests that skipped
# with their reasons, are said after the run, green or not.
export VL_WINE_RETRY_LOG=$build/wine-retries.log
: >"$VL_WINE_RETRY_LOG"
rm -f "$build/ctest-results.xml"
status=0
# A test that runs over its 300 s is reported by wine-run.sh (what it printed,
# where the Wine session's programs wait) before ctest would end it silently.
# VL_TEST_ROUNDS runs the chosen tests that many times over, in their order,
# up to the first round with a failure (ctest's --repeat repeats each test
# on its own instead, which hides faults one test leaves for the next).
rounds=${VL_TEST_ROUNDS:-1}
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "VL_TEST_ROUNDS must be a positive number" >&2; exit 2; }
for (( round = 1; round <= rounds && status == 0; round++ )); do
  (( rounds == 1 )) || echo "=== round $round of $rounds ($(date -u +%T))"
  VL_WINE_RUN_LIMIT=300 ctest --test-dir "$build" --output-on-failure --timeout 450 \
    --output-junit "$build/ctest-results.xml" "$@" || status=$?
done
python3 "$repo/scripts/ctest_skip_summary.py" "$build/ctest-results.xml" || true
retries=$(grep -c . "$VL_WINE_RETRY_LOG" || true)
echo "Wine starts retried: $retries"
[[ $retries == 0 ]] || sed 's/^/  /' "$VL_WINE_RETRY_LOG"
# One silent start in a run has been seen, rarely, with no cause found; more
# than one is no longer chance, and a run that needed them does not pass.
if (( retries > 1 && status == 0 )); then
  echo "more than one Wine start had to be retried: the run fails" >&2
  status=1
fi
exit $status
