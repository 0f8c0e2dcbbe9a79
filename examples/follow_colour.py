#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Plays a recording through the vexa library and prints where a colour is, frame by frame.

    follow_colour.py box.mp4 265 95

calibrates on the 20 x 20 square around working-frame pixel (265, 95) of the first frame (from the
top-left corner, at the working size, 320 x 240 by default) and prints one line a frame:
frame number, 1 or 0 for found, the top-left corner of the followed blob and the centre of its
rectangle (the point on the object). A summary goes to standard error: how often the colour was
found and how often the centre jumped more than 20 pixels from one frame to the next. --csv
writes the frames as a table of slot 0's found flag, corner and rectangle size, in the columns
that vexa-follow-check reads.
"""

import argparse
import contextlib
import math
import sys

import vexa


def size(text):
    width, _, height = text.partition("x")
    return int(width), int(height)


def limits(text):
    low, _, high = text.partition(":")
    return int(low), int(high)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("video", help="a video file, or an image sequence such as frames/%%04d.png")
    parser.add_argument("x", type=int, help="calibration point, column of the working frame")
    parser.add_argument("y", type=int, help="calibration point, row of the working frame, from the top")
    parser.add_argument("--size", type=size, default=(320, 240), help="working frame WxH (320x240)")
    parser.add_argument("--frames", type=int, default=0, help="stop after N frames (0: all)")
    parser.add_argument("--blob", type=limits, default=None,
                        help="blob width and height limits MIN:MAX, exclusive (a tenth of the frame to its size)")
    parser.add_argument("--min-value", type=int, default=80, help="value floor (80)")
    parser.add_argument("--min-saturation", type=int, default=80, help="saturation floor (80)")
    parser.add_argument("--csv", help="also write the frames to this table")
    options = parser.parse_args()
    width, height = options.size
    # Specks of the colour elsewhere would win (the nearest blob to the top-left corner is taken):
    # a floor of a tenth of the frame keeps the point on the object.
    bounds = {}
    if options.blob:
        low, high = options.blob
        bounds = {"min_size": (low, low), "max_size": (high, high)}

    with vexa.Tracker() as tracker, contextlib.ExitStack() as files:
        table = files.enter_context(open(options.csv, "w")) if options.csv else None
        if table:
            print("frame,slot0_found,slot0_x,slot0_y,slot0_width,slot0_height", file=table)
        # Scaled to the working size by the video library, so the camera and working frames agree.
        tracker.open_video(options.video, width=width, height=height)
        if not tracker.capture(width, height):
            sys.exit(f"follow_colour: no frame in {options.video}")
        try:
            bins = tracker.calibrate(0, options.x, options.y)
        except (vexa.NoColourError, ValueError) as error:
            sys.exit(f"follow_colour: {error}")
        hues = [f"{index * 180 // 16}-{(index + 1) * 180 // 16}" for index, value in enumerate(bins) if value]
        print(f"# calibrated on hues {', '.join(hues)} (OpenCV's 0..180 scale)", file=sys.stderr)

        frame = found = jumps = 0
        last = None
        while True:
            seen = tracker.follow(0, min_value=options.min_value, min_saturation=options.min_saturation, **bounds)
            print(f"{frame},{int(seen.found)},{seen.x},{seen.y},{seen.centre[0]},{seen.centre[1]}")
            if table:
                print(f"{frame},{int(seen.found)},{seen.x},{seen.y},{seen.rectangle.width},{seen.rectangle.height}",
                      file=table)
            if seen.found:
                found += 1
                if last is not None and math.dist(last, seen.centre) > 20:
                    jumps += 1
                last = seen.centre
            frame += 1
            if frame == options.frames or not tracker.capture(width, height):
                break
    print(f"# found in {found} of {frame} frames ({100.0 * found / max(frame, 1):.1f}%), "
          f"{jumps} jumps of more than 20 px", file=sys.stderr)


if __name__ == "__main__":
    main()
