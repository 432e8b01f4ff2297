#!/usr/bin/env bash
# Cuts a Linux release: builds the Debian package (or takes one already
# built), signs it with minisign and writes or extends latest.json with the
# "linux-x86_64" entry.
#
#   scripts/release-linux.sh --key <minisign secret key> --base-url <URL> [options] [-- cmake arguments]
#
#   --key FILE        minisign secret key (keep it outside the repository)
#   --base-url URL    where the package will be served; the manifest points
#                     at URL/<package file name>
#   --out DIR         where the .deb, its .minisig and latest.json go
#                     (default: build/release-linux)
#   --pubkey FILE     the minisign public key to compile in as the update key
#   --notes TEXT      release notes for a new latest.json
#   --build-dir DIR   build folder (default: build/release-deb)
#   --deb FILE        sign and publish this package instead of building one
#   --server-dir DIR  ship this server folder in the package (as
#                     /usr/lib/velmora/velmora, found without --vl-dir); the
#                     package then depends on Debian's nodejs
#   -- ARGS           extra cmake arguments for the build
#
# The version is the one the build keeps (project(VERSION) in CMakeLists.txt,
# or VL_VERSION_TEXT when given to cmake). latest.json is extended only when
# it announces the same version; a manifest of another version is refused.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
key= base_url= out="$root/build/release-linux" pubkey= notes= build="$root/build/release-deb" deb= server_dir=
cmake_args=()
while (($#)); do
  case "$1" in
    --key) key="$2"; shift 2 ;;
    --base-url) base_url="${2%/}"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --pubkey) pubkey="$2"; shift 2 ;;
    --notes) notes="$2"; shift 2 ;;
    --build-dir) build="$2"; shift 2 ;;
    --deb) deb="$2"; shift 2 ;;
    --server-dir) server_dir="$2"; shift 2 ;;
    --) shift; cmake_args=("$@"); break ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
[[ -n "$key" && -f "$key" ]] || { echo "--key <minisign secret key file> is required" >&2; exit 2; }
[[ -n "$base_url" ]] || { echo "--base-url is required" >&2; exit 2; }
case "$(realpath "$key")" in
  "$root"/*) echo "refusing a secret key inside the repository: $key" >&2; exit 2 ;;
esac
source "$root/scripts/minisign-public-key.sh"
if [[ -n "$pubkey" ]]; then require_minisign_public_key "$pubkey"; fi

if [[ -n "$server_dir" ]]; then
  [[ -z "$deb" ]] || { echo "--server-dir builds a package; it cannot go with --deb" >&2; exit 2; }
  [[ -f "$server_dir/server.js" ]] || { echo "no server.js in the server folder $server_dir" >&2; exit 2; }
  server_dir="$(realpath "$server_dir")"
fi

if [[ -z "$deb" ]]; then
  # An earlier run's server folder must not stay in the build's cache (the
  # cmake arguments after -- come later and win).
  cmake_args=("-DVL_BUNDLE_SERVER_DIR=$server_dir" "${cmake_args[@]}")
  if [[ -n "$pubkey" ]]; then cmake_args+=("-DVL_UPDATER_PUBKEY=$(base64 -w0 "$pubkey")"); fi
  # The version comes from the project unless the arguments name one; a
  # cached value of an earlier run must not win.
  printf '%s\n' "${cmake_args[@]}" | grep -q '^-DVL_VERSION_TEXT=' || cmake_args+=(-UVL_VERSION_TEXT)
  deb="$(bash "$root/scripts/build-deb.sh" "$build" "${cmake_args[@]}" | tail -n1)"
  version="$(sed -n 's/^VL_VERSION_TEXT:STRING=//p' "$build/CMakeCache.txt")"
else
  # A package built elsewhere: its control field carries the version, with
  # the "~" that stands for a pre-release's "-".
  version="$(dpkg-deb -f "$deb" Version | tr '~' '-')"
fi
[[ -n "$version" ]] || { echo "could not read the version" >&2; exit 1; }

mkdir -p "$out"
name="$(basename "$deb")"
[[ "$(realpath "$deb")" == "$(realpath -m "$out/$name")" ]] || cp "$deb" "$out/$name"
rm -f "$out/$name.minisig"
minisign -S -s "$key" -m "$out/$name" -x "$out/$name.minisig" -t "version:$version" >/dev/null

python3 "$root/scripts/release_manifest.py" "$out/latest.json" "$version" "$notes" \
  linux-x86_64 "$base_url/$name" "$out/$name.minisig"
echo "$out/$name"
echo "$out/latest.json"
