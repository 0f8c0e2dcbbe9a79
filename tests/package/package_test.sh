#!/bin/bash
# SPDX-License-Identifier: MIT
# The Debian packages as a user gets them: built by packaging/build-debs, checked by lintian, then
# installed, used and purged with dpkg in a scratch root (a copy-on-write overlay of this very
# system, in a mount namespace of its own), where whatever the packages leave behind shows up as a
# file in the overlay's upper layer. The system itself is never changed.
# Usage: package_test.sh SOURCE_DIR BUILD_DIR (as root; exit 77 when that is not possible)
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
fail() { echo "FAILED: $*"; exit 1; }

if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null; then
    echo "skipped: installing packages into a scratch root needs root"; exit 77
fi

debs=$build/packages
start=$(date +%s)
"$source_dir/packaging/build-debs" "$debs" 4 >/dev/null
echo "packages built in $(($(date +%s) - start)) s"
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
packages="libvexa1 libvexa-dev vexa-tools python3-vexa"
deb_of() { case $1 in python3-vexa) echo "$debs/${1}_${version}_all.deb" ;; *) echo "$debs/${1}_${version}_${arch}.deb" ;; esac; }

# lintian: no error and no warning that an override does not explain.
lintian --fail-on error,warning --display-level '>=warning' $(for p in $packages; do deb_of "$p"; done) \
    || fail "lintian reports errors or warnings"

# What each package holds: every line must match a file of the package, and every file of the
# package must match a line (so a file in the wrong package shows twice).
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
expected="libvexa1 ./usr/lib/$multiarch/libvexa\\.so\\.1
libvexa1 ./usr/lib/$multiarch/libvexa\\.so\\.[0-9]+\\.[0-9]+\\.[0-9]+
libvexa1 ./usr/lib/$multiarch/libvexa_bitmap\\.so\\.1
libvexa1 ./usr/lib/$multiarch/libvexa_bitmap\\.so\\.[0-9]+\\.[0-9]+\\.[0-9]+
libvexa-dev ./usr/include/vexa/vexa\\.h
libvexa-dev ./usr/include/vexa/vexa_bitmap\\.h
libvexa-dev ./usr/lib/$multiarch/libvexa\\.so
libvexa-dev ./usr/lib/$multiarch/libvexa_bitmap\\.so
libvexa-dev ./usr/lib/$multiarch/pkgconfig/vexa\\.pc
libvexa-dev ./usr/lib/$multiarch/cmake/vexa/vexaConfig\\.cmake
libvexa-dev ./usr/lib/$multiarch/cmake/vexa/vexaConfigVersion\\.cmake
libvexa-dev ./usr/lib/$multiarch/cmake/vexa/vexaTargets\\.cmake
libvexa-dev ./usr/lib/$multiarch/cmake/vexa/vexaTargets-none\\.cmake
vexa-tools ./usr/bin/tovel
vexa-tools ./usr/bin/vexa-demo
vexa-tools ./usr/bin/vexa-player
vexa-tools ./usr/share/man/man1/tovel\\.1\\.gz
vexa-tools ./usr/share/man/man1/vexa-demo\\.1\\.gz
vexa-tools ./usr/share/man/man1/vexa-player\\.1\\.gz
python3-vexa ./usr/lib/python3/dist-packages/vexa/__init__\\.py
python3-vexa ./usr/lib/python3/dist-packages/vexa/_library\\.py
python3-vexa ./usr/share/doc/python3-vexa/examples/follow_colour\\.py
libvexa1 ./usr/share/doc/libvexa1/copyright
libvexa1 ./usr/share/doc/libvexa1/changelog\\.Debian\\.gz
libvexa1 ./usr/share/doc/libvexa1/changelog\\.gz
libvexa1 ./usr/share/lintian/overrides/libvexa1
libvexa-dev ./usr/share/doc/libvexa-dev/copyright
libvexa-dev ./usr/share/doc/libvexa-dev/examples/minimal_player\\.c
libvexa-dev ./usr/share/doc/libvexa-dev/html/index\\.html
libvexa-dev ./usr/share/doc/libvexa-dev/html/.*
libvexa-dev ./usr/share/doc/libvexa-dev/changelog\\.Debian\\.gz
libvexa-dev ./usr/share/doc/libvexa-dev/changelog\\.gz
libvexa-dev ./usr/share/lintian/overrides/libvexa-dev
vexa-tools ./usr/share/doc/vexa-tools/copyright
vexa-tools ./usr/share/doc/vexa-tools/changelog\\.Debian\\.gz
vexa-tools ./usr/share/doc/vexa-tools/changelog\\.gz
vexa-tools ./usr/share/lintian/overrides/vexa-tools
python3-vexa ./usr/share/doc/python3-vexa/copyright
python3-vexa ./usr/share/doc/python3-vexa/changelog\\.Debian\\.gz
python3-vexa ./usr/share/doc/python3-vexa/changelog\\.gz
python3-vexa ./usr/share/lintian/overrides/python3-vexa"
for p in $packages; do
    files=$(dpkg-deb --fsys-tarfile "$(deb_of "$p")" | tar -t | grep -v '/$')
    patterns=$(echo "$expected" | awk -v p="$p" '$1 == p {print "^" $2 "$"}')
    while read -r pattern; do
        echo "$files" | grep -E "$pattern" >/dev/null || fail "$p lacks ${pattern}"
    done <<<"$patterns"
    unexpected=$(echo "$files" | grep -vE -f <(echo "$patterns") || true)
    [ -z "$unexpected" ] || fail "$p holds files it should not: $unexpected"
done
# The scratch root: this system as the lower layer, every change in the upper one.
scratch=$(mktemp -d "$build/package-root.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/upper" "$scratch/work" "$scratch/root"
inner=$(cat <<'INNER'
set -euo pipefail
fail() { echo "FAILED: $*"; exit 1; }
source_dir=$1; shift
dpkg -i "$@" >/dev/null || fail "dpkg -i"
for p in libvexa1 libvexa-dev vexa-tools python3-vexa; do
    [ "$(dpkg-query -W -f '${Status}' "$p")" = "install ok installed" ] || fail "$p is not installed"
done
ls /usr/lib/python3/dist-packages/vexa/__pycache__/__init__.*.pyc >/dev/null 2>&1 \
    || fail "dh_python3's hook compiled no byte code"
ldconfig -p | grep 'libvexa\.so\.1 ' >/dev/null || fail "the loader's cache lacks libvexa.so.1"

work=$(mktemp -d /var/tmp/vexa-package.XXXXXX)
cd "$work"
vexa-demo --out demo --frames 5 --keep-scene >/dev/null 2>&1 || fail "vexa-demo does not run"
printf '<?xml version="1.0"?>\n<opencv_storage>\n<source>"demo/scene/%%04d.png"</source>\n<width>320</width>\n<height>240</height>\n</opencv_storage>\n' \
    >WDM_camera_flipV.xml
# shellcheck disable=SC2046
cc -std=c99 -pedantic -Wall -Wextra -Werror $(pkg-config --cflags vexa) "$source_dir/tests/install/player.c" \
    -o c_player $(pkg-config --libs vexa) || fail "the C player does not build with pkg-config"
./c_player || fail "the C player"
cmake -S "$source_dir/tests/install/cxx" -B cxx -DCMAKE_BUILD_TYPE=Release >/dev/null || fail "find_package(vexa)"
cmake --build cxx >/dev/null || fail "the CMake player does not build"
./cxx/cxx_player || fail "the CMake player"
library=$(realpath /usr/lib/*/libvexa.so.1)
for program in c_player cxx/cxx_player /usr/bin/vexa-demo; do
    loaded=$(ldd "$program" | awk '$1 == "libvexa.so.1" {print $3}')
    [ -n "$loaded" ] && [ "$(realpath "$loaded")" = "$library" ] || fail "$program does not load the packaged libvexa.so.1"
done
env -u VEXA_LIBRARY -u PYTHONPATH /usr/bin/python3 - <<'PY' || fail "import vexa"
import vexa
assert vexa.library_path() == "libvexa.so.1", vexa.library_path()
assert vexa.__file__.startswith("/usr/lib/python3/dist-packages/vexa/"), vexa.__file__
with vexa.Tracker() as tracker:
    tracker.open_video("demo/scene/%04d.png", width=320, height=240)
    assert tracker.capture(320, 240)
    assert tracker.picture().shape == (240, 320, 3)
print("python: the packaged module drives the packaged library")
PY
vexa-player --new-activity activity >/dev/null || fail "vexa-player cannot make an activity folder"
(cd activity && ./vexa-player.exe --headless --video "$work/demo/scene/%04d.png" --frames 5 --step 40 >/dev/null 2>&1) \
    || fail "vexa-player does not play its sample activity"
missing=$(ldd /usr/bin/tovel | grep 'not found' || true)
[ -z "$missing" ] || fail "tovel misses $missing"
cd /
rm -rf "$work"
dpkg --purge libvexa1 libvexa-dev vexa-tools python3-vexa >/dev/null || fail "dpkg --purge"
for p in libvexa1 libvexa-dev vexa-tools python3-vexa; do
    status=$(dpkg-query -W -f '${Status}' "$p" 2>/dev/null || true)
    [ -z "$status" ] || [ "$status" = "unknown ok not-installed" ] || fail "$p is left as: $status"
done
echo "installed, used and purged"
INNER
)
debs_list=()
for p in $packages; do debs_list+=("$(deb_of "$p")"); done
unshare --mount --propagation private bash -c '
    set -e
    scratch=$1; shift
    mount -t overlay overlay -o "lowerdir=/,upperdir=$scratch/upper,workdir=$scratch/work" "$scratch/root"
    for dir in /proc /dev /dev/pts /dev/shm; do mount --bind "$dir" "$scratch/root$dir"; done
    exec chroot "$scratch/root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 bash -c "$@"
' unshare "$scratch" "$inner" inner "$source_dir" "${debs_list[@]}" || fail "in the scratch root"

# After the purge: no file of the packages anywhere. dpkg's own records and log, the loader's cache
# and man-db's index (its trigger builds it when a package brings manual pages) may change; nothing
# else may be left, and no folder that the system did not have.
system_state='^\./(var/lib/dpkg/|var/log/dpkg\.log$|etc/ld\.so\.cache$|var/cache/ldconfig/aux-cache$|var/cache/man/)'
left=$(cd "$scratch/upper" && find . ! -type d | grep -vE "$system_state" || true)
[ -z "$left" ] || fail "left behind after the purge: $left"
new_dirs=$(cd "$scratch/upper" && find . -mindepth 1 -type d | grep -vE "$system_state" |
    while read -r dir; do [ -d "/$dir" ] || echo "$dir"; done)
[ -z "$new_dirs" ] || fail "folders left behind after the purge: $new_dirs"
echo "packages: built, lintian clean, installed, used and purged with nothing left ($(($(date +%s) - start)) s)"
