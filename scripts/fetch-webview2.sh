#!/usr/bin/env bash
# Fetches Microsoft's WebView2 SDK (NuGet package Microsoft.Web.WebView2) for
# the Windows build: one pinned version, restored with the machine's dotnet
# into a cache outside the source tree, the .nupkg checked against a pinned
# SHA-512. Prints the package folder (build/native/include/WebView2.h,
# build/native/x64/WebView2Loader.dll, LICENSE.txt).
#
#   scripts/fetch-webview2.sh      (cache: $VL_WEBVIEW2_CACHE, default
#                                   ~/.cache/velmora-webview2)
set -euo pipefail

version=1.0.2903.40
# SHA-512 of microsoft.web.webview2.$version.nupkg (base64, as NuGet writes it).
sha512=pDLSrpyma3xyOGXlw3Aowy7XceBdeJbukZzKLVdPCFvyfnn8PrCLylMn6c456ja0TcOOal8IdQCVONDRU2OGkw==

cache=${VL_WEBVIEW2_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velmora-webview2}
dest=$cache/microsoft.web.webview2/$version
if [[ -f $dest/.vl-verified && -f $dest/build/native/include/WebView2.h ]]; then
  echo "$dest"
  exit 0
fi
command -v dotnet >/dev/null 2>&1 || { echo "fetch-webview2: dotnet (the NuGet client) is not installed" >&2; exit 1; }

mkdir -p "$cache"
work=$(mktemp -d "$cache/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
# A throwaway project whose only job is to download the package.
framework=net$(dotnet --version | cut -d. -f1).0
cat >"$work/fetch.csproj" <<PROJECT
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>$framework</TargetFramework></PropertyGroup>
  <ItemGroup><PackageDownload Include="Microsoft.Web.WebView2" Version="[$version]" /></ItemGroup>
</Project>
PROJECT
rm -rf "$dest"
dotnet restore "$work/fetch.csproj" --packages "$cache" >"$work/restore.log" 2>&1 ||
  { cat "$work/restore.log" >&2; echo "fetch-webview2: restore failed" >&2; exit 1; }
nupkg=$dest/microsoft.web.webview2.$version.nupkg
[[ -f $nupkg ]] || { echo "fetch-webview2: the restore left no $nupkg" >&2; exit 1; }
actual=$(openssl dgst -sha512 -binary "$nupkg" | base64 -w0)
if [[ $actual != "$sha512" ]]; then
  rm -rf "$dest"
  echo "fetch-webview2: $nupkg: hash mismatch ($actual)" >&2
  exit 1
fi
[[ -f $dest/build/native/include/WebView2.h && -f $dest/build/native/x64/WebView2Loader.dll ]] ||
  { echo "fetch-webview2: the package lacks WebView2.h or the x64 loader" >&2; exit 1; }
touch "$dest/.vl-verified"
echo "$dest"
