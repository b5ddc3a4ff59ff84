#!/usr/bin/env python3
"""Draws the Go button's 48-pixel magnifier icon as a PNG.

Run once; the result is committed as window/app/Resources/find_48.png:
    window/app/Resources/make_find_48.py window/app/Resources/find_48.png
"""
import math
import struct
import sys
import zlib

SIZE = 48
SAMPLES = 4  # per axis, for smooth edges

LENS_CENTRE = (19.0, 19.0)
LENS_RADIUS = 13.0
RIM_WIDTH = 3.5
HANDLE_FROM = (28.5, 28.5)
HANDLE_TO = (43.0, 43.0)
HANDLE_WIDTH = 7.0

RIM = (60, 60, 70)
GLASS = (170, 210, 240)
SHINE = (255, 255, 255)
HANDLE = (81, 4, 71)


def segment_distance(p, a, b):
    ax, ay = a
    bx, by = b
    px, py = p
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    cx, cy = ax + t * dx, ay + t * dy
    return math.hypot(px - cx, py - cy)


def sample(x, y):
    """Colour and opacity of one point, painted back to front."""
    colour, alpha = (0, 0, 0), 0.0

    def over(c, a):
        nonlocal colour, alpha
        out = a + alpha * (1 - a)
        if out > 0:
            colour = tuple((c[i] * a + colour[i] * alpha * (1 - a)) / out for i in range(3))
        alpha = out

    d = math.hypot(x - LENS_CENTRE[0], y - LENS_CENTRE[1])
    if segment_distance((x, y), HANDLE_FROM, HANDLE_TO) <= HANDLE_WIDTH / 2:
        over(HANDLE, 1.0)
    if d <= LENS_RADIUS - RIM_WIDTH / 2:
        over(GLASS, 0.55)
        if math.hypot(x - 14.5, y - 14.5) <= 4.0:
            over(SHINE, 0.8)
    if abs(d - LENS_RADIUS) <= RIM_WIDTH / 2:
        over(RIM, 1.0)
    return colour, alpha


def render():
    rows = []
    for py in range(SIZE):
        row = bytearray([0])  # filter type None
        for px in range(SIZE):
            r = g = b = a = 0.0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c, al = sample(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES)
                    r += c[0] * al
                    g += c[1] * al
                    b += c[2] * al
                    a += al
            n = SAMPLES * SAMPLES
            if a > 0:
                row += bytes([round(r / a), round(g / a), round(b / a), round(255 * a / n)])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "find_48.png"
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(render(), 9)) + chunk(b"IEND", b"")
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
