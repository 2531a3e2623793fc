#!/usr/bin/env python3
"""Draws Quimbalet's icon (Quimbalet.ico) with the standard library alone.

The picture: a dark page of binary blocks (the old page data) and a white page of text lines
(the new page file), an orange arrow leading from the first to the second. Each size is drawn
from the same shapes, anti-aliased by supersampling.

Usage: make-icon.py OUTPUT.ico [OUTPUT.png]   (the PNG is the 256-pixel picture alone)
"""
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 256)
SUPERSAMPLE = 4

DARK_PAGE = (0x2B, 0x4C, 0x7E, 255)
DARK_EDGE = (0x1A, 0x30, 0x55, 255)
BLOCK = (0x8F, 0xB8, 0xE8, 255)
WHITE_PAGE = (0xFB, 0xFB, 0xF7, 255)
PAGE_EDGE = (0x50, 0x5A, 0x66, 255)
HEADER = (0x3C, 0x8D, 0xDA, 255)
LINE = (0x9A, 0xA4, 0xB0, 255)
ARROW = (0xF0, 0x8A, 0x24, 255)
ARROW_EDGE = (0xA8, 0x55, 0x0C, 255)


def rect(x0, y0, x1, y1, radius=0.0):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + radius), x1 - radius)
        cy = min(max(y, y0 + radius), y1 - radius)
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2
    return inside


def polygon(points):
    def inside(x, y):
        result = False
        j = len(points) - 1
        for i, (xi, yi) in enumerate(points):
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result
    return inside


def outlined(shape_outer, shape_inner, edge, fill):
    """A shape drawn as an edge colour with the fill inside it."""
    return [(shape_outer, edge), (shape_inner, fill)]


def scene(size):
    """Shapes in a unit square, back to front. Small sizes leave out the fine detail."""
    layers = []
    w = 1.5 / size if size < 48 else 0.02  # edge width: at least about one pixel
    # The old page: dark, behind, top left.
    layers += outlined(rect(0.06, 0.04, 0.56, 0.70, 0.05), rect(0.06 + w, 0.04 + w, 0.56 - w, 0.70 - w, 0.04),
                       DARK_EDGE, DARK_PAGE)
    rows = 3 if size < 32 else 4
    for row in range(rows):
        for col in range(3):
            if (row + col) % 3 == 1 and size >= 24:
                continue
            bx = 0.13 + col * 0.13
            by = 0.11 + row * (0.50 / rows)
            layers.append((rect(bx, by, bx + 0.09, by + 0.30 / rows), BLOCK))
    # The new page: white, in front, bottom right.
    layers += outlined(rect(0.40, 0.26, 0.94, 0.96, 0.05), rect(0.40 + w, 0.26 + w, 0.94 - w, 0.96 - w, 0.04),
                       PAGE_EDGE, WHITE_PAGE)
    layers.append((rect(0.40 + w, 0.26 + w, 0.94 - w, 0.40, 0.03), HEADER))
    lines = 3 if size < 32 else 5
    for i in range(lines):
        y = 0.47 + i * (0.42 / lines)
        length = 0.42 if i % 2 == 0 else 0.30
        layers.append((rect(0.47, y, 0.47 + length, y + max(0.045, 1.2 / size)), LINE))
    # The arrow from the old page to the new one.
    shaft_top, shaft_bottom = 0.74, 0.84
    tip = [(0.02, shaft_top), (0.30, shaft_top), (0.30, 0.66), (0.46, 0.79), (0.30, 0.92),
           (0.30, shaft_bottom), (0.02, shaft_bottom)]
    inner = [(0.02 + w, shaft_top + w), (0.30 + w, shaft_top + w), (0.30 + w, 0.66 + 2.2 * w),
             (0.46 - 1.6 * w, 0.79), (0.30 + w, 0.92 - 2.2 * w), (0.30 + w, shaft_bottom - w),
             (0.02 + w, shaft_bottom - w)]
    layers += outlined(polygon(tip), polygon(inner), ARROW_EDGE, ARROW)
    return layers


def render(size):
    layers = scene(size)
    pixels = []
    n = SUPERSAMPLE
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(n):
                for sx in range(n):
                    x = (px + (sx + 0.5) / n) / size
                    y = (py + (sy + 0.5) / n) / size
                    colour = None
                    for inside, c in layers:
                        if inside(x, y):
                            colour = c
                    if colour:
                        a = colour[3] / 255.0
                        acc[0] += colour[0] * a
                        acc[1] += colour[1] * a
                        acc[2] += colour[2] * a
                        acc[3] += a
            coverage = acc[3] / (n * n)
            if coverage == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(round(acc[i] / acc[3]) for i in range(3)) + (round(coverage * 255),))
        pixels.append(row)
    return pixels


def png(pixels):
    size = len(pixels)
    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def dib(pixels):
    """A 32-bit icon image: bottom-up BGRA rows and the AND mask."""
    size = len(pixels)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(bytes((p[2], p[1], p[0], p[3])) for row in reversed(pixels) for p in row)
    mask_row = ((size + 31) // 32) * 4
    mask = b""
    for row in reversed(pixels):
        bits = bytearray(mask_row)
        for x, p in enumerate(row):
            if p[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    return header + colour + mask


def ico(images):
    entries = b""
    data = b""
    offset = 6 + 16 * len(images)
    for size, blob in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset)
        data += blob
        offset += len(blob)
    return struct.pack("<HHH", 0, 1, len(images)) + entries + data


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    images = []
    for size in SIZES:
        pixels = render(size)
        images.append((size, png(pixels) if size >= 256 else dib(pixels)))
        if size == 256 and len(sys.argv) == 3:
            with open(sys.argv[2], "wb") as f:
                f.write(png(pixels))
    with open(sys.argv[1], "wb") as f:
        f.write(ico(images))


if __name__ == "__main__":
    main()
