#!/usr/bin/env python3
"""Draws the updater's window images (logo.ico, login_min_white.png,
login_close_white.png) into this folder. Run it again after a change here."""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def png(path, w, h, pixel):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(w)) for y in range(h))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(data)


def coverage(d):
    """Anti-aliased coverage from a signed distance (inside < 0)."""
    return max(0.0, min(1.0, 0.5 - d))


def logo_pixel(x, y):
    cx, cy = x + 0.5, y + 0.5
    # Rounded square, radius 7, blue gradient from top to bottom.
    qx, qy = abs(cx - 16) - 9, abs(cy - 16) - 9
    box = math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - 6
    a = coverage(box)
    t = y / 31
    r, g, b = int(40 + 20 * t), int(140 - 60 * t), int(230 - 50 * t)
    # White arrow pointing up: a triangle head and a shaft.
    head = max(cy - 17, abs(cx - 16) - (cy - 7) * 0.9, 7 - cy)
    shaft = max(abs(cx - 16) - 2.5, 16 - cy, cy - 25)
    white = coverage(min(head, shaft))
    r, g, b = (int(c * (1 - white) + 255 * white) for c in (r, g, b))
    return (r, g, b, int(255 * a))


def min_pixel(x, y):
    d = max(abs(x + 0.5 - 25) - 11, abs(y + 0.5 - 25) - 1.5)
    return (255, 255, 255, int(255 * coverage(d)))


def close_pixel(x, y):
    cx, cy = x + 0.5 - 16, y + 0.5 - 16
    d1 = abs(cx - cy) / math.sqrt(2) - 1.2
    d2 = abs(cx + cy) / math.sqrt(2) - 1.2
    d = max(min(d1, d2), max(abs(cx), abs(cy)) - 8)
    return (255, 255, 255, int(255 * coverage(d)))


def ico(path, size, pixel):
    rows = []
    for y in reversed(range(size)):  # DIB rows run bottom-up
        rows.append(b"".join(bytes((b, g, r, a)) for r, g, b, a in (pixel(x, y) for x in range(size))))
    xor = b"".join(rows)
    mask_row = ((size + 31) // 32) * 4
    and_mask = b"\0" * (mask_row * size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(and_mask), 0, 0, 0, 0)
    image = header + xor + and_mask
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), 22)
    with open(path, "wb") as f:
        f.write(directory + image)


if __name__ == "__main__":
    ico(os.path.join(HERE, "logo.ico"), 32, logo_pixel)
    png(os.path.join(HERE, "login_min_white.png"), 50, 50, min_pixel)
    png(os.path.join(HERE, "login_close_white.png"), 32, 32, close_pixel)
