#!/usr/bin/env bash
# The update release that the restart test offers (run when the build is
# configured): a minisign key of this build folder, an "installer" that
# Windows refuses to start (an MZ header and nothing else that runs), its
# signature for version 0.3.0, and endpoint.json, the script with which
# tests/updates/scripted_server.js serves latest.json and the installer on
# 127.0.0.1:<port>. Prints the public key as the update settings take it
# (base64 of the key file).
#
#   make_update_release.sh <folder> <port>
set -euo pipefail

folder=$1
port=$2
version=0.3.0
installer=velmora_${version}_x64-setup.exe
mkdir -p "$folder"
cd "$folder"
# Kept across configure runs, so that the build's compiled-in key stays valid.
if [[ ! -f key.pub || ! -f key.sec ]]; then
  minisign -G -f -W -p key.pub -s key.sec >/dev/null
fi
printf 'MZ -- not a program: the installer of the update test fails to start\r\n' >"$installer"
rm -f "$installer.minisig"
minisign -S -s key.sec -m "$installer" -x "$installer.minisig" -t "version:$version" >/dev/null
signature=$(base64 -w0 "$installer.minisig")
cat >endpoint.json <<EOF
{
  "/latest.json": {"json": {
    "version": "$version",
    "notes": "The restart test's release.",
    "pub_date": "2026-12-01T00:00:00Z",
    "platforms": {"windows-x86_64": {
      "url": "http://127.0.0.1:$port/$installer",
      "signature": "$signature"
    }}
  }},
  "/$installer": {"file": "$installer"}
}
EOF
base64 -w0 key.pub
