#!/usr/bin/env python3
"""Draws the programs' icon, a framed picture with a green arrow into it, at
16, 32 and 48 pixels, and writes it as a Windows .ico (32-bit images with an
alpha channel, which every Windows from Vista on shows). The output depends on
nothing but this script, so the icon is the same wherever it is made.

Usage: scripts/make_icon.py OUTPUT.ico
"""
import struct
import sys


def pixel(x, y, n):
    """The colour (B, G, R, A) at x, y of an n-pixel image; y grows downwards."""
    u, v = (x + 0.5) / n, (y + 0.5) / n
    # The arrow: a green shaft and head pointing down into the frame's top right.
    if 0.62 <= u <= 0.76 and 0.04 <= v <= 0.34:
        return (60, 170, 40, 255)
    if 0.46 <= u <= 0.92 and 0.30 <= v <= 0.46 and abs(u - 0.69) <= (0.46 - v) * 1.45:
        return (60, 170, 40, 255)
    # The frame, dark grey, with a sky, a sun and two hills inside it.
    if 0.08 <= u <= 0.92 and 0.42 <= v <= 0.94:
        if u < 0.14 or u > 0.86 or v < 0.48 or v > 0.88:
            return (70, 60, 55, 255)
        if (u - 0.30) ** 2 + (v - 0.60) ** 2 <= 0.006:
            return (40, 200, 250, 255)
        if v >= 0.88 - 0.22 * max(0.0, 1 - abs(u - 0.40) / 0.30) or \
           v >= 0.88 - 0.30 * max(0.0, 1 - abs(u - 0.68) / 0.22):
            return (70, 140, 50, 255)
        return (230, 190, 120, 255)
    return (0, 0, 0, 0)


def image(n):
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = b"".join(bytes(c for x in range(n) for c in pixel(x, y, n)) for y in reversed(range(n)))
    mask_row = ((n + 31) // 32) * 4
    return header + rows + bytes(mask_row * n)  # the alpha channel decides; the AND mask is all shown


def main():
    sizes = (16, 32, 48)
    images = [image(n) for n in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    at = 6 + 16 * len(sizes)
    for n, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", n, n, 0, 0, 1, 32, len(data), at)
        at += len(data)
    with open(sys.argv[1], "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main()
