"""Writes or extends a release's static manifest latest.json.

    release_manifest.py MANIFEST VERSION NOTES [PLATFORM URL SIGNATURE_FILE]...

A new manifest gets the version, the publication time and the notes (when
not empty); an existing one is extended only when it announces the same
version. Each platform entry holds the download URL and the base64 of the
minisign signature file. The file is replaced in one step."""
import base64
import datetime
import json
import os
import sys

manifest_path, version, notes, *entries = sys.argv[1:]
if os.path.exists(manifest_path):
    with open(manifest_path) as f:
        manifest = json.load(f)
    if manifest.get("version", "").lstrip("v") != version:
        sys.exit(f"{manifest_path} announces {manifest.get('version')}, not {version}; remove it to start a new release")
else:
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    manifest = {"version": version, "pub_date": now.isoformat().replace("+00:00", "Z")}
    if notes:
        manifest["notes"] = notes
platforms = manifest.setdefault("platforms", {})
if len(entries) % 3:
    sys.exit("platform entries come in threes: PLATFORM URL SIGNATURE_FILE")
for platform, url, signature_file in zip(entries[0::3], entries[1::3], entries[2::3]):
    with open(signature_file, "rb") as f:
        platforms[platform] = {"url": url, "signature": base64.b64encode(f.read()).decode()}
tmp = manifest_path + ".tmp"
with open(tmp, "w") as f:
    json.dump(manifest, f, indent=2)
    f.write("\n")
os.replace(tmp, manifest_path)
