#!/bin/sh
# SPDX-License-Identifier: MIT
# The README's pictures of vexa-player: its sample activity played headless on OpenCV's sample
# recording of people walking. Usage: take-screenshots.sh BUILD_DIR OUTPUT_DIR
set -eu
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/player/vexa-player" --new-activity "$work/class" >/dev/null
cd "$work/class"
# Frame 40: the title; the walkers start the game at frame 526 and its elements come from 546 on.
./vexa-player.exe --headless --video /usr/share/doc/opencv-doc/examples/data/vtest.avi --step 40 --seed 2 \
    --frames 640 --screenshot "40:$out/player-title.png" --screenshot "630:$out/player-level.png" >/dev/null
