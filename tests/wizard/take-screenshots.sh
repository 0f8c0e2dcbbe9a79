#!/bin/sh
# SPDX-License-Identifier: MIT
# Pictures of both wizard pages for the README: take-screenshots.sh BUILD_DIR OUTPUT_DIR
set -eu
build=$1
out=$2
mkdir -p "$out"
xvfb-run -a -s "-screen 0 800x600x24" sh -c "
  openbox >/dev/null 2>&1 &
  wm=\$!
  sleep 1
  '$build/tests/wizard/wizard_screenshots' '$out'
  status=\$?
  kill \$wm
  exit \$status
"
