#!/usr/bin/env bash
# Cross-builds the portable libraries and their unit tests for 64-bit Windows
# (MinGW-w64) and runs them under Wine. Arguments go to ctest (e.g. -R semver).
# Exit status: ctest's, or the failing build step's.
#
#   VL_WINDOWS_DEPS   dependency prefix  (default build/windows-deps)
#   VL_WINDOWS_BUILD  build folder       (default build/windows)
#   VL_WINEPREFIX     Wine prefix        (default build/wineprefix)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
deps=${VL_WINDOWS_DEPS:-$repo/build/windows-deps}
build=${VL_WINDOWS_BUILD:-$repo/build/windows}

bash "$repo/scripts/build-windows-deps.sh" "$deps"

VL_WINE_ENV_ONLY=1 source "$repo/scripts/wine-env.sh"
trap vl_wine_stop EXIT
# Before the build: test discovery after linking already runs the executables.
vl_wine_start

cmake -S "$repo" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
  -DVL_WINDOWS_DEPS="$deps" \
  -DVL_BUILD_TESTS=ON
cmake --build "$build" -j 2

status=0
ctest --test-dir "$build" --output-on-failure --timeout 300 "$@" || status=$?
exit $status
