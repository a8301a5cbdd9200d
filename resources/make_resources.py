#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Synthesizes the program's sounds and draws its icon, picture and glyphs.

Standard library only. The output is byte-for-byte reproducible: run it again and git shows no
change. Usage: /usr/bin/python3 resources/make_resources.py [output folder, default: this folder]
"""

import math
import os
import struct
import sys
import wave
import zlib

RATE = 44100

# --------------------------------------------------------------------------------------- sound


def chime(freq, length, amplitude):
    """One soft bell-like tone: quick raised-cosine attack, exponential decay, a little overtone."""
    attack = int(0.008 * RATE)
    release = int(0.030 * RATE)
    count = int(length * RATE)
    tau = length / 3.5
    out = []
    for i in range(count):
        t = i / RATE
        env = math.exp(-t / tau)
        if i < attack:
            env *= 0.5 - 0.5 * math.cos(math.pi * i / attack)
        if i >= count - release:
            env *= 0.5 - 0.5 * math.cos(math.pi * (count - i) / release)
        phase = 2.0 * math.pi * freq * t
        tone = math.sin(phase) + 0.22 * math.sin(2.0 * phase) + 0.06 * math.sin(3.0 * phase)
        out.append(amplitude * env * tone)
    return out


def mix(notes, total):
    """notes: (start in s, freq, length in s). Peak normalised to half of full scale."""
    buf = [0.0] * int(total * RATE)
    for start, freq, length in notes:
        offset = int(start * RATE)
        for i, v in enumerate(chime(freq, length, 1.0)):
            if offset + i < len(buf):
                buf[offset + i] += v
    peak = max(abs(v) for v in buf) or 1.0
    fade = int(0.004 * RATE)
    for i in range(fade):
        g = i / fade
        buf[i] *= g
        buf[-1 - i] *= g
    buf[-1] = 0.0
    return [v * 0.5 / peak for v in buf]


def write_wav(path, samples):
    frames = b"".join(struct.pack("<h", max(-32767, min(32767, round(v * 32767)))) for v in samples)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(frames)


G5, C6, E6, A5, E5, C5 = 783.99, 1046.50, 1318.51, 880.00, 659.26, 523.25


def start_sound():
    # rising fourth, G5 then C6
    return mix([(0.0, G5, 0.20), (0.11, C6, 0.19)], 0.30)


def finish_sound():
    # falling triad, E6, C6, G5
    return mix([(0.0, E6, 0.26), (0.17, C6, 0.26), (0.34, G5, 0.26)], 0.60)


# ------------------------------------------------------------------------------------- drawing
# Shapes are signed distance functions in pixel units; coverage = clamp(0.5 - distance), which
# gives one-pixel anti-aliasing without supersampling.


class Canvas:
    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]

    def fill(self, sdf, colour, bounds=None):
        """colour: (r, g, b[, a]) 0..255, or a function (x, y) -> such a tuple."""
        x0, y0, x1, y1 = bounds or (0, 0, self.width, self.height)
        x0, y0 = max(0, int(math.floor(x0)) - 1), max(0, int(math.floor(y0)) - 1)
        x1, y1 = min(self.width, int(math.ceil(x1)) + 1), min(self.height, int(math.ceil(y1)) + 1)
        for y in range(y0, y1):
            for x in range(x0, x1):
                cx, cy = x + 0.5, y + 0.5
                cover = 0.5 - sdf(cx, cy)
                if cover <= 0.0:
                    continue
                cover = min(cover, 1.0)
                c = colour(cx, cy) if callable(colour) else colour
                a = cover * (c[3] / 255.0 if len(c) > 3 else 1.0)
                self._over(x, y, c, a)

    def _over(self, x, y, c, a):
        p = self.px[y * self.width + x]
        out_a = a + p[3] * (1.0 - a)
        if out_a <= 0.0:
            return
        for k in range(3):
            p[k] = (c[k] * a + p[k] * p[3] * (1.0 - a)) / out_a
        p[3] = out_a

    def png(self):
        raw = bytearray()
        for y in range(self.height):
            raw.append(0)
            for x in range(self.width):
                p = self.px[y * self.width + x]
                raw += bytes(max(0, min(255, round(v))) for v in p[:3])
                raw.append(max(0, min(255, round(p[3] * 255.0))))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def rounded_box(cx, cy, half_w, half_h, radius):
    def sdf(x, y):
        qx = abs(x - cx) - (half_w - radius)
        qy = abs(y - cy) - (half_h - radius)
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - radius
    return sdf


def capsule(ax, ay, bx, by, radius):
    def sdf(x, y):
        dx, dy = bx - ax, by - ay
        length2 = dx * dx + dy * dy
        t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / length2))
        return math.hypot(x - ax - t * dx, y - ay - t * dy) - radius
    return sdf


def union(*sdfs):
    return lambda x, y: min(f(x, y) for f in sdfs)


def vertical_gradient(top, bottom, y0, y1):
    def colour(_x, y):
        t = max(0.0, min(1.0, (y - y0) / (y1 - y0)))
        return tuple(a + (b - a) * t for a, b in zip(top, bottom))
    return colour


# Seven-segment digits: a top, b upper right, c lower right, d bottom, e lower left,
# f upper left, g middle.
SEGMENTS = {
    "0": "abcdef", "1": "bc", "2": "abged", "3": "abgcd", "4": "fgbc",
    "5": "afgcd", "6": "afgedc", "7": "abc", "8": "abcdefg", "9": "abcdfg",
}


def digit_strokes(ch, left, top, width, height, stroke):
    r = stroke / 2.0
    x0, x1 = left + r, left + width - r
    y0, ym, y1 = top + r, top + height / 2.0, top + height - r
    ends = {
        "a": (x0, y0, x1, y0), "b": (x1, y0, x1, ym), "c": (x1, ym, x1, y1),
        "d": (x0, y1, x1, y1), "e": (x0, ym, x0, y1), "f": (x0, y0, x0, ym), "g": (x0, ym, x1, ym),
    }
    return [capsule(*ends[s], r) for s in SEGMENTS[ch]]


MAROON = (128, 0, 0)
PANEL_FACE = (246, 242, 230)
INK = (24, 24, 24)


def icon(size):
    """A maroon tile with the 3 x 3 number panels of the test; from 48 px on, each panel shows
    one of the practice numbers 11 .. 99."""
    u = size / 32.0
    c = Canvas(size, size)
    c.fill(rounded_box(size / 2, size / 2, 15.0 * u, 15.0 * u, 5.0 * u),
           vertical_gradient((168, 24, 24), (104, 0, 0), 0, size))
    cell, gap = 7.6 * u, 1.3 * u
    if size < 32:
        # whole pixels, or the gaps blur away
        cell, gap = math.floor(cell), max(1, round(gap))
    start = (size - (3 * cell + 2 * gap)) / 2.0
    if size < 32:
        start = math.floor(start)
    for p in range(9):
        row, col = divmod(p, 3)
        left, top = start + col * (cell + gap), start + row * (cell + gap)
        box = (left, top, left + cell, top + cell)
        c.fill(rounded_box(left + cell / 2, top + cell / 2, cell / 2, cell / 2, 1.1 * u),
               PANEL_FACE, box)
        if size >= 48:
            w, h = 2.1 * u, 4.0 * u
            stroke = max(0.55 * u, 1.0)
            gap_digits = 0.7 * u
            dx = left + (cell - (2 * w + gap_digits)) / 2.0
            dy = top + (cell - h) / 2.0
            text = str(11 * (p + 1))
            for k, ch in enumerate(text):
                strokes = digit_strokes(ch, dx + k * (w + gap_digits), dy, w, h, stroke)
                c.fill(union(*strokes), INK, box)
    return c


def key_caps():
    """Two key caps side by side, left arrow and right arrow, 48 x 22."""
    c = Canvas(48, 22)
    for k, direction in enumerate((-1, 1)):
        x = k * 26.0
        cx = x + 11.0
        c.fill(rounded_box(cx, 11.0, 11.0, 11.0, 3.0), (96, 96, 96))
        c.fill(rounded_box(cx, 11.0, 10.0, 10.0, 2.5), (168, 168, 168))
        c.fill(rounded_box(cx, 9.5, 7.8, 7.5, 2.0),
               vertical_gradient((252, 252, 252), (220, 220, 220), 2.0, 17.0))
        tip, tail = cx + 5.0 * direction, cx - 5.0 * direction
        arrow = union(capsule(tail, 9.5, tip, 9.5, 1.0),
                      capsule(tip, 9.5, tip - 3.6 * direction, 5.9, 1.0),
                      capsule(tip, 9.5, tip - 3.6 * direction, 13.1, 1.0))
        c.fill(arrow, (0, 0, 0))
    return c


def check_mark(colour, disabled):
    """16 x 16 check; the disabled form is grey with a white emboss one pixel down-right, the
    way the desktop draws a disabled button glyph."""
    c = Canvas(16, 16)

    def mark(dx, dy):
        return union(capsule(3.0 + dx, 8.5 + dy, 6.5 + dx, 12.0 + dy, 1.4),
                     capsule(6.5 + dx, 12.0 + dy, 13.0 + dx, 4.0 + dy, 1.4))
    if disabled:
        c.fill(mark(1.0, 1.0), (255, 255, 255))
        c.fill(mark(0.0, 0.0), (128, 128, 128))
    else:
        c.fill(mark(0.0, 0.0), colour)
    return c


def write_ico(path, pngs):
    """pngs: list of (size, png bytes). ICO entries holding PNG data (Vista and later)."""
    header = struct.pack("<HHH", 0, 1, len(pngs))
    offset = len(header) + 16 * len(pngs)
    entries, data = b"", b""
    for size, png in pngs:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(png), offset + len(data))
        data += png
    with open(path, "wb") as f:
        f.write(header + entries + data)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for sub in ("sounds", "icons", "pictures", "glyphs"):
        os.makedirs(os.path.join(out, sub), exist_ok=True)

    write_wav(os.path.join(out, "sounds", "ID_start.wav"), start_sound())
    write_wav(os.path.join(out, "sounds", "ID_Finish.wav"), finish_sound())

    pngs = []
    for size in (16, 32, 48, 64, 128, 256):
        png = icon(size).png()
        pngs.append((size, png))
        write(os.path.join(out, "icons", "delk-vzp5-%d.png" % size), png)
    write(os.path.join(out, "icons", "delk-vzp5.png"), pngs[-1][1])
    write_ico(os.path.join(out, "icons", "delk-vzp5.ico"), pngs)

    write(os.path.join(out, "pictures", "left-right-keys.png"), key_caps().png())

    green, red = (0, 128, 0), (200, 0, 0)
    write(os.path.join(out, "glyphs", "check-green.png"), check_mark(green, False).png())
    write(os.path.join(out, "glyphs", "check-green-disabled.png"), check_mark(green, True).png())
    write(os.path.join(out, "glyphs", "check-red.png"), check_mark(red, False).png())
    write(os.path.join(out, "glyphs", "check-red-disabled.png"), check_mark(red, True).png())


if __name__ == "__main__":
    main()
