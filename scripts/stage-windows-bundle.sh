#!/usr/bin/env bash
# Lays out what a Windows installer ships beside velmora.exe, where the
# program looks for it in its own folder: node\node.exe and velmora\ (the
# server folder). Writes, for the MSI, bundle.wxs (its files as components
# under INSTALLDIR, group BundledFiles, sources relative to the variable
# Bundle) and bundle.wxi (the feature's reference to that group, empty
# without a bundle).
#
#   scripts/stage-windows-bundle.sh <stage folder> [--server-dir DIR] [--node-exe FILE]
#
# The stage folder is emptied first. Without options the bundle is empty.
# Node.js's licence texts go beside node.exe as node\LICENSE: the LICENSE
# beside the package node.exe comes from (<package>/LICENSE for
# <package>/bin/node.exe) when there is one, else
# packaging/windows/node-LICENSE.txt, the LICENSE (with its third-party
# notices) of the Node.js version scripts/fetch-node-win.sh pins, whose npm
# package carries none.
# A file whose path inside the install folder is longer than 160 characters
# is refused: %LOCALAPPDATA%\Programs\Velmora\ and a long user name leave
# no more within MAX_PATH (260), which the installers and many tools still
# keep to.
set -euo pipefail

stage=${1:?stage folder}
shift
server_dir= node_exe=
while (($#)); do
  case "$1" in
    --server-dir) server_dir=$2; shift 2 ;;
    --node-exe) node_exe=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
if [[ -n $server_dir && ! -f $server_dir/server.js ]]; then
  echo "no server.js in the server folder $server_dir" >&2
  exit 2
fi
if [[ -n $node_exe && ! -f $node_exe ]]; then
  echo "no such node.exe: $node_exe" >&2
  exit 2
fi
node_license=
if [[ -n $node_exe ]]; then
  node_license=$(dirname "$node_exe")/../LICENSE
  [[ -f $node_license ]] || node_license=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/packaging/windows/node-LICENSE.txt
  [[ -f $node_license ]] || { echo "no Node.js LICENSE to ship beside node.exe ($node_license)" >&2; exit 2; }
fi

rm -rf "$stage"
mkdir -p "$stage/files"
if [[ -n $server_dir ]]; then
  # Links are followed: an installer carries files, not links.
  cp -RL "$server_dir" "$stage/files/velmora"
fi
if [[ -n $node_exe ]]; then
  mkdir -p "$stage/files/node"
  cp -L "$node_exe" "$stage/files/node/node.exe"
  cp -L "$node_license" "$stage/files/node/LICENSE"
fi
too_long=$(cd "$stage/files" && find . -type f -printf '%P\n' |
  python3 -c 'import sys; print("\n".join(l for l in sys.stdin.read().splitlines() if len(l) > 160))')
if [[ -n $too_long ]]; then
  echo "refusing to ship paths longer than 160 characters inside the install folder (MAX_PATH):" >&2
  sed 's/^/  /' <<<"$too_long" >&2
  rm -rf "$stage"
  exit 2
fi

header='<?xml version="1.0" encoding="utf-8"?>'
ns='http://schemas.microsoft.com/wix/2006/wi'
if [[ -n $server_dir || -n $node_exe ]]; then
  (cd "$stage/files" && find . -type f | LC_ALL=C sort |
    wixl-heat --prefix ./ --directory-ref INSTALLDIR --var var.Bundle --component-group BundledFiles) >"$stage/bundle.wxs"
  printf '%s\n<Include xmlns="%s">\n  <ComponentGroupRef Id="BundledFiles" />\n</Include>\n' "$header" "$ns" >"$stage/bundle.wxi"
else
  printf '%s\n<Wix xmlns="%s" />\n' "$header" "$ns" >"$stage/bundle.wxs"
  printf '%s\n<Include xmlns="%s" />\n' "$header" "$ns" >"$stage/bundle.wxi"
fi
