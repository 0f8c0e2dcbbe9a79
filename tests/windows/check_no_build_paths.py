#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""No file in the zip names a folder of the machine that built it: the checkout, the build folder,
the library cache. Searched as bytes, in 8-bit and in UTF-16 (resources, wide strings).

check_no_build_paths.py ZIP PATH...
"""
import sys
import zipfile

# Known and not yet mended: wxWidgets compiles its install folder (wxINSTALL_PREFIX, from the
# setup.h its configure writes) into tovel.exe; only that folder of the cache is let through there.
KNOWN = [("tovel.exe", b"/lib/x86_64-wxwidgets")]


def known(name, data, end):
    return any(name.endswith(file) and data.startswith(form, end)
               for file, rest in KNOWN for form in (rest, rest.decode().encode("utf-16-le")))


def main():
    zip_path, paths = sys.argv[1], [p.rstrip("/") for p in sys.argv[2:] if p]
    needles = []
    for path in paths:
        for form in (path, path.replace("/", "\\")):
            needles += [form.encode(), form.encode("utf-16-le")]
    failures = 0
    with zipfile.ZipFile(zip_path) as archive:
        names = archive.namelist()
        for name in names:
            data = archive.read(name)
            for needle in needles:
                at = data.find(needle)
                while at >= 0 and known(name, data, at + len(needle)):
                    print(f"KNOWN: {name} holds wxWidgets' install folder at byte {at}")
                    at = data.find(needle, at + 1)
                if at >= 0:
                    failures += 1
                    shown = data[max(0, at - 20):at + len(needle) + 40]
                    print(f"FAILED: {name} holds {needle!r} at byte {at}: {shown!r}")
                    break
    print(f"{len(names)} files searched for {len(paths)} paths, {failures} holding one")
    return 1 if failures or not names else 0


if __name__ == "__main__":
    sys.exit(main())
