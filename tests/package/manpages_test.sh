#!/bin/bash
# SPDX-License-Identifier: MIT
# The manual pages against the programs they describe: every option a program's --help lists has
# its entry in the page and the page lists no option the program does not take; each page names the
# project's version and formats without a warning from groff.
# Usage: manpages_test.sh MAN_DIR VERSION PROGRAM=PATH... (PATH empty: the program takes no options)
set -uo pipefail
man_dir=$1
version=$2
shift 2
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

for entry in "$@"; do
    program=${entry%%=*}
    path=${entry#*=}
    page=$man_dir/$program.1
    [ -r "$page" ] || { fail "$program has no manual page"; continue; }
    header=$(grep -m1 '^\.TH ' "$page")
    [[ "$header" == *"\"vexa $version\""* ]] || fail "$program.1 names another version: $header"
    warnings=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$page" 2>&1)
    [ -z "$warnings" ] || fail "$program.1 formats with warnings: $warnings"
    # Options as the page sets them: in the tags of its entries, written \-\-name.
    documented=$(grep -A1 '^\.TP' "$page" | grep -v '^\.TP' | sed 's/\\-/-/g' |
        grep -oE '(^|[ ,])--?[a-z][a-z-]*' | sed 's/^[ ,]//' | sort -u)
    if [ -z "$path" ]; then
        [ -z "$documented" ] || fail "$program.1 lists options the program does not take: $documented"
        continue
    fi
    help=$("$path" --help) || { fail "$program --help"; continue; }
    offered=$(echo "$help" | grep -oE '(^|[ ,])--?[a-z][a-z-]*' | sed 's/^[ ,]//' | sort -u)
    missing=$(comm -23 <(echo "$offered") <(echo "$documented"))
    [ -z "$missing" ] || fail "$program.1 lacks $(echo $missing)"
    # A page may name aliases that --help leaves out, as long as the program takes them: after
    # --help an option is either a flag (help shown) or lacks its value, never unknown.
    for option in $(comm -13 <(echo "$offered") <(echo "$documented")); do
        answer=$("$path" --help "$option" 2>&1)
        if [[ "$answer" == *"unknown option"* ]]; then
            fail "$program.1 documents $option, which $program does not take"
        fi
    done
done
[ "$failures" -eq 0 ] && echo "manual pages: $# pages match their programs"
exit $((failures > 0))
