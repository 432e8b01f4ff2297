#!/usr/bin/env bash
# Signs Windows files (programs, NSIS installers, Windows Installer packages)
# in place with Authenticode: osslsigncode, SHA-256 digests, and an RFC 3161
# time stamp when a time-stamp server is named.
#
#   scripts/authenticode-sign.sh (--pkcs12 FILE | --cert FILE --key FILE)
#                                [--pass-file FILE] [--timestamp URL] FILE...
#   scripts/authenticode-sign.sh --check (the same options)
#
#   --pkcs12 FILE     certificate chain and private key in one PKCS#12 file
#   --cert FILE       the certificate chain (PEM or DER, leaf first) ...
#   --key FILE        ... and its private key
#   --pass-file FILE  the password of the PKCS#12 file or the key
#   --timestamp URL   an RFC 3161 time-stamp server; without one a signature
#                     is valid only while the certificate is
#   --check           only check the options and their files
#
# Certificates, keys and passwords inside the repository are refused: a
# signing identity must not be one commit away from being published.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
pkcs12= cert= key= pass_file= timestamp= check=
while (($#)); do
  case "$1" in
    --pkcs12) pkcs12="$2"; shift 2 ;;
    --cert) cert="$2"; shift 2 ;;
    --key) key="$2"; shift 2 ;;
    --pass-file) pass_file="$2"; shift 2 ;;
    --timestamp) timestamp="$2"; shift 2 ;;
    --check) check=1; shift ;;
    --) shift; break ;;
    -*) echo "unknown argument: $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[[ -n "$check" ]] || (($#)) || { echo "no file to sign" >&2; exit 2; }

identity=()
if [[ -n "$pkcs12" ]]; then
  [[ -z "$cert$key" ]] || { echo "--pkcs12 or --cert and --key, not both" >&2; exit 2; }
  identity=(-pkcs12 "$pkcs12")
elif [[ -n "$cert" && -n "$key" ]]; then
  identity=(-certs "$cert" -key "$key")
else
  echo "--pkcs12 FILE or --cert FILE --key FILE is required" >&2
  exit 2
fi
for f in "$pkcs12" "$cert" "$key" "$pass_file"; do
  [[ -n "$f" ]] || continue
  [[ -f "$f" ]] || { echo "not a file: $f" >&2; exit 2; }
  case "$(realpath "$f")" in
    "$root"/*) echo "refusing a certificate, key or password inside the repository: $f" >&2; exit 2 ;;
  esac
done
[[ -z "$check" ]] || exit 0
[[ -z "$pass_file" ]] || identity+=(-readpass "$pass_file")
stamp=()
[[ -z "$timestamp" ]] || stamp=(-ts "$timestamp")

for file in "$@"; do
  [[ -f "$file" ]] || { echo "not a file: $file" >&2; exit 2; }
  signed="$file.signing"
  rm -f "$signed"
  if ! osslsigncode sign "${identity[@]}" -h sha256 -n Velmora "${stamp[@]}" -in "$file" -out "$signed" >"$signed.log" 2>&1; then
    cat "$signed.log" >&2
    rm -f "$signed" "$signed.log"
    echo "could not sign $file" >&2
    exit 1
  fi
  rm -f "$signed.log"
  mv -f "$signed" "$file"
done
