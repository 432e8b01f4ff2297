#!/usr/bin/env bash
# Builds the Debian package in a build folder of its own: a Release build
# with Debian's hardening flags, only the program and its install helper,
# then CPack.
# Usage: scripts/build-deb.sh <build folder> [extra cmake arguments...]
# Prints the path of the .deb as its last line.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${1:?usage: build-deb.sh <build folder> [cmake arguments...]}")"
shift
# dpkg-buildflags maps the current folder out of the debug paths; the same
# folder every time keeps the flags, and so the build, the same.
cd "$root"

export DEB_BUILD_MAINT_OPTIONS="hardening=+all"
cmake -G Ninja -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVL_BUILD_TESTS=OFF \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
  "-DCMAKE_C_FLAGS=$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)" \
  "$@" >/dev/null
cmake --build "$build" --target velmora velmora-install-update -- -j2 >/dev/null
rm -f "$build"/velmora_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=("$build"/velmora_*.deb)
[[ -f "${deb[0]}" ]] || { echo "cpack made no package in $build" >&2; exit 1; }
echo "${deb[0]}"
