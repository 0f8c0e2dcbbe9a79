# SPDX-License-Identifier: MIT
"""vexa: webcam tracking for games played in front of a camera, from Python.

    import vexa

    with vexa.Tracker() as tracker:
        tracker.open_video("recording.mp4", width=320, height=240)
        tracker.capture()
        tracker.calibrate(0, 265, 95)          # the colour under this working-frame pixel
        while tracker.capture():
            found, x, y = tracker.follow(0)     # also .rectangle and .centre of the followed blob
            frame = tracker.picture()           # numpy array, rows x columns x 3 (blue, green, red)

Coordinates are those of the working frame, counted from its top-left corner. The raw exports,
typed, are in :data:`Tracker.library` (see :mod:`vexa._library`).
"""

import contextlib
import ctypes
import operator
import os
import re
import shutil
import stat
import tempfile
import weakref
from typing import NamedTuple
from xml.etree import ElementTree

import numpy

from ._library import DIBSECTION, VexaError, library_path, load

__version__ = "1.0.0"  # the library's version, VEXA_VERSION in vexa.h; the package's tests hold them equal

__all__ = [
    "Tracker", "Sighting", "Rectangle", "VexaError", "NoColourError", "BadNameError", "load", "library_path",
    "BACKEND_OPENCV", "BACKEND_VIDEO",
    "PICTURE_FRAME", "PICTURE_BACK_PROJECTION", "PICTURE_MOTION", "PICTURE_SCENE_HISTOGRAM",
    "PICTURE_SLOT_HISTOGRAM", "FLIP_VERTICAL", "FLIP_HORIZONTAL", "FLIP_BOTH", "SLOTS", "SAMPLE_SIDE",
    "__version__",
]

# Camera back-ends of Tracker.open.
BACKEND_OPENCV = 0  # any camera through OpenCV
BACKEND_VIDEO = 1   # the video library (Tracker.open_video names its source)

# Picture kinds of Tracker.picture.
PICTURE_FRAME = 0
PICTURE_BACK_PROJECTION = 1
PICTURE_MOTION = 2
PICTURE_SCENE_HISTOGRAM = 3
PICTURE_SLOT_HISTOGRAM = 4

# Modes of Tracker.flip.
FLIP_VERTICAL = 1
FLIP_HORIZONTAL = 16
FLIP_BOTH = 17

SLOTS = 4
# The side of the square the library samples around a calibration point, for messages and callers
# that mark the square: no export tells it, so the package's tests measure it through the library.
SAMPLE_SIDE = 20

# Results of VexaCalibrateColor, and flags of VexaOpenVideo.
_CALIBRATION_COLOURLESS = -2
_CALIBRATION_NOT_WRITTEN = -3
_VIDEO_LOOP = 1
_VIDEO_FLIP_VERTICAL = 2


class NoColourError(VexaError, ValueError):
    """A calibration sample in which the library marked no hue as part of the colour."""


class BadNameError(VexaError, ValueError, TypeError):
    """A file name the library cannot be given: not a str, bytes or path, not encodable as a file
    name of this system, or holding a NUL character."""


class Rectangle(NamedTuple):
    """A blob's bounding rectangle in working-frame pixels: top-left corner, width and height."""

    x: int
    y: int
    width: int
    height: int


class Sighting(tuple):
    """What Tracker.follow saw: ``(found, x, y)``, whether the colour was found in this frame and the
    slot's position (the top-left corner of the picked blob, kept from the last frame that found it),
    with the blob's whole ``rectangle`` and its ``centre`` beside them.

    It compares and unpacks as the three-item tuple, so ``found, x, y = tracker.follow(0)`` works."""

    found = property(operator.itemgetter(0))
    x = property(operator.itemgetter(1))
    y = property(operator.itemgetter(2))

    def __new__(cls, found, x, y, rectangle=Rectangle(0, 0, 0, 0)):
        sighting = super().__new__(cls, (found, x, y))
        sighting.rectangle = Rectangle(*rectangle)
        return sighting

    @property
    def centre(self):
        """The rectangle's centre (x + width // 2, y + height // 2): a point on the object, where a
        sprite that follows it belongs."""
        x, y, width, height = self.rectangle
        return x + width // 2, y + height // 2

    def __repr__(self):
        return f"Sighting(found={self[0]}, x={self[1]}, y={self[2]}, rectangle={tuple(self.rectangle)})"


def _check_slot(slot):
    if not 0 <= slot < SLOTS:
        raise ValueError(f"slot {slot} is not a colour slot (0..{SLOTS - 1})")


def _name(path):
    """``path`` as the bytes the library takes, or BadNameError: the library's calls take NUL-ended
    8-bit names, so a NUL inside would cut the name short without a word."""
    try:
        encoded = os.fsencode(path)
    except (TypeError, UnicodeError, ValueError) as error:
        raise BadNameError(f"{path!r} cannot be a file name here: {error}") from None
    if b"\0" in encoded:
        raise BadNameError(f"{path!r} holds a NUL character, which no file name can")
    return encoded


def _shown(path):
    """A name for messages, whatever its type."""
    try:
        return os.fsdecode(path)
    except (TypeError, UnicodeError, ValueError):
        return repr(path)


def _release(library, handle, folders):
    library.VexaFreeWebcam(handle)
    while folders:
        shutil.rmtree(folders.pop(), ignore_errors=True)


# The trackers of this process that hold back-end 1's one stream, to say so when another cannot open it.
_video_holders = weakref.WeakSet()

_SEQUENCE = re.compile(rb"%(0?)([1-9]?)[du]")


def _source_problem(path):
    """Why back-end 1 could not play ``path`` (bytes), by the library's own rule: a name whose only
    '%' starts %d, %04d or %u, and whose picture 0 or 1 is there, is an image sequence; any other
    name must be a regular file that a decoder opens."""
    match = _SEQUENCE.search(path) if path.count(b"%") == 1 else None
    if match:
        fill = b"0" if match.group(1) else b" "
        width = int(match.group(2) or 0)
        pictures = [path[:match.start()] + str(n).encode().rjust(width, fill) + path[match.end():] for n in (0, 1)]
        if any(os.path.isfile(picture) for picture in pictures):
            return "no picture reader could read the first picture of the image sequence"
    try:
        mode = os.stat(path).st_mode
    except (FileNotFoundError, NotADirectoryError):
        return "no such file, nor a first picture of an image sequence" if match else "no such file"
    except OSError:
        return "it cannot be looked at (a folder on the way may not be searched)"
    if not stat.S_ISREG(mode):
        return "not a regular file"
    if not os.access(path, os.R_OK):
        return "not readable"
    return "no decoder could open it"


def _read_bins(path):
    """The bins of a histogram file, found by their elements as OpenCV's reader finds them, not by line."""
    histogram = ElementTree.parse(path).getroot().find("hist")
    sizes = None if histogram is None else histogram.findtext("sizes")
    data = None if histogram is None else histogram.findtext("data")
    if sizes is None or data is None:
        raise ValueError(f"{path} holds no histogram")
    bins = tuple(int(float(value)) for value in data.split())
    if len(bins) != int(sizes):
        raise ValueError(f"{path} holds {len(bins)} bins for a size of {sizes.strip()}")
    return bins


@contextlib.contextmanager
def _failure(message):
    """Tells a failure the library reported by its result in the caller's terms."""
    try:
        yield
    except VexaError as error:
        raise VexaError(message) from error


class Tracker:
    """One tracker of the library: a camera, a working frame and four colour slots.

    Close it (or leave its ``with`` block) to release the camera: back-end 1 has one stream per
    process, which the next tracker can open only once this one let it go. The library never frees
    a tracker, so its pictures stay valid after closing; a closed tracker may be opened again.
    Calls on one tracker must come from one thread at a time.
    """

    def __init__(self, library=None, histogram_folder=None):
        """``library``: a path to the shared library (default :func:`vexa.library_path`).
        ``histogram_folder``: where the slots' histogram files go (default: a temporary folder,
        removed when the tracker is closed)."""
        self.library = load(library)
        self.handle = self.library.VexaCreate()
        if not self.handle:
            raise MemoryError("the vexa library could not make a tracker")
        self._folder = histogram_folder
        self._temporary = []  # the folder this tracker made, removed when it is closed
        self._histograms = {}
        self._backend = None
        self._finalizer = weakref.finalize(self, _release, self.library, self.handle, self._temporary)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        """Releases the camera and removes the temporary histogram folder."""
        _release(self.library, self.handle, self._temporary)
        _video_holders.discard(self)

    def _histogram_folder(self):
        if self._folder is not None:
            return self._folder
        if not self._temporary:
            self._temporary.append(tempfile.mkdtemp(prefix="vexa-"))
        return self._temporary[0]

    # Camera and frames

    def open(self, backend=BACKEND_OPENCV, flip_vertical=False, flip_horizontal=False):
        """Opens a camera on a back-end (the flip flags apply to BACKEND_OPENCV only)."""
        try:
            self.library.VexaInitializeWebcam(self.handle, backend, int(flip_vertical), int(flip_horizontal))
        except VexaError as error:
            reason = self._stream_taken() if backend == BACKEND_VIDEO else None
            raise VexaError(f"could not open a camera on back-end {backend}" + (f": {reason}" if reason else "")) \
                from error
        self._backend = backend
        if backend == BACKEND_VIDEO:
            _video_holders.add(self)

    def open_video(self, source, width=0, height=0, loop=False, flip_vertical=False):
        """Opens back-end 1 on a video file or an image sequence (``frames/%04d.png``), by name.

        A name whose only ``%`` starts ``%d``, ``%04d`` or ``%u`` and whose picture 0 or 1 exists is
        an image sequence; any other name is a recording, whatever it holds (``Marta's ball 50%.mp4``).
        No settings file is written and the current folder is left alone, so other threads' relative
        names keep their meaning. ``width`` and ``height`` scale every frame (0: as recorded);
        scaling to the working size keeps calibration points on the same pixel. Cameras open with
        :meth:`open`."""
        if isinstance(source, int) and not isinstance(source, bool):
            raise BadNameError(f"open_video takes the name of a recording or image sequence, not camera {source}: "
                               "open a camera with Tracker.open")
        name = _name(source)
        flags = (_VIDEO_LOOP if loop else 0) | (_VIDEO_FLIP_VERTICAL if flip_vertical else 0)
        try:
            self.library.VexaOpenVideo(self.handle, name, int(width), int(height), flags)
        except VexaError as error:
            reason = self._stream_taken()
            if reason is None:
                if not (0 <= int(width) <= 8192 and 0 <= int(height) <= 8192):
                    reason = f"a size of {width} x {height} is outside 0..8192"
                else:
                    reason = _source_problem(os.path.abspath(name)) if name else "no name given"
            raise VexaError(f"could not open {_shown(source)!r} on back-end 1: {reason}") from error
        self._backend = BACKEND_VIDEO
        _video_holders.add(self)

    def _stream_taken(self):
        """Why back-end 1 cannot open because of a tracker of this process; None when none holds it."""
        if self in _video_holders:
            return "this tracker holds back-end 1 already; close it first"
        if len(_video_holders):
            return "another tracker holds back-end 1 (one stream per process); close that tracker first"
        return None

    def capture(self, width=0, height=0):
        """Takes a frame into the working frame of width x height (0: the camera's size); False when
        none came (the end of a recording)."""
        if not (width and height) and self._backend == BACKEND_VIDEO:
            # Back-end 1 makes no working frame for a size of 0; the camera's size is meant.
            width, height = self.frame_size()
        return self.library.VexaCaptureFrame(self.handle, width, height) == 1

    def frame_size(self):
        """The camera frame's (width, height), not the working frame's."""
        width, height = ctypes.c_int(0), ctypes.c_int(0)
        self.library.VexaGetFrameSize(self.handle, ctypes.byref(width), ctypes.byref(height))
        return width.value, height.value

    def working_size(self):
        """The working frame's (width, height), or None before the first frame."""
        width, height = ctypes.c_int(0), ctypes.c_int(0)
        try:
            self.library.VexaGetPixels(self.handle, PICTURE_FRAME, 0, None, ctypes.byref(width), ctypes.byref(height),
                                       None, None)
        except VexaError:
            return None
        return width.value, height.value

    def reset(self):
        """Forgets the image sets so that the next frame makes them anew (for a new working size)."""
        self.library.VexaResetCapture(self.handle)

    def flip(self, mode):
        """Flips the working frame in place: FLIP_VERTICAL, FLIP_HORIZONTAL or FLIP_BOTH."""
        self.library.VexaManipulateImage(self.handle, mode)

    # Pictures

    def picture(self, kind=PICTURE_FRAME, slot=0, copy=True):
        """A picture as a numpy array of rows x columns (x 3 for colour, blue, green, red), or None
        when the tracker has not made it yet.

        With ``copy=False`` the array is a view of the tracker's own pixels: no copy, but the next
        capture, tracking or drawing call overwrites what it shows, and after :meth:`reset` it keeps
        showing the retired image. The memory stays valid for the life of the process (the library
        never frees a tracker's images), so a view never dangles; it only goes stale."""
        pixels = ctypes.POINTER(ctypes.c_ubyte)()
        width, height, stride, channels = (ctypes.c_int(0) for _ in range(4))
        try:
            self.library.VexaGetPixels(self.handle, kind, slot, ctypes.byref(pixels), ctypes.byref(width),
                                       ctypes.byref(height), ctypes.byref(stride), ctypes.byref(channels))
        except VexaError:
            return None
        width, height, stride, channels = width.value, height.value, stride.value, channels.value
        if channels not in (1, 3, 4):
            raise VexaError(f"unexpected picture format: {channels} channels")
        address = ctypes.cast(pixels, ctypes.c_void_p).value
        buffer = (ctypes.c_uint8 * (stride * height)).from_address(address)
        shape = (height, width) + ((channels,) if channels > 1 else ())
        strides = (stride, channels) + ((1,) if channels > 1 else ())
        array = numpy.ndarray(shape, numpy.uint8, buffer, 0, strides)
        return array.copy() if copy else array

    def bitmap_picture(self, kind=PICTURE_FRAME, slot=0):
        """The library's device-independent bitmap of a picture (VexaGetWindowsPicture), read into a
        top-down numpy array of rows x columns x 3 and freed; None when there is no picture."""
        bitmap = self.library.VexaGetWindowsPicture(self.handle, kind, slot)
        if not bitmap:
            return None
        try:
            section = DIBSECTION()
            if self.library.GetObject(bitmap, ctypes.sizeof(section), ctypes.byref(section)) != ctypes.sizeof(section):
                raise VexaError("GetObject could not read the bitmap")
            info = section.dsBm
            buffer = (ctypes.c_uint8 * (info.bmWidthBytes * info.bmHeight)).from_address(info.bmBits)
            rows = numpy.ndarray((info.bmHeight, info.bmWidth, 3), numpy.uint8, buffer, 0, (info.bmWidthBytes, 3, 1))
            return rows[::-1].copy()  # bottom-up: the last picture row comes first
        finally:
            self.library.DeleteObject(bitmap)

    def save_image(self, path, kind=PICTURE_FRAME):
        """Saves the working frame (PICTURE_FRAME) or slot 0's back projection, format by extension."""
        self.library.VexaSaveImageToFile(self.handle, _name(path), kind)

    # Colour

    def histogram_path(self, slot):
        """The histogram file that :meth:`follow` names for a slot."""
        _check_slot(slot)
        return self._histograms.get(slot) or os.path.join(os.fsdecode(self._histogram_folder()),
                                                          f"histogram-slot{slot}.xml")

    def use_histogram(self, slot, path):
        """Follows a slot with an existing histogram file instead of calibrating it."""
        _check_slot(slot)
        _name(path)
        self._histograms[slot] = os.fsdecode(path)

    def calibrate(self, slot, x, y):
        """Takes a slot's colour from the 20 x 20 square around working-frame pixel (x, y), counted
        from the top-left corner, of the frame last captured (the top row and the left column
        included; the square is cut by the frame's edges). No tracking call is needed first.

        Returns the slot's hue bins as the library saved them in its histogram file (400 for a hue
        of the colour, else 0; the library takes a hue that at least 20 sample pixels fell into).
        Raises NoColourError, and keeps the slot's previous colour and file, when the library marked
        no hue: the sample was grey, white or black (it counts no pixel of saturation below 30 or
        value below 10). Sample before following on a frame, or with :meth:`set_marks` off: the
        red rectangles of tracking are part of the frame."""
        _check_slot(slot)
        working = self.working_size()
        if working is None:
            raise VexaError("capture a frame before calibrating")
        width, height = working
        if not (0 <= x < width and 0 <= y < height):
            raise ValueError(f"point ({x}, {y}) lies outside the {width} x {height} working frame")
        path = self.histogram_path(slot)
        with _failure(f"the library refused to sample point ({x}, {y})"):
            result = self.library.VexaCalibrateColor(self.handle, _name(path), slot, x, y)
        if result == _CALIBRATION_COLOURLESS:
            raise NoColourError(
                f"the {SAMPLE_SIDE} x {SAMPLE_SIDE} sample around ({x}, {y}) holds no colour: the library marked "
                "no hue in it (grey, white or black, or too few pixels of any one hue); "
                "calibrate on a coloured part of the object")
        if result == _CALIBRATION_NOT_WRITTEN:
            raise VexaError(f"could not write the histogram file {path}")
        try:
            return _read_bins(path)
        except (OSError, ValueError, ElementTree.ParseError) as error:
            raise VexaError(f"could not read back the histogram file {path}: {error}") from None

    def set_marks(self, on):
        """Whether tracking draws its red rectangle into the frame and the back-projection picture
        (on to begin with). Off, motion and the pictures show the camera's own picture. Returns the
        setting before."""
        return self.library.VexaSetTrackingMarks(self.handle, int(bool(on))) == 1

    def follow(self, slot, min_size=None, max_size=None, min_value=80, min_saturation=80):
        """Tracks a calibrated slot in the working frame and returns a Sighting (found, x, y), with
        the picked blob's ``rectangle`` and its ``centre``.

        A blob counts when its width and height lie strictly between ``min_size`` and ``max_size``
        (defaults: a tenth of the working frame's width and height, and the frame's size); pixels
        count when their value and saturation reach the floors. The first such blob in the library's list is taken, then any nearer to the
        top-left corner; the position is the top-left corner of its rectangle. So a speck of the
        colour near the top-left wins over the object: a ``min_size`` of a good part of the
        object's size keeps the point on it. The defaults are the demo player's, measured on real
        footage (a yellow box, a hand holding a cup): floors of 80 with blobs from a tenth of the
        frame. The ``centre`` of the ``rectangle`` is the point to put a sprite on: the corner lies
        beside the object."""
        _check_slot(slot)
        path = self.histogram_path(slot)
        if not os.path.isfile(path):
            raise VexaError(f"slot {slot} is not calibrated: call calibrate or use_histogram first")
        working = self.working_size()
        if working is None:
            raise VexaError("capture a frame before following a colour")
        min_size = min_size or (working[0] // 10, working[1] // 10)
        self._track(slot, path, min_size, max_size or (working[0] + 1, working[1] + 1), min_value, min_saturation)
        return self.position(slot)

    def position(self, slot):
        """The slot's Sighting as the last tracking call left it."""
        _check_slot(slot)
        x, y = ctypes.c_int(0), ctypes.c_int(0)
        found = self.library.VexaGetColorPosition(self.handle, slot, ctypes.byref(x), ctypes.byref(y))
        box = [ctypes.c_int(0) for _ in range(4)]
        self.library.VexaGetColorRectangle(self.handle, slot, *[ctypes.byref(value) for value in box])
        return Sighting(found == 1, x.value, y.value, Rectangle(*(value.value for value in box)))

    def _track(self, slot, path, min_size, max_size, min_value, min_saturation):
        with _failure(f"the tracking call refused slot {slot}"):
            self.library.VexaCalculateColorBackground(
                self.handle, _name(path), slot, max_size[0], max_size[1], min_size[0], min_size[1],
                min_value, min_saturation)

    def set_noise_threshold(self, pixels):
        """The dead band of position updates, in pixels (3 to begin with)."""
        self.library.VexaSetNoiseThreshold(self.handle, pixels)

    # Motion

    def movement(self):
        """Marks what changed since the last call in the motion picture."""
        with _failure("no frame to measure movement on"):
            self.library.VexaCalculateMovement(self.handle)

    def moving_pixels(self, x, y, width, height):
        """Motion-picture pixels set in a rectangle (0 for a rectangle the library refuses)."""
        return self.library.VexaGetPixelsNoZero(self.handle, x, y, width, height)

    def set_move_threshold(self, level):
        """The grey-level change above which a pixel moves (100 to begin with)."""
        self.library.VexaSetMoveThreshold(self.handle, level)

    # Drawing on the working frame

    def paint_lines(self, horizontal_lines, vertical_lines, y1=0, y2=0, x1=0, x2=0):
        self.library.VexaPaintLines(self.handle, horizontal_lines, vertical_lines, y1, y2, x1, x2)

    def write_numbers(self, highlighted):
        self.library.VexaWriteNumbers(self.handle, highlighted)

    def draw_circle(self, x, y):
        self.library.VexaDrawCircle(self.handle, x, y)

    def write_points(self, points):
        """Green 6 x 6 squares with their top-left corners at four (x, y) points."""
        flat = [value for point in points for value in point]
        if len(flat) != 8:
            raise ValueError("write_points takes four (x, y) points")
        self.library.VexaWritePoints(self.handle, *flat)

    # Parameters file

    def save_parameters(self, path, slot, values):
        """Stores six integers as a slot's line of an existing parameters file."""
        values = [int(value) for value in values]
        if len(values) != 6:
            raise ValueError("a parameters line holds six integers")
        name = _name(path)
        with _failure(f"could not store slot {slot}'s parameters in {_shown(path)}"):
            self.library.VexaSaveParameters(self.handle, name, slot, *values)

    def parameters(self, path, slot):
        """A slot's six integers from a parameters file."""
        values = [ctypes.c_int(0) for _ in range(6)]
        name = _name(path)
        with _failure(f"could not read slot {slot}'s parameters from {_shown(path)}"):
            self.library.VexaGetParameters(self.handle, name, slot,
                                           *[ctypes.byref(value) for value in values])
        return tuple(value.value for value in values)
