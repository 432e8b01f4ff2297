#!/usr/bin/env bash
# The release scripts publish exactly the version they are asked for and
# refuse a --pubkey that is not a minisign public key. Real minisign, zip and
# the scripts themselves; the installers are placeholder files.
set -uo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# The scripts refuse a secret key inside the repository.
base=${TMPDIR:-/tmp}
[[ $(realpath "$base") == "$repo"/* ]] && base=/tmp
work=$(mktemp -d "$base/vl-release-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
pass() { echo "ok: $1"; }
failed() {
  echo "FAILED: $1" >&2
  sed 's/^/  stderr: /' "$work/stderr" >&2
  failures=$((failures + 1))
}
# succeeds <what> <command...>
succeeds() {
  local what=$1
  shift
  if "$@" >"$work/stdout" 2>"$work/stderr"; then pass "$what"; else failed "$what"; fi
}
# refused <what> <expected text on stderr> <output folder that must not appear> <command...>
refused() {
  local what=$1 text=$2 out=$3
  shift 3
  if ! "$@" >"$work/stdout" 2>"$work/stderr" && grep -qF -- "$text" "$work/stderr" && [[ ! -e $out ]]; then
    pass "$what"
  else
    failed "$what"
  fi
}
release_windows() { bash "$repo/scripts/release-windows.sh" --key "$work/test.key" --base-url http://127.0.0.1/r "$@"; }
release_linux() { bash "$repo/scripts/release-linux.sh" --key "$work/test.key" --base-url http://127.0.0.1/r "$@"; }

minisign -G -W -p "$work/test.pub" -s "$work/test.key" >/dev/null

# A reused folder with an older and a newer version, and one without its MSI.
dir=$work/installers
mkdir -p "$dir"
for v in 0.9.0 0.10.0 0.11.0; do echo "setup $v" >"$dir/Velmora_${v}_x64-setup.exe"; done
for v in 0.9.0 0.10.0; do echo "msi $v" >"$dir/Velmora_${v}_x64_en-US.msi"; done

refused "several versions, none named" "found 3" "$work/none" release_windows --installers "$dir" --out "$work/none"
succeeds "the named version 0.10.0" release_windows --installers "$dir" --out "$work/ten" --version 0.10.0
if grep -q '"version": *"0.10.0"' "$work/ten/latest.json" && [[ $(cd "$work/ten" && ls Velmora_* | grep -vc '_0\.10\.0_') == 0 ]] &&
  cmp -s "$work/ten/Velmora_0.10.0_x64-setup.exe" "$dir/Velmora_0.10.0_x64-setup.exe"; then
  pass "  announced and published alone"
else
  failed "  announced and published alone"
fi
refused "a version without its MSI" "missing $dir/Velmora_0.11.0_x64_en-US.msi" "$work/eleven" \
  release_windows --installers "$dir" --out "$work/eleven" --version 0.11.0
refused "a version not there" "missing $dir/Velmora_0.12.0_x64-setup.exe" "$work/twelve" \
  release_windows --installers "$dir" --out "$work/twelve" --version 0.12.0

# --pubkey: the secret key, an empty file and a truncated key are refused by
# both scripts before anything is built or signed; the public key passes.
head -c 60 "$work/test.pub" >"$work/truncated.pub"
: >"$work/empty.pub"
mkdir -p "$work/one"
echo "setup 1.0.0" >"$work/one/Velmora_1.0.0_x64-setup.exe"
echo "msi 1.0.0" >"$work/one/Velmora_1.0.0_x64_en-US.msi"
echo "deb 1.0.0" >"$work/one/velmora_1.0.0_amd64.deb"
for bad in test.key empty.pub truncated.pub; do
  refused "release-windows.sh --pubkey $bad" "not a minisign public key" "$work/w-$bad" \
    release_windows --installers "$work/one" --out "$work/w-$bad" --pubkey "$work/$bad"
  refused "release-linux.sh --pubkey $bad" "not a minisign public key" "$work/l-$bad" \
    release_linux --deb "$work/one/velmora_1.0.0_amd64.deb" --out "$work/l-$bad" --pubkey "$work/$bad"
done
succeeds "release-windows.sh takes a public key" \
  release_windows --installers "$work/one" --out "$work/w-good" --pubkey "$work/test.pub"

# A bundle is built into installers: installers made elsewhere, which may
# lack it, are not published as having it.
mkdir -p "$work/server"
echo "// server" >"$work/server/server.js"
for bundle in "--with-node" "--server-dir $work/server"; do
  # shellcheck disable=SC2086 # the option and its value, split on purpose
  refused "release-windows.sh $bundle with --installers" "cannot go with --installers" "$work/w-bundle" \
    release_windows --installers "$work/one" --out "$work/w-bundle" $bundle
done

((failures == 0)) || { echo "$failures check(s) failed" >&2; exit 1; }
