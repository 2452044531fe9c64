#!/usr/bin/env python3
"""Compares a screenshot of the window with "kavrol.png" scaled by the
window's own rule: the largest 4:3 area that fits, centred, black around it;
window pixel (x, y) of that area shows frame pixel (x * 320 // width,
y * 200 // height). Prints where they differ.
With --strip, the operator's lines lie under the board: the board is the
largest 4:3 area that leaves room for them (64 logical lines to its 240),
the strip is as high as 64 of the board's 240 lines, the two stand centred
top to bottom, and the strip must hold text, with nothing lit under it.
Usage: window_pixels.py [--strip] KAVROL.PNG SCREENSHOT.PNG"""
import subprocess
import sys


def rgb(path):
    size = subprocess.run(["identify", "-format", "%w %h", path], check=True, capture_output=True, text=True)
    width, height = (int(v) for v in size.stdout.split()[:2])
    raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
    if len(raw) != width * height * 3:
        sys.exit("window_pixels: %s: %d bytes for %d x %d" % (path, len(raw), width, height))
    return width, height, raw


arguments = sys.argv[1:]
strip = arguments[:1] == ["--strip"]
if strip:
    arguments = arguments[1:]
frame_width, frame_height, frame = rgb(arguments[0])
if (frame_width, frame_height) != (320, 200):
    sys.exit("window_pixels: %s is %d x %d, not 320 x 200" % (arguments[0], frame_width, frame_height))
width, height, shot = rgb(arguments[1])
board_height = height * 240 // 304 if strip else height
area_width, area_height = width, width * 3 // 4
if area_height > board_height:
    area_width, area_height = board_height * 4 // 3, board_height
left, top = (width - area_width) // 2, (board_height - area_height) // 2
strip_height = (area_height * 64 + 239) // 240 if strip else 0
if strip:
    top = max(0, (height - area_height - strip_height) // 2)

black_line = bytes(width * 3)
scaled_lines = {}


def expected_line(y):
    if not top <= y < top + area_height:
        return black_line
    fy = (y - top) * 200 // area_height
    if fy not in scaled_lines:
        source = frame[fy * 320 * 3:(fy + 1) * 320 * 3]
        middle = b"".join(source[fx * 3:fx * 3 + 3] for fx in ((x * 320 // area_width) for x in range(area_width)))
        scaled_lines[fy] = bytes(left * 3) + middle + bytes((width - left - area_width) * 3)
    return scaled_lines[fy]


wrong_lines = []
wrong = 0
strip_top = top + area_height if strip else height
strip_end = min(height, strip_top + strip_height)
lit = sum(1 for i in range(strip_top * width * 3, strip_end * width * 3, 3) if shot[i:i + 3] != b"\0\0\0")
if strip and lit == 0:
    print("%d x %d: the strip under the board holds no text" % (width, height))
    sys.exit(1)
if shot[strip_end * width * 3:] != bytes((height - strip_end) * width * 3):
    print("%d x %d: pixels lit under the strip, below line %d" % (width, height, strip_end))
    sys.exit(1)
for y in range(strip_top):
    row = shot[y * width * 3:(y + 1) * width * 3]
    expected = expected_line(y)
    if row == expected:
        continue
    line_wrong = sum(1 for x in range(width) if row[x * 3:x * 3 + 3] != expected[x * 3:x * 3 + 3])
    wrong += line_wrong
    wrong_lines.append((y, line_wrong))
if wrong:
    print("%d x %d: %d pixels differ, on %d lines; the first: %s" %
          (width, height, wrong, len(wrong_lines), ", ".join("line %d (%d)" % w for w in wrong_lines[:8])))
    sys.exit(1)
print("%d x %d: the board area equals kavrol.png scaled, pixel for pixel%s" %
      (width, height, " (%d pixels of text under it)" % lit if strip else ""))
