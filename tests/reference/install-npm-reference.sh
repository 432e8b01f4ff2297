#!/bin/sh
# Installs npm's semver package into <dir>/node_modules for the SemVer
# reference test. Does nothing when it is already there. The test calls this
# itself when the folder is missing; it can also be run by hand beforehand.
# The install goes to a side folder that is renamed into place, so test
# processes started in parallel never see a half-written tree.
set -eu
dir=${1:?usage: install-npm-reference.sh <dir>}
if [ -f "$dir/node_modules/semver/package.json" ]; then
  exit 0
fi
partial="$dir.partial.$$"
trap 'rm -rf "$partial"' EXIT
mkdir -p "$partial"
npm install --prefix "$partial" --no-audit --no-fund --no-save --loglevel=error semver@7 >/dev/null
# Losing the race to another process is fine: its tree is just as good.
mv -T "$partial" "$dir" 2>/dev/null || true
test -f "$dir/node_modules/semver/package.json"
