#!/usr/bin/env bash
# Builds the Debug configuration with AddressSanitizer and UBSan (build/test)
# and runs every test through CTest; without a display they get a private
# Xvfb. Then the Windows tests and the fuzzers, where their scripts exist.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
source scripts/xvfb-lib.sh

bash scripts/install-deps.sh
# A developer's ccache, when there is one, makes rebuilds in several work
# trees cheap; a clean machine has none and builds directly.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -G Ninja -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DVL_SANITIZE=ON "${launcher[@]}" >/dev/null
cmake --build build/test -- -j2

if [[ -z "${DISPLAY:-}" ]]; then
  trap stop_private_xvfb EXIT
  start_private_xvfb
fi
# Unit tests in parallel; the end-to-end tests one at a time, since focus,
# timing and window-manager requests suffer when GUI processes compete.
ctest --test-dir build/test --output-on-failure -j2 -LE integration
ctest --test-dir build/test --output-on-failure -L integration
stop_private_xvfb

if [[ -f scripts/test-windows.sh ]]; then bash scripts/test-windows.sh; fi
if [[ -f scripts/fuzz.sh ]]; then bash scripts/fuzz.sh; fi
