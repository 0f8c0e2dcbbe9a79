#!/bin/bash
# SPDX-License-Identifier: MIT
# Installs the build into a staging prefix, moves the staged copy elsewhere, and builds and runs
# players against that copy only: C with pkg-config, C++ with find_package, Python, the demo.
# Usage: install_test.sh BUILD_DIR PYTHON VERSION (the build's, from vexa.h)
set -euo pipefail
build=$(cd "$1" && pwd)
python=$2
version=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

cmake --install "$build" --prefix "$work/staged" --strip >/dev/null
# Moved after installing: whatever still points at the staging prefix or the build tree breaks.
mv "$work/staged" "$work/kit"
kit=$work/kit
library=$(find "$kit" -name libvexa.so.1)
libdir=$(dirname "$library")
[ -n "$library" ] || fail "no libvexa.so.1 installed"
for file in "libvexa.so.$version" libvexa.so libvexa_bitmap.so.1 "libvexa_bitmap.so.$version"; do
    [ -e "$libdir/$file" ] || fail "$file is not beside libvexa.so.1"
done
objdump -p "$library" | grep 'SONAME *libvexa.so.1$' >/dev/null || fail "libvexa.so.1 lacks its SONAME"
objdump -p "$library" | grep 'RUNPATH *\$ORIGIN$' >/dev/null || fail "libvexa.so.1's run path is not \$ORIGIN"
exported=$(nm -D --defined-only "$library" | awk '$2 == "T" {print $3}' | sort)
[ "$exported" = "$(grep -v '^#' "$here/../tracker/exports.txt" | sort)" ] || fail "the exports differ from the 28"
if grep -rlF "$build" "$kit"; then fail "installed files name the build tree"; fi

# The header folder alone is enough for C99 and for C++.
include=$kit/include/vexa
echo '#include "vexa.h"' | cc -std=c99 -pedantic -Wall -Werror -fsyntax-only -I"$include" -x c - \
    || fail "vexa.h does not compile alone as C99"
echo '#include "vexa.h"' | c++ -std=c++11 -pedantic -Wall -Werror -fsyntax-only -I"$include" -x c++ - \
    || fail "vexa.h does not compile alone as C++"

# A recording for the players: the installed demo renders its scene, which also shows that the
# moved demo finds its libraries.
mkdir "$work/run"
cd "$work/run"
"$kit/bin/vexa-demo" --out demo --frames 5 --keep-scene >"$work/demo.log" 2>&1 || fail "the installed vexa-demo does not run"
printf '<?xml version="1.0"?>\n<opencv_storage>\n<source>"demo/scene/%%04d.png"</source>\n<width>320</width>\n<height>240</height>\n</opencv_storage>\n' \
    >WDM_camera_flipV.xml

export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --modversion vexa)" = "$version" ] || fail "pkg-config does not find vexa $version"
# shellcheck disable=SC2046
cc -std=c99 -pedantic -Wall -Wextra -Werror $(pkg-config --cflags vexa) "$here/player.c" -o "$work/c_player" \
    $(pkg-config --libs vexa) -Wl,-rpath,"$(pkg-config --variable=libdir vexa)"
cmake -S "$here/cxx" -B "$work/cxx" -DCMAKE_PREFIX_PATH="$kit" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/cxx" >/dev/null
"$work/c_player"
"$work/cxx/cxx_player"

# The installed C example plays the scene as the demo plays it with one slot and the same limits:
# the same found flags and corners, and the same moving pixels as the demo's grid cells add up to.
example=$(find "$kit" -path '*/examples/minimal_player.c')
[ -n "$example" ] || fail "examples/minimal_player.c is not installed with the documentation"
# shellcheck disable=SC2046
cc -std=c99 -pedantic -Wall -Wextra -Werror $(pkg-config --cflags vexa) "$example" -o "$work/minimal_player" \
    $(pkg-config --libs vexa) -Wl,-rpath,"$(pkg-config --variable=libdir vexa)"
point=$(sed -n 's/^vexa-demo: slot 0 at \([0-9]*\),\([0-9]*\) .*/\1,\2/p' "$work/demo.log")
[ -n "$point" ] || fail "the demo did not say where it calibrated slot 0"
"$kit/bin/vexa-demo" --out one-slot --calibrate "0:$point" --blob 16:321 --move-threshold 100 \
    demo/scene/%04d.png >/dev/null 2>&1 || fail "the installed vexa-demo does not play its scene with one slot"
"$work/minimal_player" "${point%,*}" "${point#*,}" last.ppm >minimal.csv || fail "minimal_player failed"
"$python" - minimal.csv one-slot/tracking.csv last.ppm <<'PY' || fail "minimal_player differs from the demo"
import csv, re, sys
lines = open(sys.argv[1]).read().split("\n")
# The library's own line when the example releases back-end 1 ends the output.
assert lines[-2:] == ["stop capture video", ""], lines[-2:]
mine = [[int(v) for v in line.split(",")] for line in lines[:-2]]
demo = list(csv.DictReader(open(sys.argv[2])))
assert len(mine) == len(demo) == 5, (len(mine), len(demo))
for row, theirs in zip(mine, demo):
    moving = sum(int(v) for k, v in theirs.items() if k.startswith("motion_"))
    expected = [int(theirs["frame"]), int(theirs["slot0_found"]), int(theirs["slot0_x"]), int(theirs["slot0_y"]), moving]
    assert row == expected, (row, expected)
assert all(row[1] == 1 for row in mine), "the ball is in every frame"
# The saved last frame: 320 x 240, with tracking's red box through the reported corner.
data = open(sys.argv[3], "rb").read()
header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
assert header and header.groups() == (b"320", b"240"), data[:20]
pixels = data[header.end():]
x, y = mine[-1][2], mine[-1][3]
assert pixels[3 * (320 * y + x):3 * (320 * y + x) + 3] == bytes([255, 0, 0]), "no red at the reported corner"
print("minimal_player: %d frames as the demo plays them, corner %d,%d red in the saved frame" % (len(mine), x, y))
PY

# The installed player makes an activity folder and plays it on the demo's recording; it loads the
# library when it opens the camera, through its run path, so ldd does not list it.
if [ -x "$kit/bin/vexa-player" ]; then
    if ldd "$kit/bin/vexa-player" | grep 'not found' >/dev/null; then fail "vexa-player misses a library"; fi
    objdump -p "$kit/bin/vexa-player" | grep 'RUNPATH *\$ORIGIN/\.\./lib$' >/dev/null \
        || fail "vexa-player's run path does not lead to the installed library"
    "$kit/bin/vexa-player" --new-activity "$work/activity" >/dev/null || fail "the installed vexa-player cannot make a folder"
    (cd "$work/activity" && ./vexa-player.exe --headless --video "$work/run/demo/scene/%04d.png" --frames 5 \
        --step 40 >/dev/null 2>&1) || fail "the installed vexa-player does not play its sample activity"
fi

for program in "$work/c_player" "$work/cxx/cxx_player" "$kit/bin/vexa-demo"; do
    loaded=$(ldd "$program")
    if echo "$loaded" | grep 'not found' >/dev/null; then fail "$program misses a library"; fi
    for name in libvexa.so.1 libvexa_bitmap.so.1; do
        path=$(echo "$loaded" | awk -v name="$name" '$1 == name {print $3}')
        [ -n "$path" ] && [ "$(realpath "$path")" = "$(realpath "$libdir/$name")" ] \
            || fail "$program does not load the installed $name"
    done
done
if [ -x "$kit/bin/tovel" ] && ldd "$kit/bin/tovel" | grep 'not found' >/dev/null; then fail "tovel misses a library"; fi

# The Python package finds the library installed with it.
package=$(dirname "$(find "$kit" -path '*/vexa/__init__.py')")
env -u VEXA_LIBRARY PYTHONPATH="$(dirname "$package")" "$python" - "$libdir" <<'PY'
import os, sys
import vexa
assert os.path.realpath(vexa.library_path()) == os.path.realpath(os.path.join(sys.argv[1], "libvexa.so.1")), vexa.library_path()
with vexa.Tracker() as tracker:
    tracker.open_video("demo/scene/%04d.png", width=320, height=240)
    assert tracker.capture(320, 240)
    assert tracker.picture().shape == (240, 320, 3)
print("python: the installed package drives the installed library")
PY
