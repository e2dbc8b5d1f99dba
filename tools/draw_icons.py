#!/usr/bin/python3
"""Draws the Kavro mark (a line-stroke isometric cube on a rounded cream square) and writes
every icon file the program ships. Standard library only, so it runs anywhere; its output is
committed and the build never runs it.

Run from anywhere: /usr/bin/python3 tools/draw_icons.py
"""

import math
import pathlib
import struct
import zlib

ROOT = pathlib.Path(__file__).resolve().parent.parent

# Geometry in units of the 256 px master, so every size draws the same picture.
MASTER = 256.0
CORNER_RADIUS = 56.0
CUBE_RADIUS = 80.0  # centre to each hexagon corner
STROKE = 10.0
# Below this a 10/256 stroke fades to a smudge; small sizes keep a legible line instead.
MIN_STROKE_PX = 1.4

CREAM = (247, 243, 234)
INK = (27, 27, 27)

SUPERSAMPLE = 8  # per axis, only on pixels an edge crosses


def cube_segments():
    cx = cy = MASTER / 2
    # Pointy-top hexagon; corner k sits at angle -90 + 60k degrees, y pointing down.
    corners = []
    for k in range(6):
        a = math.radians(-90 + 60 * k)
        corners.append((cx + CUBE_RADIUS * math.cos(a), cy + CUBE_RADIUS * math.sin(a)))
    segments = [(corners[k], corners[(k + 1) % 6]) for k in range(6)]
    # The front corner is the centre: edges to the bottom, upper-right and upper-left corners.
    for k in (3, 1, 5):
        segments.append(((cx, cy), corners[k]))
    return segments


def segment_distance(px, py, seg):
    (ax, ay), (bx, by) = seg
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = 0.0 if t < 0.0 else 1.0 if t > 1.0 else t
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def rounded_square_sdf(px, py, half, radius):
    # Signed distance to a square centred at (half, half); negative inside.
    qx = abs(px - half) - (half - radius)
    qy = abs(py - half) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def render(size):
    scale = size / MASTER
    half = size / 2
    radius = CORNER_RADIUS * scale
    half_stroke = max(STROKE * scale, MIN_STROKE_PX) / 2
    segments = [((ax * scale, ay * scale), (bx * scale, by * scale))
                for (ax, ay), (bx, by) in cube_segments()]
    # A pixel's samples all lie within this of its centre.
    reach = math.sqrt(0.5) + 1e-9

    def sample(x, y):
        """(in_square, in_stroke) at one point."""
        if rounded_square_sdf(x, y, half, radius) > 0:
            return False, False
        d = min(segment_distance(x, y, s) for s in segments)
        return True, d <= half_stroke

    rows = []
    n = SUPERSAMPLE
    offsets = [(i + 0.5) / n for i in range(n)]
    for j in range(size):
        row = bytearray()
        for i in range(size):
            cx, cy = i + 0.5, j + 0.5
            sq = rounded_square_sdf(cx, cy, half, radius)
            dist = min(segment_distance(cx, cy, s) for s in segments)
            if sq > reach:
                row += b"\0\0\0\0"
                continue
            if sq < -reach and abs(dist - half_stroke) > reach:
                row += bytes(INK if dist < half_stroke else CREAM) + b"\xff"
                continue
            inside = inked = 0
            for oy in offsets:
                for ox in offsets:
                    a, b = sample(i + ox, j + oy)
                    inside += a
                    inked += b
            if inside == 0:
                row += b"\0\0\0\0"
                continue
            t = inked / inside
            rgb = bytes(round(c + (k - c) * t) for c, k in zip(CREAM, INK))
            row += rgb + bytes([round(255 * inside / (n * n))])
        rows.append(bytes(row))
    return rows


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_rows(rows):
    """Per-row filter choice by the least sum of absolute values, as libpng does."""
    bpp = 4
    out = bytearray()
    prev = bytes(len(rows[0]))
    for row in rows:
        candidates = []
        for ftype in range(5):
            f = bytearray(len(row))
            for x in range(len(row)):
                a = row[x - bpp] if x >= bpp else 0
                b = prev[x]
                c = prev[x - bpp] if x >= bpp else 0
                pred = (0, a, b, (a + b) // 2, paeth(a, b, c))[ftype]
                f[x] = (row[x] - pred) & 0xFF
            cost = sum(v if v < 128 else 256 - v for v in f)
            candidates.append((cost, ftype, f))
        _, ftype, f = min(candidates, key=lambda c: (c[0], c[1]))
        out.append(ftype)
        out += f
        prev = row
    return bytes(out)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def encode_png(rows):
    size = len(rows)
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    idat = zlib.compress(filter_rows(rows), 9)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", idat) + chunk(b"IEND", b"")


def encode_icns(pngs):
    # Entries Apple reads as PNG: small ones for list views, the rest for Retina and Finder.
    entries = [(b"icp4", 16), (b"icp5", 32), (b"ic11", 32), (b"ic12", 64), (b"ic07", 128),
               (b"ic13", 256), (b"ic08", 256)]
    body = b"".join(kind + struct.pack(">I", 8 + len(pngs[s])) + pngs[s] for kind, s in entries)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def encode_ico(pngs):
    order = [32, 16, 24, 48, 64, 256]
    header = struct.pack("<HHH", 0, 1, len(order))
    offset = len(header) + 16 * len(order)
    directory = b""
    for s in order:
        dim = s % 256  # 0 means 256
        directory += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(pngs[s]), offset)
        offset += len(pngs[s])
    return header + directory + b"".join(pngs[s] for s in order)


def main():
    pngs = {s: encode_png(render(s)) for s in (16, 24, 32, 48, 64, 128, 256)}
    icons = ROOT / "app" / "icons"
    icons.mkdir(parents=True, exist_ok=True)
    outputs = {
        ROOT / "src" / "icon.png": pngs[256],
        icons / "32x32.png": pngs[32],
        icons / "128x128.png": pngs[128],
        icons / "128x128@2x.png": pngs[256],
        icons / "icon.icns": encode_icns(pngs),
        icons / "icon.ico": encode_ico(pngs),
    }
    for path, data in outputs.items():
        path.write_bytes(data)
        print(f"{path.relative_to(ROOT)}: {len(data)} bytes")


if __name__ == "__main__":
    main()
