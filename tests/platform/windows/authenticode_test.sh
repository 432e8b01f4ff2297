#!/usr/bin/env bash
# Authenticode on every Windows output, checked from the outside with
# `osslsigncode verify` against the throwaway certificate that
# scripts/test-windows.sh made for this run: the installers of the build and
# of the update tests, the release script's outputs (the ZIP's installer
# too), velmora.exe inside the MSI, and velmora.exe and the uninstaller that
# an NSIS installation puts down under Wine. Also: the build's own unsigned
# velmora.exe is refused (the check can fail), the PKCS#12 form signs with
# an RFC 3161 time stamp (a time-stamp server on 127.0.0.1), a certificate
# inside the repository is refused, and the code inside the installers (the
# MSI's uninstall guard, the NSIS plug-ins) is signed as well.
#
#   authenticode_test.sh <build folder> <test certificate (key.pem beside it)>
#   VL_TEST_UPDATE_RELEASE  the release folder scripts/test-windows.sh signed
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
build=$1 ca=$2
release=${VL_TEST_UPDATE_RELEASE:?set by scripts/test-windows.sh}
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# Accepted: a signature that chains to the test certificate, SHA-256.
verify_signed() {
  local out
  out=$(osslsigncode verify -CAfile "$ca" -in "$1" 2>&1)
  if [[ $? -ne 0 ]] || ! grep -q '^Signature verification: ok' <<<"$out"; then
    fail "$1 is not signed with the test certificate:"$'\n'"$out"
  elif ! grep -Eq 'digest algorithm *: SHA256' <<<"$out"; then
    fail "$1 is not signed with SHA-256 digests:"$'\n'"$out"
  else
    echo "signed: $1"
  fi
}

work=$(mktemp -d "$(dirname "$ca")/check.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

# The check itself refuses what is not signed.
if osslsigncode verify -CAfile "$ca" -in "$build/src/main/velmora.exe" >/dev/null 2>&1; then
  fail "the build's own (unsigned) velmora.exe passes the check"
fi

shopt -s nullglob
outputs=("$build"/installers/Velmora_*_x64-setup.exe "$build"/installers/Velmora_*_x64_en-US.msi
         "$build"/update-test/*/installers/Velmora_*_x64-setup.exe "$build"/update-test/*/installers/Velmora_*_x64_en-US.msi
         "$release"/Velmora_*_x64-setup.exe "$release"/Velmora_*_x64_en-US.msi)
((${#outputs[@]} >= 6)) || fail "expected the build's, the update tests' and the release's installers, found: ${outputs[*]}"
for f in "${outputs[@]}"; do verify_signed "$f"; done

zips=("$release"/Velmora_*_x64-setup.zip)
((${#zips[@]} == 1)) || fail "expected one ZIP in $release"
for zip in "${zips[@]}"; do
  mkdir -p "$work/zip" && unzip -q -o "$zip" -d "$work/zip" || fail "could not unpack $zip"
  inner=("$work"/zip/Velmora_*_x64-setup.exe)
  ((${#inner[@]} == 1)) || fail "no installer in $zip"
  for f in "${inner[@]}"; do verify_signed "$f"; done
done

msi=("$build"/installers/Velmora_*_x64_en-US.msi)
if ((${#msi[@]} == 1)) && msiextract -C "$work/msi" "${msi[0]}" >/dev/null; then
  program=$(find "$work/msi" -iname velmora.exe | head -n1)
  [[ -n $program ]] && verify_signed "$program" || fail "no velmora.exe in ${msi[0]}"
else
  fail "could not unpack the build's MSI"
fi

# Code that runs inside the installers is signed too: the MSI's uninstall
# guard (a Binary stream, run by msiexec) and the plug-ins the NSIS
# installer unpacks (System.dll), read out of its LZMA payload; the unsigned
# plug-in NSIS ships is not in there.
for m in "${msi[@]}"; do
  if msiinfo extract "$m" Binary.UninstallGuard >"$work/uninstall-guard.dll" 2>/dev/null; then
    verify_signed "$work/uninstall-guard.dll"
  else
    fail "no uninstall guard in $m"
  fi
done
nsis_setups=("$build"/installers/Velmora_*_x64-setup.exe)
signed_plugin=$build/nsis-plugins-signed/System.dll
[[ -f $signed_plugin ]] && verify_signed "$signed_plugin" || fail "no signed System.dll in $build/nsis-plugins-signed"
plugin_dir=$(sed -n 's/^VL_NSIS_PLUGIN_DIR:PATH=//p' "$build/CMakeCache.txt")
for setup_exe in "${nsis_setups[@]}"; do
  out=$(python3 "$repo/tests/platform/windows/nsis_payload.py" "$setup_exe" "$signed_plugin" "$plugin_dir/System.dll" 2>&1)
  [[ $out == *"$signed_plugin: packed"* && $out == *"$plugin_dir/System.dll: absent"* ]] ||
    fail "$setup_exe does not carry the signed System.dll (only):"$'\n'"$out"
done

# The uninstaller exists only once the installer has run: install into a
# folder of this test and look at what it wrote, then uninstall.
setup=("$build"/installers/Velmora_*_x64-setup.exe)
folder='C:\vl-authenticode-test'
unix_folder=${WINEPREFIX:?}/drive_c/vl-authenticode-test
rm -rf "$unix_folder"
if ((${#setup[@]} == 1)) && bash "$repo/scripts/wine-run.sh" "${setup[0]}" /S "/D=$folder"; then
  for f in velmora.exe uninstall.exe; do
    [[ -f $unix_folder/$f ]] && verify_signed "$unix_folder/$f" ||
      fail "no $f in $folder (another installation left behind?)"
  done
  # _?= runs the uninstaller in place, so it is done when it ends.
  [[ -f $unix_folder/uninstall.exe ]] &&
    bash "$repo/scripts/wine-run.sh" "$unix_folder/uninstall.exe" /S "_?=$folder" >/dev/null
else
  fail "the build's NSIS installer did not install"
fi
rm -rf "$unix_folder"

# The other form of a signing identity, a PKCS#12 file with a password, and
# an RFC 3161 time stamp from a time-stamp server on the loopback interface.
key=$(dirname "$ca")/key.pem
printf 'a test password\n' >"$work/pass"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Velmora test time stamps" \
  -addext "extendedKeyUsage=critical,timeStamping" -keyout "$work/tsa.key" -out "$work/tsa.pem" 2>/dev/null ||
  fail "could not make the time-stamp certificate"
coproc TSA { exec python3 "$repo/tests/support/rfc3161_server.py" "$work/tsa.pem" "$work/tsa.key" "$work"; }
tsa_pid=$TSA_PID
trap 'kill "$tsa_pid" 2>/dev/null; wait "$tsa_pid" 2>/dev/null; rm -rf "$work"' EXIT
read -r tsa_port <&"${TSA[0]}" || fail "the time-stamp server did not start"
if openssl pkcs12 -export -in "$ca" -inkey "$key" -out "$work/id.p12" -passout "file:$work/pass" 2>/dev/null; then
  cp "$build/src/main/velmora.exe" "$work/velmora.exe"
  bash "$repo/scripts/authenticode-sign.sh" --pkcs12 "$work/id.p12" --pass-file "$work/pass" \
    --timestamp "http://127.0.0.1:$tsa_port/" "$work/velmora.exe" || fail "signing with a PKCS#12 file failed"
  verify_signed "$work/velmora.exe"
  out=$(osslsigncode verify -CAfile "$ca" -TSA-CAfile "$work/tsa.pem" -in "$work/velmora.exe" 2>&1)
  grep -q '^Timestamp Server Signature verification: ok' <<<"$out" || fail "no valid time stamp:"$'\n'"$out"
else
  fail "could not make the PKCS#12 file"
fi

# Signing material inside the repository is refused, by the signer and by
# the release script before anything else (given --installers, so that it
# could never start a build). The key for this is made here and signs
# nothing; it lives in the ignored build/ folder, never in the checkout's
# own files, and goes at the end.
mkdir -p "$repo/build"
inside=$(mktemp "$repo/build/authenticode-refusal-key.XXXXXX") || exit 1
trap 'kill "$tsa_pid" 2>/dev/null; wait "$tsa_pid" 2>/dev/null; rm -rf "$work" "$inside"' EXIT
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$inside" 2>/dev/null ||
  fail "could not make the key for the refusal"
cp "$build/src/main/velmora.exe" "$work/unsigned.exe"
out=$(bash "$repo/scripts/authenticode-sign.sh" --cert "$ca" --key "$inside" "$work/unsigned.exe" 2>&1)
[[ $? -eq 2 && $out == *"refusing"* ]] || fail "a key inside the repository was not refused: $out"
out=$(bash "$repo/scripts/release-windows.sh" --key "$work/pass" --base-url http://127.0.0.1 --out "$work/release" \
  --installers "$build/installers" --authenticode-cert "$ca" --authenticode-key "$inside" --no-timestamp --test-certificate 2>&1)
[[ $? -eq 2 && $out == *"refusing"* ]] || fail "the release script did not refuse a key inside the repository: $out"
rm -f "$inside"
if osslsigncode verify -CAfile "$ca" -in "$work/unsigned.exe" >/dev/null 2>&1; then
  fail "a refused key signed anyway"
fi

((failures == 0)) || { echo "$failures failure(s)" >&2; exit 1; }
echo "all outputs are signed"
