#!/usr/bin/env bash
# Run once (the output is committed): bash tests/fuzz/make_minisign_seeds.sh
# Signs a small package with the real minisign program and writes the seeds
# of minisign_fuzz: "<key file>\0<signature file>\0<offered version>\0<package>"
# for signatures minisign made (prehashed and legacy, with and without a
# version in the trusted comment), and a few built inputs (first byte 0x01).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/seeds/minisign_fuzz"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
rm -f "$out"/signed-* "$out"/built-*

printf 'MZ a small installer\n' >"$work/pkg.exe"
minisign -G -f -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
minisign -G -f -W -p "$work/other.pub" -s "$work/other.sec" >/dev/null

sign() {  # name key comment [legacy]
  local name="$1" key="$2" comment="$3" legacy="${4:-}"
  local args=(-S -s "$work/$key.sec" -m "$work/pkg.exe" -x "$work/$name.minisig")
  [[ -n "$comment" ]] && args+=(-t "$comment")
  [[ -n "$legacy" ]] && args+=(-l)
  minisign "${args[@]}" >/dev/null
}
seed() {  # file key signature version
  { cat "$work/$2.pub"; printf '\0'; cat "$work/$3.minisig"; printf '\0%s\0' "$4"; cat "$work/pkg.exe"; } >"$out/$1"
}

sign prehashed key $'timestamp:1700000000\tfile:pkg.exe\tversion:1.2.3'
sign legacy key $'timestamp:1700000000\tfile:pkg.exe\tversion:v1.2.3' legacy
sign plain key ''
sign padded key $' \tversion:1.2.3-beta.1+7 \t'
sign foreign other $'version:1.2.3'
seed signed-prehashed key prehashed 1.2.3
seed signed-legacy key legacy 1.2.3
seed signed-default-comment key plain 0.2.0
seed signed-padded-comment key padded 1.2.3-beta.1+7
seed signed-other-version key prehashed 1.2.4
seed signed-other-key key foreign 1.2.3
seed signed-wrong-key-file other prehashed 1.2.3

# Built inputs: the bytes after 0x01 choose the parts.
printf '\001\001version:1.2.3\\\001untrusted\\\0011.2.3\\\0011.2.4\\\001\001\000\000\000\007\003MZ package' >"$out/built-version"
printf '\001\000timestamp:1\tfile:x\\\001\\\001\\\001\\\001\000\000\000\000\000\001PK\003\004' >"$out/built-legacy-no-version"
printf '\001' >"$out/built-empty"
ls "$out" | wc -l
