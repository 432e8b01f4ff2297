#!/usr/bin/env bash
# Cuts a Windows release: cross-builds velmora.exe (Release) and its two
# installers, puts the NSIS installer into a ZIP, signs the three with
# minisign and writes or extends latest.json with the entries
# "windows-x86_64-nsis" (the NSIS installer), "windows-x86_64" (the ZIP
# holding it) and "windows-x86_64-msi" (the Windows Installer package).
#
#   scripts/release-windows.sh --key <minisign secret key> --base-url <URL> [options] [-- cmake arguments]
#
#   --key FILE          minisign secret key (keep it outside the repository)
#   --base-url URL      where the files will be served; the manifest points
#                       at URL/<file name>
#   --out DIR           where the installers, signatures and latest.json go
#                       (default: build/release-windows)
#   --pubkey FILE       the minisign public key to compile in as the update key
#   --notes TEXT        release notes for a new latest.json
#   --build-dir DIR     build folder (default: build/release-windows-build)
#   --installers DIR    sign and publish the installers in DIR (as the
#                       `installers` target writes them) instead of building
#   --version V         the version to take from --installers DIR (needed
#                       when DIR holds more than one)
#   --server-dir DIR    ship this server folder in the installers (as
#                       velmora\ in the program folder, found without --vl-dir)
#   --with-node         ship a Node.js runtime in the installers (as
#                       node\node.exe in the program folder): the pinned LTS
#                       of scripts/fetch-node-win.sh, hash-checked
#   -- ARGS             extra cmake arguments for the build
#
# Authenticode (osslsigncode, SHA-256), for a build; velmora.exe, the
# uninstaller inside the NSIS installer, the NSIS installer (also the one in
# the ZIP) and the MSI are signed, before the minisign signatures are made:
#   --authenticode-pkcs12 FILE     certificate chain and key in a PKCS#12 file
#   --authenticode-cert FILE       or the certificate chain (leaf first) ...
#   --authenticode-key FILE        ... and its private key
#   --authenticode-pass-file FILE  the password of the PKCS#12 file or key
#   --timestamp-url URL            an RFC 3161 time-stamp server (required:
#                                  without a time stamp every shipped copy
#                                  stops verifying when the certificate expires)
#   --no-timestamp                 sign without one all the same
#   --test-certificate             accept a self-signed or expired certificate,
#                                  or one without the Code Signing usage (tests)
# Without a certificate the outputs are unsigned, and the script says so.
# With --installers the installers are taken as their build signed them
# (cmake -DVL_AUTHENTICODE_ARGS=..., see cmake/PackagingWindows.cmake).
#
# The version is the one the build keeps (project(VERSION) in CMakeLists.txt,
# or VL_VERSION_TEXT when given to cmake); exactly that version's files are
# published, never another one left in a reused folder. latest.json is
# extended only when it announces the same version; a manifest of another
# version is refused.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
key= base_url= out="$root/build/release-windows" pubkey= notes= build="$root/build/release-windows-build" installers= version=
server_dir= with_node=
cmake_args=() authenticode=()
timestamp_url= no_timestamp= test_certificate= cert_file= pkcs12_file= pass_file=
while (($#)); do
  case "$1" in
    --key) key="$2"; shift 2 ;;
    --base-url) base_url="${2%/}"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --pubkey) pubkey="$2"; shift 2 ;;
    --notes) notes="$2"; shift 2 ;;
    --build-dir) build="$2"; shift 2 ;;
    --installers) installers="$2"; shift 2 ;;
    --version) version="$2"; shift 2 ;;
    --server-dir) server_dir="$2"; shift 2 ;;
    --with-node) with_node=1; shift ;;
    --authenticode-pkcs12) authenticode+=(--pkcs12 "$2"); pkcs12_file="$2"; shift 2 ;;
    --authenticode-cert) authenticode+=(--cert "$2"); cert_file="$2"; shift 2 ;;
    --authenticode-key) authenticode+=(--key "$2"); shift 2 ;;
    --authenticode-pass-file) authenticode+=(--pass-file "$2"); pass_file="$2"; shift 2 ;;
    --timestamp-url) authenticode+=(--timestamp "$2"); timestamp_url="$2"; shift 2 ;;
    --no-timestamp) no_timestamp=1; shift ;;
    --test-certificate) test_certificate=1; shift ;;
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

if [[ -n "$server_dir" || -n "$with_node" ]]; then
  [[ -z "$installers" ]] || { echo "--server-dir and --with-node build installers; they cannot go with --installers" >&2; exit 2; }
fi
if [[ -n "$server_dir" ]]; then
  [[ -f "$server_dir/server.js" ]] || { echo "no server.js in the server folder $server_dir" >&2; exit 2; }
  server_dir="$(realpath "$server_dir")"
fi

if ((${#authenticode[@]})); then
  if [[ -z "$timestamp_url" && -z "$no_timestamp" ]]; then
    echo "refusing Authenticode without an RFC 3161 time stamp (--timestamp-url URL): every copy would stop verifying when the certificate expires; --no-timestamp signs without one all the same" >&2
    exit 2
  fi
  # The same checks as at signing time, before a long build.
  bash "$root/scripts/authenticode-sign.sh" --check "${authenticode[@]}"
  # A certificate Windows would not trust for code: self-signed, expired or
  # not for code signing (only with --test-certificate).
  if [[ -z "$test_certificate" ]]; then
    leaf="$(mktemp)"
    trap 'rm -f "$leaf"' EXIT
    if [[ -n "$pkcs12_file" ]]; then
      pass_arg=(-passin pass:)
      [[ -z "$pass_file" ]] || pass_arg=(-passin "file:$pass_file")
      openssl pkcs12 -in "$pkcs12_file" -nokeys -clcerts "${pass_arg[@]}" 2>/dev/null | openssl x509 -out "$leaf" 2>/dev/null ||
        { echo "could not read the certificate in $pkcs12_file" >&2; exit 2; }
    else
      openssl x509 -in "$cert_file" -out "$leaf" 2>/dev/null || openssl x509 -inform DER -in "$cert_file" -out "$leaf" 2>/dev/null ||
        { echo "could not read the certificate $cert_file" >&2; exit 2; }
    fi
    if ! openssl x509 -in "$leaf" -noout -checkend 0 >/dev/null; then
      echo "refusing an expired code-signing certificate (--test-certificate accepts it for tests)" >&2
      exit 2
    fi
    if [[ "$(openssl x509 -in "$leaf" -noout -subject -nameopt RFC2253 | sed 's/^subject=//')" == \
          "$(openssl x509 -in "$leaf" -noout -issuer -nameopt RFC2253 | sed 's/^issuer=//')" ]]; then
      echo "refusing a self-signed code-signing certificate (--test-certificate accepts it for tests)" >&2
      exit 2
    fi
    if ! openssl x509 -in "$leaf" -noout -ext extendedKeyUsage 2>/dev/null | grep -q "Code Signing"; then
      echo "refusing a certificate without the Code Signing usage (--test-certificate accepts it for tests)" >&2
      exit 2
    fi
  fi
  [[ -z "$installers" ]] || {
    echo "--installers takes the installers as their build signed them; Authenticode options cannot go with it (give them to that build: -DVL_AUTHENTICODE_ARGS)" >&2
    exit 2
  }
fi

if [[ -z "$installers" ]]; then
  deps="${VL_WINDOWS_DEPS:-$root/build/windows-deps}"
  bash "$root/scripts/build-windows-deps.sh" "$deps" >&2
  node_exe=
  if [[ -n "$with_node" ]]; then node_exe="$(bash "$root/scripts/fetch-node-win.sh")"; fi
  # An earlier run's bundle must not stay in the build's cache (the cmake
  # arguments after -- come later and win).
  cmake_args=("-DVL_BUNDLE_SERVER_DIR=$server_dir" "-DVL_BUNDLE_NODE_EXE=$node_exe" "${cmake_args[@]}")
  if [[ -n "$pubkey" ]]; then cmake_args+=("-DVL_UPDATER_PUBKEY=$(base64 -w0 "$pubkey")"); fi
  # The version comes from the project unless the arguments name one; a
  # cached value of an earlier run must not win.
  printf '%s\n' "${cmake_args[@]}" | grep -q '^-DVL_VERSION_TEXT=' || cmake_args+=(-UVL_VERSION_TEXT)
  # A list for CMake; an earlier run's certificate must not stay in the cache.
  authenticode_list="$(IFS=';'; echo "${authenticode[*]}")"
  cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DVL_BUILD_TESTS=OFF -DVL_WINDOWS_DEPS="$deps" \
    "-DVL_AUTHENTICODE_ARGS=$authenticode_list" "${cmake_args[@]}" >&2
  cmake --build "$build" --target installers >&2
  installers="$build/installers"
  version="$(sed -n 's/^VL_VERSION_TEXT:STRING=//p' "$build/CMakeCache.txt")"
  [[ -n "$version" ]] || { echo "could not read the version from $build/CMakeCache.txt" >&2; exit 1; }
elif [[ -z "$version" ]]; then
  # Without a name, the folder must hold one version only.
  mapfile -t found < <(find "$installers" -maxdepth 1 -name 'Velmora_*_x64-setup.exe' -printf '%f\n')
  if ((${#found[@]} != 1)); then
    echo "expected one Velmora_<version>_x64-setup.exe in $installers, found ${#found[@]}; name the version with --version" >&2
    exit 1
  fi
  version="${found[0]#Velmora_}"
  version="${version%_x64-setup.exe}"
fi

setup="$installers/Velmora_${version}_x64-setup.exe"
msi="$installers/Velmora_${version}_x64_en-US.msi"
[[ -f "$setup" ]] || { echo "missing $setup" >&2; exit 1; }
[[ -f "$msi" ]] || { echo "missing $msi" >&2; exit 1; }

# Said plainly either way: an unsigned installer makes Windows warn about an
# unknown publisher.
# (osslsigncode writes the signature out and will not overwrite a file, not
# even /dev/null.)
has_authenticode() {
  local dir rc=0
  dir="$(mktemp -d)"
  osslsigncode extract-signature -in "$1" -out "$dir/signature" >/dev/null 2>&1 || rc=$?
  rm -rf "$dir"
  return "$rc"
}
if has_authenticode "$setup" && has_authenticode "$msi"; then
  echo "Authenticode: the installers are signed (velmora.exe and the uninstaller inside them by the same build)" >&2
elif ((${#authenticode[@]})); then
  echo "Authenticode: the build did not sign $setup and $msi" >&2
  exit 1
else
  echo "Authenticode: no certificate given; velmora.exe, the installers and the ZIP's installer are UNSIGNED" >&2
fi

mkdir -p "$out"
cp "$setup" "$msi" "$out/"
setup_name="$(basename "$setup")" msi_name="$(basename "$msi")" zip_name="Velmora_${version}_x64-setup.zip"
rm -f "$out/$zip_name"
(cd "$out" && zip -q -X "$zip_name" "$setup_name")
for f in "$setup_name" "$zip_name" "$msi_name"; do
  rm -f "$out/$f.minisig"
  minisign -S -s "$key" -m "$out/$f" -x "$out/$f.minisig" -t "version:$version" >/dev/null
done

python3 "$root/scripts/release_manifest.py" "$out/latest.json" "$version" "$notes" \
  windows-x86_64-nsis "$base_url/$setup_name" "$out/$setup_name.minisig" \
  windows-x86_64 "$base_url/$zip_name" "$out/$zip_name.minisig" \
  windows-x86_64-msi "$base_url/$msi_name" "$out/$msi_name.minisig"
for f in "$setup_name" "$zip_name" "$msi_name"; do echo "$out/$f"; done
echo "$out/latest.json"
