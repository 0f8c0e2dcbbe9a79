# SPDX-License-Identifier: MIT
"""The library's exports (the 28 of the design and the calls for new players) and the bitmap calls, each with its argument and result types.

A function called through ctypes without ``restype`` returns a C int: a pointer result is cut to
32 bits and crashes the next call that uses it, and a wrong argument count corrupts the stack
silently. Every function below is typed before it is used; the package's tests compare this table
with the prototypes of vexa.h.
"""

import ctypes
import os
import sys
from ctypes import POINTER, Structure, c_char, c_char_p, c_int, c_int32, c_ubyte, c_uint16, c_uint32, c_void_p

__all__ = ["IplImage", "BITMAP", "BITMAPINFOHEADER", "DIBSECTION", "EXPORTS", "FAILING_WITH_MINUS_ONE",
           "BITMAP_CALLS", "VexaError", "load", "library_path"]


class VexaError(RuntimeError):
    """A call the library refused."""


class IplImage(Structure):
    """OpenCV's image header, as ``VexaGetPicture`` hands it out (origin 0: the first row is the top)."""

    _fields_ = [
        ("nSize", c_int),
        ("ID", c_int),
        ("nChannels", c_int),
        ("alphaChannel", c_int),
        ("depth", c_int),
        ("colorModel", c_char * 4),
        ("channelSeq", c_char * 4),
        ("dataOrder", c_int),
        ("origin", c_int),
        ("align", c_int),
        ("width", c_int),
        ("height", c_int),
        ("roi", c_void_p),
        ("maskROI", c_void_p),
        ("imageId", c_void_p),
        ("tileInfo", c_void_p),
        ("imageSize", c_int),
        ("imageData", c_void_p),  # not c_char_p, which would copy up to the first zero byte
        ("widthStep", c_int),
        ("BorderMode", c_int * 4),
        ("BorderConst", c_int * 4),
        ("imageDataOrigin", c_void_p),
    ]


class BITMAPINFOHEADER(Structure):
    _fields_ = [
        ("biSize", c_uint32),
        ("biWidth", c_int32),
        ("biHeight", c_int32),
        ("biPlanes", c_uint16),
        ("biBitCount", c_uint16),
        ("biCompression", c_uint32),
        ("biSizeImage", c_uint32),
        ("biXPelsPerMeter", c_int32),
        ("biYPelsPerMeter", c_int32),
        ("biClrUsed", c_uint32),
        ("biClrImportant", c_uint32),
    ]


class BITMAP(Structure):
    _fields_ = [
        ("bmType", c_int32),
        ("bmWidth", c_int32),
        ("bmHeight", c_int32),
        ("bmWidthBytes", c_int32),
        ("bmPlanes", c_uint16),
        ("bmBitsPixel", c_uint16),
        ("bmBits", c_void_p),
    ]


class DIBSECTION(Structure):
    _fields_ = [
        ("dsBm", BITMAP),
        ("dsBmih", BITMAPINFOHEADER),
        ("dsBitfields", c_uint32 * 3),
        ("dshSection", c_void_p),
        ("dsOffset", c_uint32),
    ]


_Handle = c_void_p
_Image = POINTER(IplImage)
_Bitmap = c_void_p
_Int = POINTER(c_int)

# name: (result type, argument types), in the order of the library's export table.
EXPORTS = {
    "VexaCreate": (_Handle, []),
    "VexaDestroy": (None, [_Handle]),
    "VexaInitializeWebcam": (c_int, [_Handle, c_int, c_int, c_int]),
    "VexaCaptureFrame": (c_int, [_Handle, c_int, c_int]),
    "VexaGetFrameSize": (None, [_Handle, _Int, _Int]),
    "VexaGetPicture": (_Image, [_Handle, c_int, c_int]),
    "VexaGetWindowsPicture": (_Bitmap, [_Handle, c_int, c_int]),
    "VexaSaveImageToFile": (None, [_Handle, c_char_p, c_int]),
    "VexaManipulateImage": (None, [_Handle, c_int]),
    "VexaConvertBGRToRGB": (None, [_Handle, _Image]),
    "VexaSourceDlgProperties": (None, [_Handle]),
    "VexaFormatDlgProperties": (None, [_Handle]),
    "VexaResetCapture": (None, [_Handle]),
    "VexaGetColorPosition": (c_int, [_Handle, c_int, _Int, _Int]),
    "VexaCalculateColorBackground": (c_int, [_Handle, c_char_p, c_int] + [c_int] * 6),
    "VexaSetNoiseThreshold": (None, [_Handle, c_int]),
    "VexaCreateHistogram": (c_int, [_Handle, c_int, c_int, c_int]),
    "VexaSaveHistFile": (None, [_Handle, c_char_p, c_int]),
    "VexaGetPixelsNoZero": (c_int, [_Handle] + [c_int] * 4),
    "VexaCalculateMovement": (c_int, [_Handle]),
    "VexaSetMoveThreshold": (c_int, [_Handle, c_int]),
    "VexaPaintLines": (None, [_Handle] + [c_int] * 6),
    "VexaWriteNumbers": (None, [_Handle, c_int]),
    "VexaDrawCircle": (None, [_Handle, c_int, c_int]),
    "VexaWritePoints": (None, [_Handle] + [c_int] * 8),
    "VexaSaveParameters": (c_int, [_Handle, c_char_p, c_int] + [c_int] * 6),
    "VexaGetParameters": (c_int, [_Handle, c_char_p, c_int] + [_Int] * 6),
    "VexaFreeWebcam": (None, [_Handle]),
    "VexaGetColorRectangle": (c_int, [_Handle, c_int] + [_Int] * 4),
    "VexaCalibrateColor": (c_int, [_Handle, c_char_p, c_int, c_int, c_int]),
    "VexaSetTrackingMarks": (c_int, [_Handle, c_int]),
    "VexaOpenVideo": (c_int, [_Handle, c_char_p, c_int, c_int, c_int]),
    "VexaGetPixels": (c_int, [_Handle, c_int, c_int, POINTER(POINTER(c_ubyte))] + [_Int] * 4),
}

# The exports whose result -1 means the call failed: a -1 raises VexaError instead of being returned.
FAILING_WITH_MINUS_ONE = frozenset({
    "VexaInitializeWebcam", "VexaGetColorPosition", "VexaCalculateColorBackground", "VexaCreateHistogram",
    "VexaCalculateMovement", "VexaSetMoveThreshold", "VexaSaveParameters", "VexaGetParameters",
    "VexaGetColorRectangle", "VexaCalibrateColor", "VexaSetTrackingMarks", "VexaOpenVideo", "VexaGetPixels",
})


def _check_result(result, function, arguments):
    if result == -1:
        raise VexaError(f"{function.__name__} failed (result -1)")
    return result


# The calls that read and free a bitmap of VexaGetWindowsPicture: libvexa_bitmap, or the GDI on Windows.
BITMAP_CALLS = {
    "GetObject": (c_int, [c_void_p, c_int, c_void_p]),
    "DeleteObject": (c_int, [c_void_p]),
}

_loaded = {}


def library_path():
    """Where the library is looked for: $VEXA_LIBRARY, the copy installed with this package, or the
    name the system's loader searches for."""
    configured = os.environ.get("VEXA_LIBRARY")
    if configured:
        return configured
    try:
        from . import _location
    except ImportError:
        _location = None
    if _location is not None:
        return os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), _location.LIBRARY))
    return "vexa.dll" if sys.platform == "win32" else "libvexa.so.1"


def load(path=None):
    """The library at ``path`` (default: :func:`library_path`) with every export typed; loaded once per path."""
    path = path or library_path()
    if path in _loaded:
        return _loaded[path]
    try:
        library = ctypes.CDLL(path)
    except OSError as error:
        raise OSError(f"cannot load the vexa library {path!r} ({error}); set VEXA_LIBRARY to its path") from None
    for name, (result, arguments) in EXPORTS.items():
        function = getattr(library, name)
        function.restype = result
        function.argtypes = arguments
        if name in FAILING_WITH_MINUS_ONE:
            function.errcheck = _check_result
    if sys.platform == "win32":
        gdi = ctypes.WinDLL("gdi32")
        bitmap_functions = {"GetObject": gdi.GetObjectA, "DeleteObject": gdi.DeleteObject}
    else:
        # libvexa_bitmap is loaded with the library as its dependency; its symbols are found through it.
        bitmap_functions = {name: getattr(library, name) for name in BITMAP_CALLS}
    for name, function in bitmap_functions.items():
        function.restype, function.argtypes = BITMAP_CALLS[name]
        setattr(library, name, function)
    _loaded[path] = library
    return library
