#!/bin/sh
# SPDX-License-Identifier: MIT
# `pip install ./python` with no index to reach, in a virtual environment that sees Debian's packages.
# Usage: pip_offline_test.sh PYTHON PACKAGE_FOLDER
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$2" "$work/python"
"$1" -m venv --system-site-packages "$work/venv"
PIP_NO_INDEX=1 PIP_NO_CACHE_DIR=1 PIP_DISABLE_PIP_VERSION_CHECK=1 "$work/venv/bin/pip" install -q "$work/python"
cd "$work"
env -u PYTHONPATH "$work/venv/bin/python" -c '
import os, sys, vexa
from importlib.metadata import version
assert vexa.__file__.startswith(sys.prefix), vexa.__file__
assert version("vexa") == vexa.__version__, (version("vexa"), vexa.__version__)
tracker = vexa.Tracker()
assert tracker.position(0) == (False, 0, 0)
print("pip: installed", vexa.__file__)'
