# SPDX-License-Identifier: MIT
import ctypes
import gzip
import os
import pathlib
import re
import shutil
import subprocess
import sys

import numpy
import pytest

import vexa
from vexa import _library
from conftest import BLUE, GREY, HEIGHT, SQUARE, WIDTH, square_corner, write_png

SOURCE = pathlib.Path(__file__).resolve().parents[2]
BLUE_BIN = 10


def test_every_export_is_typed():
    library = vexa.load()
    names = (SOURCE / "tests/tracker/exports.txt").read_text().split()
    assert sorted(_library.EXPORTS) == sorted(names)
    for name in names:
        function = getattr(library, name)
        assert function.argtypes is not None, name
        assert function.restype is _library.EXPORTS[name][0], name
    for name in ("VexaCreate", "VexaGetPicture", "VexaGetWindowsPicture"):
        assert ctypes.sizeof(getattr(library, name).restype) == ctypes.sizeof(ctypes.c_void_p), name


def test_handles_keep_their_full_width():
    # Without a pointer result type each handle would be cut to 32 bits and the next call would crash.
    trackers = [vexa.Tracker() for _ in range(64)]
    for tracker in trackers:
        assert tracker.position(0) == (False, 0, 0)
        tracker.close()


def test_frames_come_as_arrays_with_the_recorded_pixels(tracker, recording):
    pattern, frames = recording
    tracker.open_video(pattern)
    assert tracker.picture() is None
    for expected in frames:
        assert tracker.capture()
        picture = tracker.picture()
        assert picture.shape == (HEIGHT, WIDTH, 3) and picture.dtype == numpy.uint8
        numpy.testing.assert_array_equal(picture, expected)
        numpy.testing.assert_array_equal(tracker.bitmap_picture(), expected)
    assert not tracker.capture()
    assert tracker.frame_size() == (WIDTH, HEIGHT)


def test_a_copy_keeps_its_frame_and_a_view_follows_the_tracker(tracker, recording):
    pattern, frames = recording
    tracker.open_video(pattern)
    tracker.capture()
    copy, view = tracker.picture(), tracker.picture(copy=False)
    assert not view.flags.owndata
    tracker.capture()
    numpy.testing.assert_array_equal(copy, frames[0])
    numpy.testing.assert_array_equal(view, frames[1])


def test_pictures_of_other_kinds(tracker, recording):
    pattern, _ = recording
    tracker.open_video(pattern)
    tracker.capture()
    assert tracker.picture(vexa.PICTURE_MOTION) is None
    tracker.set_move_threshold(30)  # blue on grey changes the grey level by 99
    tracker.movement()
    tracker.capture()
    tracker.movement()
    motion = tracker.picture(vexa.PICTURE_MOTION)
    assert motion.shape == (HEIGHT, WIDTH, 3)
    x, y = square_corner(1)
    assert motion[y + SQUARE // 2, x + SQUARE - 5].any()
    assert not motion[230, 5].any()
    assert tracker.moving_pixels(0, 0, WIDTH, HEIGHT) > 0
    assert tracker.moving_pixels(0, 200, 40, 40) == 0


def test_calibration_counts_from_the_top_and_follow_reports_the_corner(tracker, recording):
    pattern, frames = recording
    tracker.open_video(pattern)
    tracker.capture()
    x, y = square_corner(0)
    bins = tracker.calibrate(0, x + SQUARE // 2, y + SQUARE // 2)
    assert bins == tuple(400 if index == BLUE_BIN else 0 for index in range(16))
    with open(tracker.histogram_path(0)) as file:
        assert file.read().endswith("</data></hist>\n</opencv_storage>")
    for index in range(len(frames)):
        if index:
            assert tracker.capture()
        assert tracker.follow(0) == (True, *square_corner(index)), f"frame {index}"
    # The point moves by 20 and 10 pixels a frame, beyond the dead band of 3.


def test_calibration_on_a_colourless_sample_is_refused_and_keeps_the_colour(tracker, recording):
    pattern, _ = recording
    tracker.open_video(pattern)
    tracker.capture()
    x, y = square_corner(0)
    tracker.calibrate(1, x + 20, y + 20)
    with open(tracker.histogram_path(1), "rb") as file:
        saved = file.read()
    with pytest.raises(vexa.NoColourError, match=r"sample around \(300, 20\) holds no colour"):
        tracker.calibrate(1, 300, 20)
    with open(tracker.histogram_path(1), "rb") as file:
        assert file.read() == saved
    assert not os.path.exists(tracker.histogram_path(1) + ".new")
    assert tracker.follow(1) == (True, x, y)


@pytest.mark.parametrize("x, y", [(-1, 10), (WIDTH, 10), (10, HEIGHT), (10, -1)],
                         ids=["left", "right", "below", "above"])
def test_calibration_points_outside_the_frame_are_refused(tracker, recording, x, y):
    tracker.open_video(recording[0])
    tracker.capture()
    with pytest.raises(ValueError, match="outside the 320 x 240 working frame"):
        tracker.calibrate(0, x, y)


def test_calibration_and_follow_need_a_frame_and_a_slot(tracker, recording):
    with pytest.raises(vexa.VexaError, match="capture a frame"):
        tracker.calibrate(0, 10, 10)
    tracker.open_video(recording[0])
    tracker.capture()
    for slot in (-1, 4):
        with pytest.raises(ValueError, match="not a colour slot"):
            tracker.calibrate(slot, 10, 10)
    with pytest.raises(vexa.VexaError, match="slot 2 is not calibrated"):
        tracker.follow(2)


def test_calibration_point_is_scaled_to_the_camera_frame(tracker, recording):
    # A working frame of half the camera's size: the library samples the camera's own picture.
    tracker.open_video(recording[0])
    tracker.capture(WIDTH // 2, HEIGHT // 2)
    x, y = square_corner(0)
    bins = tracker.calibrate(0, (x + SQUARE // 2) // 2, (y + SQUARE // 2) // 2)
    assert bins[BLUE_BIN] == 400 and sum(bins) == 400
    found, fx, fy = tracker.follow(0)
    assert found and abs(fx - x // 2) <= 1 and abs(fy - y // 2) <= 1


def test_a_histogram_file_can_be_followed_without_calibrating(tracker, recording, tmp_path):
    tracker.open_video(recording[0])
    tracker.capture()
    x, y = square_corner(0)
    tracker.calibrate(0, x + 5, y + 5)
    kept = tmp_path / "blue.xml"
    shutil.copy(tracker.histogram_path(0), kept)
    tracker.use_histogram(3, kept)
    assert tracker.follow(3) == (True, x, y)


def test_closing_releases_the_camera_for_the_next_tracker(recording):
    first = vexa.Tracker()
    first.open_video(recording[0])
    first.capture()
    first.calibrate(0, 60, 80)
    folder = os.path.dirname(first.histogram_path(0))
    with vexa.Tracker() as second:
        with pytest.raises(vexa.VexaError, match="another tracker holds back-end 1"):
            second.open_video(recording[0])
        first.close()
        assert not os.path.exists(folder)
        second.open_video(recording[0])
        assert second.capture()
    with vexa.Tracker() as third:
        third.open_video(recording[0])
    with vexa.Tracker() as fourth:
        fourth.open_video(recording[0])


def test_parameters_round_trip(tracker, tmp_path):
    path = tmp_path / "parameters.txt"
    path.write_text("")
    tracker.save_parameters(path, 2, [1, -2, 3, 40, 500, 6])
    assert tracker.parameters(path, 2) == (1, -2, 3, 40, 500, 6)
    with pytest.raises(vexa.VexaError, match="could not read"):
        tracker.parameters(tmp_path / "missing.txt", 0)
    with pytest.raises(ValueError, match="six integers"):
        tracker.save_parameters(path, 0, [1, 2])


def test_drawing_marks_the_frame(tracker, recording):
    tracker.open_video(recording[0])
    tracker.capture()
    tracker.draw_circle(300, 220)
    tracker.write_points([(5, 5), (20, 5), (5, 20), (20, 20)])
    picture = tracker.picture()
    assert tuple(picture[220, 300]) == (0, 0, 255)
    assert tuple(picture[7, 7]) == (0, 255, 0)
    tracker.flip(vexa.FLIP_VERTICAL)
    assert tuple(tracker.picture()[HEIGHT - 1 - 220, 300]) == (0, 0, 255)


def yellow_extent(picture):
    """Columns and rows that hold at least 5 pixels of saturated, bright yellow to orange
    (hue 11 to 34 on OpenCV's scale, saturation and value at least 120): numpy only."""
    bgr = picture.astype(numpy.int32)
    blue, green, red = bgr[..., 0], bgr[..., 1], bgr[..., 2]
    high = bgr.max(axis=2)
    low = bgr.min(axis=2)
    spread = numpy.maximum(high - low, 1)
    hue = numpy.where(high == red, 30 * (green - blue) / spread, -1)  # degrees / 2, red sector only
    mask = (high == red) & (hue >= 11) & (hue <= 34) & (high >= 120) & ((high - low) * 255 >= 120 * high)
    columns = numpy.flatnonzero(mask.sum(axis=0) >= 5)
    rows = numpy.flatnonzero(mask.sum(axis=1) >= 5)
    return (columns[0], columns[-1], rows[0], rows[-1]) if columns.size and rows.size else None


def test_follow_colour_example_keeps_to_the_box_in_real_footage(tmp_path):
    packed = pathlib.Path("/usr/share/doc/opencv-doc/opencv4/html/box.mp4.gz")
    if not packed.exists():
        pytest.skip("box.mp4 comes with Debian's opencv-doc")
    video = tmp_path / "box.mp4"
    with gzip.open(packed) as source, open(video, "wb") as target:
        shutil.copyfileobj(source, target)
    frames = 120
    run = subprocess.run([sys.executable, str(SOURCE / "examples/follow_colour.py"), str(video), "265", "95",
                          "--frames", str(frames)], capture_output=True, text=True, check=True)
    rows = [line.split(",") for line in run.stdout.splitlines() if line[:1].isdigit()]
    assert len(rows) == frames
    # Judged against where the yellow is in each frame, measured here without the library: the
    # corner may lie a little beside the box, the centre lies within it.
    on_box = centre_on_box = 0
    with vexa.Tracker() as player:
        player.open_video(video, width=320, height=240)
        for frame, found, x, y, centre_x, centre_y in rows:
            assert player.capture(320, 240)
            extent = yellow_extent(player.picture())
            if found == "1" and extent:
                left, right, top, bottom = extent
                on_box += left - 10 <= int(x) <= right and top - 10 <= int(y) <= bottom
                centre_on_box += left <= int(centre_x) <= right and top <= int(centre_y) <= bottom
    assert on_box >= 0.9 * frames, run.stderr
    assert centre_on_box >= 0.95 * frames, run.stderr
    assert "found in 120 of 120 frames" in run.stderr


def test_a_histogram_folder_that_cannot_be_written_is_reported(recording, tmp_path):
    with vexa.Tracker(histogram_folder=str(tmp_path / "missing")) as tracker:
        tracker.open_video(recording[0])
        tracker.capture()
        x, y = square_corner(0)
        with pytest.raises(vexa.VexaError, match="could not write the histogram file"):
            tracker.calibrate(0, x + 20, y + 20)


@pytest.mark.parametrize("source, reason", [
    ("folder", "not a regular file"),
    ("missing.avi", "no such file"),
    ("Marta's clip 50%.avi", "no such file"),
    ("frames/%04d.png", "no such file, nor a first picture of an image sequence"),
    ("empty.avi", "no decoder could open it"),
    ("broken/%04d.png", "no picture reader could read the first picture of the image sequence"),
])
def test_sources_that_are_no_recording_are_refused_with_the_reason(tracker, tmp_path, source, reason):
    (tmp_path / "folder").mkdir()
    (tmp_path / "empty.avi").write_bytes(b"")
    (tmp_path / "broken").mkdir()
    (tmp_path / "broken" / "0001.png").write_bytes(b"not a picture")
    with pytest.raises(vexa.VexaError, match=re.escape(f"on back-end 1: {reason}") + "$"):
        tracker.open_video(tmp_path / source)
    assert not tracker.capture()


def band_recording(folder, axis, start, stop):
    """One frame, grey with blue columns (axis 1) or rows (axis 0) start..stop - 1; returns its pattern."""
    picture = numpy.full((HEIGHT, WIDTH, 3), GREY, numpy.uint8)
    band = [slice(None), slice(None)]
    band[axis] = slice(start, stop)
    picture[tuple(band)] = BLUE
    folder.mkdir()
    write_png(folder / "0000.png", picture)
    return str(folder / "%04d.png")


HALF = vexa.SAMPLE_SIDE // 2


# A band from 100 to 199 and points whose square just reaches it or just misses it: the square the
# library samples spans point - SAMPLE_SIDE / 2 to point + SAMPLE_SIDE / 2 - 1 (each line of it within
# the band holds SAMPLE_SIDE pixels, enough to mark the hue).
@pytest.mark.parametrize("axis", [1, 0], ids=["columns", "rows"])
@pytest.mark.parametrize("offset, marked", [(100 - HALF, False), (101 - HALF, True), (199 + HALF, True),
                                            (200 + HALF, False)], ids=["before", "first", "last", "after"])
def test_the_sample_side_is_the_square_the_library_samples(tracker, tmp_path, axis, offset, marked):
    tracker.open_video(band_recording(tmp_path / "band", axis, 100, 200))
    tracker.capture()
    point = (offset, 120) if axis == 1 else (160, offset)
    if marked:
        assert tracker.calibrate(0, *point)[BLUE_BIN] == 400
    else:
        with pytest.raises(vexa.NoColourError):
            tracker.calibrate(0, *point)


@pytest.mark.parametrize("line_end", ["\n", "\r\n"], ids=["lf", "crlf"])
def test_histogram_files_are_read_by_their_elements(tmp_path, line_end):
    # The library writes CR LF on Windows; OpenCV's own writer indents and may put the bins on one line.
    lines = ['<?xml version="1.0"?>', "<opencv_storage>", '<hist type_id="opencv-nd-matrix">', "<sizes>", "16</sizes>",
             "<dt>f</dt>", "<data>"] + ["400" if index == BLUE_BIN else "0" for index in range(16)] + \
            ["</data></hist>", "</opencv_storage>"]
    written = tmp_path / "written.xml"
    written.write_bytes(line_end.join(lines).encode("ascii"))
    indented = tmp_path / "indented.xml"
    indented.write_text('<?xml version="1.0"?>\n<opencv_storage>\n<hist type_id="opencv-nd-matrix">\n'
                        "  <sizes>\n    16</sizes>\n  <dt>f</dt>\n  <data>\n    0. 0. 0. 0. 0. 0. 0. 0. 0. 0. 400. 0.\n"
                        "    0. 0. 0. 0.</data></hist>\n</opencv_storage>\n")
    expected = tuple(400 if index == BLUE_BIN else 0 for index in range(16))
    assert vexa._read_bins(written) == expected
    assert vexa._read_bins(indented) == expected
    short = tmp_path / "short.xml"
    short.write_text(line_end.join(lines[:10] + lines[-2:]))
    with pytest.raises(ValueError, match="holds 3 bins for a size of 16"):
        vexa._read_bins(short)


@pytest.fixture(scope="module")
def box_video(tmp_path_factory):
    packed = pathlib.Path("/usr/share/doc/opencv-doc/opencv4/html/box.mp4.gz")
    if not packed.exists():
        pytest.skip("box.mp4 comes with Debian's opencv-doc")
    video = tmp_path_factory.mktemp("box") / "box.mp4"
    with gzip.open(packed) as source, open(video, "wb") as target:
        shutil.copyfileobj(source, target)
    with vexa.Tracker() as player:
        player.open_video(video)
        frames = [player.picture() for _ in range(3) if player.capture()]
    return video, frames


@pytest.mark.parametrize("name", [
    "Marta's ball.mp4",
    "clip 50%.mp4",
    "score 100%d.mp4",
    " two  spaces .mp4",
    "pilota de la Martà i l'Àngel.mp4",
    'the "<ball>" & bat.mp4',
    "Marta's 100% clips/ball.mp4",
])
def test_recordings_play_whatever_their_names_hold(box_video, tmp_path, name):
    video, expected = box_video
    renamed = tmp_path / name
    renamed.parent.mkdir(exist_ok=True)
    shutil.copy(video, renamed)
    with vexa.Tracker() as tracker:
        tracker.open_video(renamed)
        for frame in expected:
            assert tracker.capture()
            numpy.testing.assert_array_equal(tracker.picture(), frame)


def test_image_sequences_play_from_folders_with_odd_names(tracker, recording, tmp_path):
    pattern, frames = recording
    folder = tmp_path / "Marta's frames à l'été & more"
    shutil.copytree(os.path.dirname(pattern), folder)
    tracker.open_video(folder / "%04d.png")
    for expected in frames:
        assert tracker.capture()
        numpy.testing.assert_array_equal(tracker.picture(), expected)
    assert not tracker.capture()


def test_follow_gives_the_blobs_rectangle_and_its_centre(tracker, recording):
    pattern, frames = recording
    tracker.open_video(pattern)
    tracker.capture()
    x, y = square_corner(0)
    tracker.calibrate(0, x + 5, y + 5)
    for index in range(len(frames)):
        if index:
            assert tracker.capture()
        seen = tracker.follow(0)
        x, y = square_corner(index)
        assert (seen.found, seen.x, seen.y) == (True, x, y)
        assert seen.rectangle == (x, y, SQUARE, SQUARE), f"frame {index}"
        assert seen.centre == (x + SQUARE // 2, y + SQUARE // 2), f"frame {index}"
        assert tracker.position(0).rectangle == seen.rectangle


def test_marks_off_leave_the_frame_as_recorded(tracker, recording):
    pattern, frames = recording
    tracker.open_video(pattern)
    tracker.capture()
    x, y = square_corner(0)
    tracker.calibrate(0, x + 5, y + 5)
    tracker.follow(0)
    assert tuple(tracker.picture()[y, x]) == (0, 0, 255)  # the red rectangle, on by default
    assert tracker.set_marks(False) is True
    tracker.capture()
    assert tracker.follow(0).found
    numpy.testing.assert_array_equal(tracker.picture(), frames[1])
    assert tracker.set_marks(True) is False


@pytest.mark.parametrize("point", [(0, 0), (WIDTH // 2, 0), (0, HEIGHT // 2), (WIDTH - 1, HEIGHT - 1)],
                         ids=["corner", "top-row", "left-column", "last-pixel"])
def test_calibration_takes_every_pixel_of_the_frame_edges(tracker, tmp_path, point):
    picture = numpy.full((HEIGHT, WIDTH, 3), BLUE, numpy.uint8)
    (tmp_path / "blue").mkdir()
    write_png(tmp_path / "blue" / "0000.png", picture)
    tracker.open_video(tmp_path / "blue" / "%04d.png")
    tracker.capture()
    assert tracker.calibrate(0, *point) == tuple(400 if index == BLUE_BIN else 0 for index in range(16))


def test_names_as_bytes_and_with_escaped_bytes_work(tracker, recording, tmp_path):
    pattern, frames = recording
    tracker.open_video(os.fsencode(pattern))
    assert tracker.capture()
    numpy.testing.assert_array_equal(tracker.picture(), frames[0])
    odd = os.fsdecode(bytes(tmp_path) + b"/parameters-\xff.txt")  # not UTF-8: a surrogate in the str
    with open(os.fsencode(odd), "w"):
        pass
    tracker.save_parameters(odd, 1, range(6))
    assert tracker.parameters(os.fsencode(odd), 1) == (0, 1, 2, 3, 4, 5)
    tracker.save_image(bytes(tmp_path) + b"/frame-\xfe.png")
    assert b"frame-\xfe.png" in os.listdir(bytes(tmp_path))
    tracker.use_histogram(2, bytes(tmp_path) + b"/none.xml")
    with pytest.raises(vexa.VexaError, match="slot 2 is not calibrated"):
        tracker.follow(2)


@pytest.mark.parametrize("name", ["bad-\ud800.txt", "nul\0inside.txt", b"nul\0inside.txt", 5, None, 2.5, ["a"]],
                         ids=["lone-surrogate", "nul-str", "nul-bytes", "int", "none", "float", "list"])
def test_every_unusable_name_raises_the_package_error(tracker, recording, tmp_path, name):
    tracker.open_video(recording[0])
    tracker.capture()
    calls = [lambda: tracker.save_image(name), lambda: tracker.save_parameters(name, 0, range(6)),
             lambda: tracker.parameters(name, 0), lambda: tracker.use_histogram(0, name)]
    for call in calls:
        with pytest.raises(vexa.BadNameError):
            call()
    tracker.close()
    with pytest.raises(vexa.BadNameError):
        tracker.open_video(name)
    # Still the types a caller may already catch.
    assert issubclass(vexa.BadNameError, vexa.VexaError) and issubclass(vexa.BadNameError, TypeError)


def test_opening_a_recording_leaves_other_threads_relative_names_alone(recording, tmp_path, monkeypatch):
    # One tracker opens and closes a recording again and again while another saves pictures and
    # parameters with relative names: every save lands in the current folder, none is lost.
    import threading
    work = tmp_path / "work"
    work.mkdir()
    monkeypatch.chdir(work)
    pattern = recording[0]
    stop = threading.Event()
    opened = []
    failures = []

    def open_again_and_again():
        with vexa.Tracker() as player:
            while not stop.is_set():
                try:
                    player.open_video(pattern)
                    player.capture()
                    opened.append(1)
                except vexa.VexaError as error:
                    failures.append(error)
                player.close()

    opener = threading.Thread(target=open_again_and_again)
    opener.start()
    saves = 0
    try:
        with vexa.Tracker() as saver:
            # Saves go on until the other thread has opened the recording a few times.
            for index in range(5000):
                if index >= 60 and len(opened) >= 5:
                    break
                name = f"parameters-{index}.txt"
                with open(name, "w"):
                    pass
                saver.save_parameters(name, 0, [index] * 6)
                assert saver.parameters(name, 0) == (index,) * 6
                saves += 1
    finally:
        stop.set()
        opener.join()
    assert failures == []
    assert len(opened) >= 5
    assert sorted(os.listdir(work)) == sorted(f"parameters-{index}.txt" for index in range(saves))
    for index in range(saves):
        assert (work / f"parameters-{index}.txt").read_text() == f"{index} {index} {index} {index} {index} {index}\n"
