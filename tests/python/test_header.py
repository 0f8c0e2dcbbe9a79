# SPDX-License-Identifier: MIT
"""The package against the public headers: every prototype typed alike, -1 results raised, one version."""

import ctypes
import pathlib
import re
import shutil
import subprocess
import tomllib
from ctypes import POINTER, c_char_p, c_int, c_ubyte, c_void_p

import pytest

import vexa
from vexa import _library

SOURCE = pathlib.Path(__file__).resolve().parents[2]
HEADER = SOURCE / "tracker/include/vexa.h"
BITMAP_HEADER = SOURCE / "platform/bitmap/include/vexa_bitmap.h"

# The C types the headers use in prototypes, as ctypes spells them.
C_TYPES = {
    "void": None,
    "int": c_int,
    "BOOL": c_int,
    "int*": POINTER(c_int),
    "const char*": c_char_p,
    "void*": c_void_p,
    "VexaHandle": c_void_p,
    "HBITMAP": c_void_p,
    "HGDIOBJ": c_void_p,
    "IplImage*": POINTER(_library.IplImage),
    "unsigned char**": POINTER(POINTER(c_ubyte)),
}

PROTOTYPE = re.compile(r"/\*(?P<comment>(?:(?!\*/).)*)\*/\s*(?P<api>VEXA_API|VEXA_BITMAP_API)\s+"
                       r"(?P<result>[\w\s*]+?)\s*(?P<call>\bVEXA_CALL\s+)?\b(?P<name>\w+)\s*"
                       r"\((?P<arguments>[^)]*)\)\s*;", re.S)
# typedef int(VEXA_CALL* VexaCaptureFrame_fn)(VexaHandle, int, int);
POINTER_TYPE = re.compile(r"typedef\s+(?P<result>[\w\s*]+?)\s*\(\s*VEXA_CALL\s*\*\s*(?P<name>\w+)_fn\s*\)\s*"
                          r"\((?P<arguments>[^)]*)\)\s*;")


def c_type(declaration):
    """The ctypes type of a result or parameter declaration, its parameter name dropped."""
    text = re.sub(r"\s*\*\s*", "* ", " ".join(declaration.split())).strip().replace("* *", "**")
    words = text.split(" ")
    if len(words) > 1 and re.fullmatch(r"\w+", words[-1]) and words[-1] not in ("int", "char", "void"):
        words = words[:-1]
    spelled = " ".join(words).replace("* ", "*").replace(" *", "*")
    assert spelled in C_TYPES, f"no ctypes type known for the C type {spelled!r} ({declaration!r})"
    return C_TYPES[spelled]


def prototypes(path):
    """name: (doc comment, result declaration, argument declarations) of every exported prototype of a header."""
    found = {}
    for match in PROTOTYPE.finditer(path.read_text()):
        arguments = match["arguments"].strip()
        declarations = [] if arguments == "void" else arguments.split(",")
        found[match["name"]] = (" ".join(match["comment"].split()), match["result"], declarations)
    return found


def signature(prototype):
    """The (result type, argument types) of a prototype, as the package's tables hold them."""
    _, result, arguments = prototype
    return c_type(result), [c_type(argument) for argument in arguments]


def type_name(ctype):
    return "void" if ctype is None else ctype.__name__


def spelled(signature):
    result, arguments = signature
    return f"{type_name(result)}({', '.join(type_name(argument) for argument in arguments)})"


EXPORTED = prototypes(HEADER)


def test_every_export_has_the_calling_convention_and_a_pointer_type_of_its_signature():
    calls = {match["name"] for match in PROTOTYPE.finditer(HEADER.read_text()) if match["call"]}
    assert sorted(calls) == sorted(EXPORTED)
    types = {match["name"]: (None, match["result"], [] if match["arguments"].strip() == "void"
                             else match["arguments"].split(","))
             for match in POINTER_TYPE.finditer(HEADER.read_text())}
    assert sorted(types) == sorted(EXPORTED)
    for name in EXPORTED:
        assert spelled(signature(types[name])) == spelled(signature(EXPORTED[name])), name


def test_the_new_calls_follow_the_28_in_the_export_list():
    listed = (SOURCE / "tests/tracker/exports.txt").read_text().split()
    assert listed[27] == "VexaFreeWebcam"
    assert set(listed[28:]) == {"VexaGetColorRectangle", "VexaCalibrateColor", "VexaSetTrackingMarks",
                                "VexaOpenVideo", "VexaGetPixels"}


def test_the_header_is_read_whole():
    # Every export the version script lets out has a prototype this parser understood.
    listed = [line for line in (SOURCE / "tests/tracker/exports.txt").read_text().split() if not line.startswith("#")]
    assert sorted(EXPORTED) == sorted(listed)
    assert len(re.findall(r"^VEXA_API\s", HEADER.read_text(), re.M)) == len(EXPORTED)


@pytest.mark.parametrize("name", sorted(EXPORTED))
def test_each_export_is_typed_as_its_prototype(name):
    assert name in _library.EXPORTS, f"{name} is declared in vexa.h but missing from the package's table"
    assert spelled(_library.EXPORTS[name]) == spelled(signature(EXPORTED[name]))


def test_the_table_declares_nothing_the_header_lacks():
    assert sorted(set(_library.EXPORTS) - set(EXPORTED)) == []


@pytest.mark.parametrize("name", sorted(_library.BITMAP_CALLS))
def test_each_bitmap_call_is_typed_as_its_prototype(name):
    assert spelled(_library.BITMAP_CALLS[name]) == spelled(signature(prototypes(BITMAP_HEADER)[name]))


def test_the_calls_whose_minus_one_is_a_failure_raise_it():
    # An int export whose comment names a result of -1 fails with it; no other export returns -1.
    failing = {name for name, (comment, result, _) in EXPORTED.items() if c_type(result) is c_int and "-1" in comment}
    assert sorted(_library.FAILING_WITH_MINUS_ONE) == sorted(failing)
    library = vexa.load()
    for name in EXPORTED:
        expected = _library._check_result if name in failing else None
        assert getattr(library, name).errcheck is expected, name


def failing_calls(tmp_path):
    value = ctypes.c_int(0)
    out = ctypes.byref(value)
    return {
        "VexaInitializeWebcam": lambda library, tracker: library.VexaInitializeWebcam(tracker, 7, 0, 0),
        "VexaGetColorPosition": lambda library, tracker: library.VexaGetColorPosition(tracker, 4, out, out),
        "VexaCalculateColorBackground": lambda library, tracker: library.VexaCalculateColorBackground(
            tracker, b"missing.xml", 4, 100, 100, 1, 1, 0, 0),
        "VexaCreateHistogram": lambda library, tracker: library.VexaCreateHistogram(None, 0, 0, 0),
        "VexaCalculateMovement": lambda library, tracker: library.VexaCalculateMovement(tracker),
        "VexaSetMoveThreshold": lambda library, tracker: library.VexaSetMoveThreshold(None, 30),
        "VexaSaveParameters": lambda library, tracker: library.VexaSaveParameters(
            tracker, bytes(tmp_path / "missing.txt"), 0, 1, 2, 3, 4, 5, 6),
        "VexaGetParameters": lambda library, tracker: library.VexaGetParameters(
            tracker, bytes(tmp_path / "missing.txt"), 0, *[out] * 6),
        "VexaGetColorRectangle": lambda library, tracker: library.VexaGetColorRectangle(tracker, 4, *[out] * 4),
        "VexaCalibrateColor": lambda library, tracker: library.VexaCalibrateColor(
            tracker, bytes(tmp_path / "slot.xml"), 0, 0, 0),
        "VexaSetTrackingMarks": lambda library, tracker: library.VexaSetTrackingMarks(None, 1),
        "VexaOpenVideo": lambda library, tracker: library.VexaOpenVideo(tracker, b"", 0, 0, 0),
        "VexaGetPixels": lambda library, tracker: library.VexaGetPixels(tracker, 0, 0, None, out, out, out, out),
    }


@pytest.mark.parametrize("name", sorted(_library.FAILING_WITH_MINUS_ONE))
def test_a_raw_call_that_fails_raises_the_package_error(tracker, tmp_path, name):
    call = failing_calls(tmp_path)[name]
    with pytest.raises(vexa.VexaError, match=rf"^{name} failed \(result -1\)$"):
        call(tracker.library, tracker.handle)


def header_version():
    text = HEADER.read_text()
    parts = [re.search(rf"^#define VEXA_VERSION_{part} (\d+)$", text, re.M) for part in ("MAJOR", "MINOR", "PATCH")]
    assert all(parts), "vexa.h lacks VEXA_VERSION_MAJOR, _MINOR or _PATCH"
    return ".".join(part[1] for part in parts)


def test_the_package_and_the_changelog_carry_the_header_version():
    version = header_version()
    assert vexa.__version__ == version
    latest = (SOURCE / "debian/changelog").read_text().splitlines()[0]
    assert re.match(r"^vexa \((?P<upstream>[^-)]+)-\d+\) ", latest)["upstream"] == version, latest
    # The wheel's version is read from vexa.__version__, never written in pyproject.toml.
    with open(SOURCE / "python/pyproject.toml", "rb") as file:
        pyproject = tomllib.load(file)
    assert "version" not in pyproject["project"] and "version" in pyproject["project"]["dynamic"]
    assert pyproject["tool"]["setuptools"]["dynamic"]["version"] == {"attr": "vexa.__version__"}


@pytest.mark.skipif(shutil.which("cc") is None, reason="no C compiler to expand the header's macros")
def test_the_header_spells_its_version_from_the_numbers():
    expanded = subprocess.run(["cc", "-E", "-P", "-I", str(HEADER.parent), "-"], check=True, capture_output=True,
                              text=True, input='#include "vexa.h"\nVEXA_VERSION VEXA_VERSION_NUMBER\n').stdout
    major, minor, patch = header_version().split(".")
    assert expanded.strip().splitlines()[-1].replace(" ", "") == \
        f'"{major}.{minor}.{patch}"({major}*10000+{minor}*100+{patch})'
