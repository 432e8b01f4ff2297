#!/usr/bin/env bash
# What the Windows installers ship beside velmora.exe: Node.js's licence
# texts go beside node.exe (its package's, else the pinned version's), and a
# server folder with a path longer than 160 characters inside the install
# folder is refused (one of exactly 160 passes). Real wixl-heat; placeholder files.
set -uo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vl-stage-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # what, then a command that must succeed
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what" >&2; sed 's/^/  stderr: /' "$work/stderr" >&2; failures=$((failures + 1)); fi
}
stage() { bash "$repo/scripts/stage-windows-bundle.sh" "$work/stage" "$@" >"$work/stdout" 2>"$work/stderr"; }
refused() {  # expected text on stderr, then the options
  local text=$1
  shift
  ! stage "$@" && grep -qF -- "$text" "$work/stderr" && [[ ! -e $work/stage ]]
}

# node.exe as scripts/fetch-node-win.sh unpacks it, and one on its own.
mkdir -p "$work/package/bin" "$work/lone"
echo exe >"$work/package/bin/node.exe"
echo "Node.js is licensed for use as follows:" >"$work/package/LICENSE"
echo exe >"$work/lone/node.exe"
check "node.exe with its package's LICENSE" stage --node-exe "$work/package/bin/node.exe"
check "  the LICENSE beside node.exe" cmp -s "$work/package/LICENSE" "$work/stage/files/node/LICENSE"
check "  and in the MSI's bundle" grep -q 'node/LICENSE' "$work/stage/bundle.wxs"
check "a node.exe whose package has none gets the pinned version's" stage --node-exe "$work/lone/node.exe"
check "  Node.js's LICENSE" cmp -s "$repo/packaging/windows/node-LICENSE.txt" "$work/stage/files/node/LICENSE"
check "  which is Node.js's" grep -q "^Node.js is licensed for use as follows:" "$work/stage/files/node/LICENSE"

# velmora/<name> inside the install folder: 8 characters of "velmora/" and
# the rest under it.
server=$work/server
long_path() {  # total length inside the install folder
  local rest=$(($1 - 8)) dir name
  dir=$(printf 'd%.0s' $(seq 60))
  name=$(printf 'n%.0s' $(seq $((rest - 61))))
  echo "$dir/$name"
}
for n in 160 161; do
  rm -rf "$server"
  mkdir -p "$server"
  echo "// server" >"$server/server.js"
  path=$(long_path $n)
  mkdir -p "$server/$(dirname "$path")"
  echo x >"$server/$path"
  if ((n == 160)); then
    check "a path of 160 characters ships" stage --server-dir "$server"
    check "  and is in the bundle" grep -q "$(basename "$path")" "$work/stage/bundle.wxs"
  else
    check "a path of 161 characters is refused" refused "longer than 160 characters" --server-dir "$server"
    check "  and named" grep -qF "velmora/$path" "$work/stderr"
  fi
done

((failures == 0)) || { echo "$failures check(s) failed" >&2; exit 1; }
