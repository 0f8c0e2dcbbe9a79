# SPDX-License-Identifier: MIT
"""Recordings made by the tests themselves: PNG sequences that back-end 1 plays."""

import struct
import zlib

import numpy
import pytest

import vexa

WIDTH, HEIGHT = 320, 240
SQUARE = 40
BLUE = (255, 0, 0)  # blue, green, red: hue 120, bin 10
GREY = (128, 128, 128)


def square_corner(frame):
    """Top-left corner of the blue square in frame `frame`."""
    return 40 + 20 * frame, 60 + 10 * frame


def write_png(path, bgr):
    """A lossless 8-bit RGB PNG of a blue, green, red array."""
    rgb = numpy.ascontiguousarray(bgr[:, :, ::-1])
    height, width = rgb.shape[:2]
    raw = b"".join(b"\x00" + rgb[row].tobytes() for row in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as file:
        file.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                   + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def scene_frame(frame):
    picture = numpy.empty((HEIGHT, WIDTH, 3), numpy.uint8)
    picture[:] = GREY
    x, y = square_corner(frame)
    picture[y:y + SQUARE, x:x + SQUARE] = BLUE
    return picture


@pytest.fixture
def recording(tmp_path):
    """Six frames of a blue square moving right and down over grey; returns (pattern, frames)."""
    folder = tmp_path / "frames"
    folder.mkdir()
    frames = [scene_frame(index) for index in range(6)]
    for index, picture in enumerate(frames):
        write_png(folder / f"{index:04d}.png", picture)
    return str(folder / "%04d.png"), frames


@pytest.fixture
def tracker():
    with vexa.Tracker() as opened:
        yield opened
