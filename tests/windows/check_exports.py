#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""vexa.dll's export table as a player sees it: the names of vexa.def at its ordinals, undecorated,
and every export returning with a plain ret (the caller removes the arguments: __cdecl).

check_exports.py OBJDUMP DLL DEF
"""
import re
import subprocess
import sys


def expected(def_path):
    exports = {}
    for line in open(def_path, encoding="ascii"):
        m = re.match(r"\s+(\S+)\s+@(\d+)\s*$", line)
        if m:
            exports[int(m.group(2))] = m.group(1)
    return exports


def export_table(objdump, dll):
    """Ordinal -> (name, address), from the Export Address Table and the [Ordinal/Name Pointer] Table."""
    text = subprocess.run([objdump, "-p", dll], check=True, capture_output=True, text=True).stdout
    base = int(re.search(r"^ImageBase\s+([0-9a-fA-F]+)", text, re.M).group(1), 16)
    ordinal_base = int(re.search(r"^Ordinal Base\s+(\d+)", text, re.M).group(1))
    addresses = {}
    for m in re.finditer(r"^\s*\[\s*(\d+)\] \+base\[\s*(\d+)\] ([0-9a-fA-F]+) Export RVA", text, re.M):
        addresses[int(m.group(2))] = base + int(m.group(3), 16)
    names = {}
    section = text[text.index("[Ordinal/Name Pointer] Table"):]
    for m in re.finditer(r"^\s*\[\s*(\d+)\] (\S+)\s*$", section, re.M):
        names[int(m.group(1)) + ordinal_base] = m.group(2)
    return {o: (names.get(o), addresses.get(o)) for o in set(names) | set(addresses)}


def first_return(objdump, dll, address):
    """The first ret instruction met from address on, following unconditional jumps."""
    seen = set()
    while address not in seen:
        seen.add(address)
        text = subprocess.run([objdump, "-d", "--no-show-raw-insn", f"--start-address={address:#x}",
                               f"--stop-address={address + 0x2000:#x}", dll],
                              check=True, capture_output=True, text=True).stdout
        jumped = False
        for line in text.splitlines():
            m = re.match(r"\s*([0-9a-f]+):\s+(\S+)\s*(.*)$", line)
            if not m:
                continue
            op, args = m.group(2), m.group(3)
            if op.startswith("ret"):
                return f"{op} {args}".strip()
            if op == "jmp" and re.match(r"^[0-9a-f]+ ", args):
                address = int(args.split()[0], 16)
                jumped = True
                break
        if not jumped:
            return None
    return None


def main():
    objdump, dll, def_path = sys.argv[1:4]
    want = expected(def_path)
    table = export_table(objdump, dll)
    failures = []
    if sorted(table) != sorted(want):
        failures.append(f"ordinals {sorted(table)} instead of {sorted(want)}")
    for ordinal, name in sorted(want.items()):
        got, address = table.get(ordinal, (None, None))
        if got != name:
            failures.append(f"ordinal {ordinal}: {got!r} instead of {name!r}")
        if address is None:
            failures.append(f"ordinal {ordinal}: no address")
            continue
        ret = first_return(objdump, dll, address)
        if ret != "ret":
            failures.append(f"{name}: returns with {ret!r}, not a plain ret")
    for failure in failures:
        print("FAILED:", failure)
    print(f"{len(want)} exports checked, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
