#!/bin/sh
# SPDX-License-Identifier: MIT
# Pictures of both tovel.exe pages under Wine for the README:
# take-windows-screenshots.sh BUILD_WINDOWS_DIR OUTPUT_DIR (after `make windows`)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
out=$2
cmake --build "$build" --target wizard_screenshots >/dev/null
shots=$(mktemp -d)
prefix=$(mktemp -d)
trap 'rm -rf "$shots" "$prefix"' EXIT
export VEXA_WINEPREFIX="$prefix/wine" WINE_DISPLAY=xvfb
wine_run="$here/../../cmake/wine-run"
"$wine_run" cmd /c exit
# Windows draws the captions itself, as Wine does when no X window manager takes them.
"$wine_run" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null
"$wine_run" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null
"$wine_run" "$build/bin/wizard_screenshots.exe" "Z:$shots"
mkdir -p "$out"
cp "$shots/tovel-author.png" "$out/windows-tovel-author.png"
cp "$shots/tovel-elements.png" "$out/windows-tovel-elements.png"
