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

# Authenticode: a release without an RFC 3161 time stamp, and one with a
# certificate Windows would not trust for code, is refused before anything
# else (here before the --installers conflict); --no-timestamp and
# --test-certificate let them through to that conflict.
certs=$work/certs
mkdir -p "$certs"
make_cert() {  # name, then openssl req options
  local name=$1
  shift
  openssl req -x509 -newkey rsa:2048 -nodes -subj "/CN=Velmora $name" -keyout "$certs/$name.key" \
    -out "$certs/$name.pem" "$@" 2>/dev/null
}
make_cert self -days 2 -addext extendedKeyUsage=codeSigning
# Issued by a CA of this test: not self-signed.
make_cert ca -days 2 -addext basicConstraints=critical,CA:TRUE
issue() {  # name, days (negative: expired), extendedKeyUsage
  openssl req -new -newkey rsa:2048 -nodes -subj "/CN=Velmora $1" -keyout "$certs/$1.key" -out "$certs/$1.csr" 2>/dev/null
  printf 'extendedKeyUsage=%s\n' "$3" >"$certs/$1.ext"
  if (($2 < 0)); then
    # Valid for one second, a while ago.
    openssl x509 -req -in "$certs/$1.csr" -CA "$certs/ca.pem" -CAkey "$certs/ca.key" -CAcreateserial \
      -not_before 20200101000000Z -not_after 20200102000000Z -extfile "$certs/$1.ext" -out "$certs/$1.pem" 2>/dev/null ||
      openssl x509 -req -in "$certs/$1.csr" -CA "$certs/ca.pem" -CAkey "$certs/ca.key" -CAcreateserial \
        -days 0 -extfile "$certs/$1.ext" -out "$certs/$1.pem" 2>/dev/null
  else
    openssl x509 -req -in "$certs/$1.csr" -CA "$certs/ca.pem" -CAkey "$certs/ca.key" -CAcreateserial \
      -days "$2" -extfile "$certs/$1.ext" -out "$certs/$1.pem" 2>/dev/null
  fi
}
issue good 2 codeSigning
issue server 2 serverAuth
issue expired -1 codeSigning
sign_with() { local name=$1; shift; release_windows --installers "$dir" --version 0.10.0 --out "$work/a-$name" \
  --authenticode-cert "$certs/$name.pem" --authenticode-key "$certs/$name.key" "$@"; }
refused "Authenticode without a time stamp" "without an RFC 3161 time stamp" "$work/a-good" sign_with good
refused "a self-signed certificate" "self-signed" "$work/a-self" sign_with self --timestamp-url http://127.0.0.1:9/
refused "a certificate without Code Signing" "Code Signing usage" "$work/a-server" sign_with server --no-timestamp
sleep 1  # the expired certificate's last second has passed
refused "an expired certificate" "expired" "$work/a-expired" sign_with expired --no-timestamp
# Let through, up to the next rule.
refused "--no-timestamp with a good certificate" "cannot go" "$work/a-good" sign_with good --no-timestamp
refused "--test-certificate with a self-signed one" "cannot go" "$work/a-self" sign_with self --no-timestamp --test-certificate

((failures == 0)) || { echo "$failures check(s) failed" >&2; exit 1; }
