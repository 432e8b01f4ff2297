#!/usr/bin/env bash
# Cross-builds the third-party libraries of the Windows build into a prefix:
#   libsodium, libzip (with the MinGW zlib) from Debian's source packages,
#   GoogleTest from /usr/src/googletest, and the nlohmann/json headers.
#
#   scripts/build-windows-deps.sh [prefix]     (default: build/windows-deps)
#
# Idempotent: a prefix whose stamp matches this recipe (this script, the
# toolchain file and the compiler) is left alone. Anything else is rebuilt
# from scratch. /etc/apt is only read: the sources come through a private
# deb-src list derived from the machine's own Debian entries.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
prefix=${1:-$repo/build/windows-deps}
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
toolchain=$repo/cmake/mingw-w64-x86_64.cmake
triplet=x86_64-w64-mingw32
sysroot=/usr/$triplet
jobs=2

recipe=$( { cat "${BASH_SOURCE[0]}" "$toolchain"; "$triplet-gcc-posix" --version | head -n1; } | sha256sum | cut -d' ' -f1)
stamp=$prefix/.vl-deps-recipe
if [[ -f $stamp && $(cat "$stamp") == "$recipe" ]]; then
  echo "windows deps: up to date in $prefix"
  exit 0
fi

# Only a prefix this script made (it has a stamp) or an empty folder is wiped.
if [[ ! -f $stamp && -n $(ls -A "$prefix") ]]; then
  echo "$prefix is not empty and was not made by this script; refusing to overwrite it" >&2
  exit 1
fi
echo "windows deps: building into $prefix"
rm -rf "$prefix"
mkdir -p "$prefix"
work=$prefix.work
rm -rf "$work"
mkdir -p "$work"/apt/{sources.list.d,lists/partial,cache/archives/partial} "$work/src"
: >"$work/apt/sources.list"

# --- private deb-src list ----------------------------------------------------
# Every Debian entry for this release (suite "<codename>" or "<codename>-...",
# component main) becomes a deb-src entry; third-party repositories are left out.
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[[ -n $codename ]] || { echo "cannot tell the Debian release from /etc/os-release" >&2; exit 1; }

shopt -s nullglob
for f in /etc/apt/sources.list.d/*.sources; do
  awk -v rel="$codename" '
    function flush(   i, n, s, keep, out) {
      if (nl == 0) return
      if (types ~ /(^|[ \t])deb([ \t]|$)/ && comps ~ /(^|[ \t])main([ \t]|$)/ && tolower(enabled) != "no") {
        n = split(suites, s, /[ \t]+/); keep = ""
        for (i = 1; i <= n; i++)
          if (s[i] == rel || index(s[i], rel "-") == 1) keep = keep " " s[i]
        if (keep != "") {
          for (i = 1; i <= nl; i++) {
            if (lines[i] ~ /^Types:/) out = "Types: deb-src"
            else if (lines[i] ~ /^Suites:/) out = "Suites:" keep
            else out = lines[i]
            print out
          }
          print ""
        }
      }
      nl = 0; types = suites = comps = enabled = ""
    }
    /^[ \t]*#/ { next }
    /^[ \t]*$/ { flush(); next }
    {
      lines[++nl] = $0
      if ($0 ~ /^Types:/) types = substr($0, 7)
      if ($0 ~ /^Suites:/) suites = substr($0, 8)
      if ($0 ~ /^Components:/) comps = substr($0, 12)
      if ($0 ~ /^Enabled:/) { enabled = substr($0, 9); gsub(/[ \t]/, "", enabled) }
    }
    END { flush() }
  ' "$f" >>"$work/apt/sources.list.d/vl-src.sources"
done
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [[ -f $f ]] || continue
  awk -v rel="$codename" '
    $1 == "deb" {
      i = 2
      if ($2 ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
      suite = $(i + 1)
      if ((suite == rel || index(suite, rel "-") == 1) && $0 ~ /[ \t]main([ \t]|$)/) {
        sub(/^deb/, "deb-src"); print
      }
    }' "$f" >>"$work/apt/sources.list.d/vl-src.list"
done
shopt -u nullglob
if ! grep -q '^[^#]' "$work"/apt/sources.list.d/* 2>/dev/null; then
  echo "no Debian '$codename' entry found in /etc/apt to derive a deb-src list from" >&2
  exit 1
fi

apt_opts=(
  -o "Dir::Etc::SourceList=$work/apt/sources.list"
  -o "Dir::Etc::SourceParts=$work/apt/sources.list.d"
  -o "Dir::State::Lists=$work/apt/lists"
  -o "Dir::Cache=$work/apt/cache"
)
echo "windows deps: fetching libsodium and libzip sources"
apt-get "${apt_opts[@]}" -qq update
(cd "$work/src" && apt-get "${apt_opts[@]}" -qq source libsodium libzip >/dev/null)

# Source folders are matched by name, not by Debian revision.
one_dir() {
  local d=("$work"/src/$1-[0-9]*/)
  [[ ${#d[@]} -eq 1 && -d ${d[0]} ]] || { echo "expected one unpacked $1 source folder" >&2; exit 1; }
  echo "${d[0]%/}"
}
sodium_src=$(one_dir libsodium)
zip_src=$(one_dir libzip)

cmake_cross=(
  -G Ninja
  -DCMAKE_TOOLCHAIN_FILE="$toolchain"
  -DVL_WINDOWS_DEPS="$prefix"
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX="$prefix"
  -DBUILD_SHARED_LIBS=OFF
)

# --- libsodium (autotools; the Debian tarball ships no configure) ------------
echo "windows deps: libsodium ($(basename "$sodium_src"))"
(
  cd "$sodium_src"
  autoreconf -fi >/dev/null 2>&1
  ./configure --host=$triplet --prefix="$prefix" --disable-shared --enable-static \
    CC=$triplet-gcc-posix CFLAGS=-O2 >"$work/libsodium-configure.log" 2>&1 \
    || { tail -n 30 "$work/libsodium-configure.log" >&2; exit 1; }
  make -j$jobs >"$work/libsodium-build.log" 2>&1 || { tail -n 30 "$work/libsodium-build.log" >&2; exit 1; }
  make install >/dev/null
)

# --- libzip (CMake; deflate only, no crypto backends, no tools) --------------
echo "windows deps: libzip ($(basename "$zip_src"))"
cmake -S "$zip_src" -B "$work/build-libzip" "${cmake_cross[@]}" \
  -DZLIB_LIBRARY="$sysroot/lib/libz.a" -DZLIB_INCLUDE_DIR="$sysroot/include" \
  -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
  -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
  -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
  >"$work/libzip-configure.log" 2>&1 || { tail -n 30 "$work/libzip-configure.log" >&2; exit 1; }
cmake --build "$work/build-libzip" -j $jobs >"$work/libzip-build.log" 2>&1 \
  || { tail -n 30 "$work/libzip-build.log" >&2; exit 1; }
cmake --install "$work/build-libzip" >/dev/null

# --- GoogleTest ----------------------------------------------------------------
echo "windows deps: googletest"
cmake -S /usr/src/googletest -B "$work/build-googletest" "${cmake_cross[@]}" \
  >"$work/googletest-configure.log" 2>&1 || { tail -n 30 "$work/googletest-configure.log" >&2; exit 1; }
cmake --build "$work/build-googletest" -j $jobs >"$work/googletest-build.log" 2>&1 \
  || { tail -n 30 "$work/googletest-build.log" >&2; exit 1; }
cmake --install "$work/build-googletest" >/dev/null

# --- nlohmann/json (header-only): copy, so /usr/include stays off the path ----
echo "windows deps: nlohmann/json"
mkdir -p "$prefix/include" "$prefix/share/cmake"
cp -a /usr/include/nlohmann "$prefix/include/"
cp -a /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"

rm -rf "$work"
echo "$recipe" >"$stamp"
echo "windows deps: done"
