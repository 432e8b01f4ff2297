#!/usr/bin/env bash
# Download sites for the update refusals, one folder per case, each with a
# latest.json announcing 0.3.0 and the package it points at:
#   other-key      the installer signed by a key the program does not know
#   other-version  signed by the right key for version 0.4.0
#   truncated      signed whole, served cut in half
#   escaping-zip   a ZIP, rightly signed, whose entry would land outside its folder
#   not-startable  an "installer" rightly signed that Windows refuses to start
#                  (an MZ header and nothing that runs): the install notice,
#                  then the program starts again
#
#   make_refused_releases.sh <installer> <secret key> <out> <port>
set -euo pipefail
installer=$1 key=$2 out=$3 port=$4
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmora-refusal-key.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
minisign -G -W -p "$scratch/other.pub" -s "$scratch/other.key" >/dev/null

# case file key comment [served-bytes]
publish() {
  local case=$1 file=$2 signing_key=$3 comment=$4
  mkdir -p "$out/$case"
  local name
  name=$(basename "$file")
  cp "$file" "$out/$case/$name"
  minisign -S -s "$signing_key" -m "$out/$case/$name" -x "$out/$case/$name.minisig" -t "$comment" >/dev/null
  python3 - "$out/$case" "$name" "$port" <<'PY'
import base64, json, os, sys
folder, name, port = sys.argv[1:]
signature = base64.b64encode(open(os.path.join(folder, name + ".minisig"), "rb").read()).decode()
manifest = {"version": "0.3.0", "pub_date": "2026-12-13T00:00:00Z",
            "platforms": {"windows-x86_64-nsis": {"url": f"http://127.0.0.1:{port}/{name}", "signature": signature}}}
json.dump(manifest, open(os.path.join(folder, "latest.json"), "w"), indent=2)
PY
}

rm -rf "$out"
publish other-key "$installer" "$scratch/other.key" version:0.3.0
publish other-version "$installer" "$key" version:0.4.0
publish truncated "$installer" "$key" version:0.3.0
size=$(stat -c %s "$out/truncated/$(basename "$installer")")
truncate -s $((size / 2)) "$out/truncated/$(basename "$installer")"
python3 - "$installer" "$scratch/escaping.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[2], "w") as z:
    z.write(sys.argv[1], "../Velmora-escaped-installer.exe")
PY
publish escaping-zip "$scratch/escaping.zip" "$key" version:0.3.0
printf 'MZ -- not a program: Windows refuses to start this installer\r\n' >"$scratch/Velmora_0.3.0_x64-setup.exe"
publish not-startable "$scratch/Velmora_0.3.0_x64-setup.exe" "$key" version:0.3.0
