#!/bin/sh
# SPDX-License-Identifier: MIT
# Starts tovel in an empty folder beside a window manager, closes its window through the close box
# and expects it to end with status 0 without writing anything: close_tovel.sh PATH_TO_TOVEL
# Run it under an X server of its own (xvfb-run -a).
set -u
tovel=$1
work=$(mktemp -d)
wm=
app=
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null
    [ -n "$wm" ] && kill "$wm" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}
# Polls up to 30 s in steps of 0.1 s until the command succeeds.
await() {
    tries=0
    until "$@"; do
        tries=$((tries + 1))
        [ "$tries" -lt 300 ] || return 1
        sleep 0.1
    done
}
window_up() { wmctrl -l 2>/dev/null | grep -q ' Tovel$'; }
app_ended() { ! kill -0 "$app" 2>/dev/null; }

cd "$work" || fail "no work folder"
openbox >/dev/null 2>&1 &
wm=$!
await wmctrl -m >/dev/null 2>&1 || fail "the window manager did not start"

"$tovel" &
app=$!
await window_up || fail "no window titled Tovel appeared"
wmctrl -c Tovel || fail "wmctrl could not close the window"
await app_ended || fail "tovel did not end after its close box"
wait "$app"
status=$?
app=
[ "$status" -eq 0 ] || fail "tovel ended with status $status"
[ -z "$(ls -A "$work")" ] || fail "tovel left files behind: $(ls -A "$work")"
echo "PASS: the window titled Tovel closed through its close box, status 0, nothing written"
