#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""No file in the zip names a folder of the machine that built it: the checkout, the build folder,
the library cache. Searched as bytes, in 8-bit and in UTF-16 (resources, wide strings).

check_no_build_paths.py ZIP PATH...
"""
import sys
import zipfile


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
                if at >= 0:
                    failures += 1
                    shown = data[max(0, at - 20):at + len(needle) + 40]
                    print(f"FAILED: {name} holds {needle!r} at byte {at}: {shown!r}")
                    break
    print(f"{len(names)} files searched for {len(paths)} paths, {failures} holding one")
    return 1 if failures or not names else 0


if __name__ == "__main__":
    sys.exit(main())
