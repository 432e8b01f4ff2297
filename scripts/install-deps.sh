#!/usr/bin/env bash
# Installs, as root on Debian 12, every package the build, the run and the
# tests need. Packages already present are left alone, so a second run is quick.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config
  libwebkit2gtk-4.1-dev libgtk-3-dev libcurl4-openssl-dev libsodium-dev
  libzip-dev nlohmann-json3-dev googletest libgtest-dev libgmock-dev
  # run without a display
  xvfb xauth
  # tests and benchmarks
  xdotool imagemagick x11-utils openbox minisign openssl python3 zip unzip
  clang libclang-rt-14-dev librsvg2-bin time procps gsettings-desktop-schemas strace
  # the Debian package: build, checks, install tests
  dpkg-dev lintian desktop-file-utils appstream
  # Windows cross-build, tests under Wine, installers
  mingw-w64 gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix
  libz-mingw-w64-dev wine wine64 make autoconf automake libtool dpkg-dev nsis wixl msitools osslsigncode
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
