#!/usr/bin/env python3
"""Draws the diagnostic dialog's bitmaps and its icon as PNG files beside this script.

Standard library only. Shapes are sampled 4 x 4 times per pixel so the small status icons keep
smooth edges at their real 10 x 10 size. Run it again after changing a drawing and commit the
PNG files with the change.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = 4


def hex_rgb(text):
    text = text.lstrip('#')
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


def lerp(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


class Canvas:
    def __init__(self, width, height, fill=(255, 255, 255, 255)):
        self.width, self.height = width, height
        self.pixels = [[list(fill) for _ in range(width)] for _ in range(height)]

    def set(self, x, y, rgb, alpha=255):
        self.pixels[y][x] = [*rgb, alpha]

    def blend(self, x, y, rgb, coverage):
        if coverage <= 0:
            return
        p = self.pixels[y][x]
        a_src = coverage
        a_dst = p[3] / 255.0
        a_out = a_src + a_dst * (1 - a_src)
        for i in range(3):
            p[i] = round((rgb[i] * a_src + p[i] * a_dst * (1 - a_src)) / a_out) if a_out else 0
        p[3] = round(a_out * 255)

    def shape(self, inside, rgb):
        """Blends `rgb` wherever inside(x, y) holds, with coverage from sub-samples."""
        for y in range(self.height):
            for x in range(self.width):
                hits = 0
                for sy in range(SAMPLES):
                    for sx in range(SAMPLES):
                        if inside(x + (sx + 0.5) / SAMPLES, y + (sy + 0.5) / SAMPLES):
                            hits += 1
                self.blend(x, y, rgb, hits / (SAMPLES * SAMPLES))

    def write_png(self, name):
        raw = b''.join(b'\x00' + bytes(v for p in row for v in p) for row in self.pixels)

        def chunk(kind, data):
            body = kind + data
            return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body))

        header = struct.pack('>IIBBBBB', self.width, self.height, 8, 6, 0, 0, 0)
        data = (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) +
                chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))
        with open(os.path.join(HERE, name), 'wb') as f:
            f.write(data)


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


def segment(x0, y0, x1, y1, width):
    r2 = (width / 2.0) ** 2
    dx, dy = x1 - x0, y1 - y0
    length2 = dx * dx + dy * dy

    def inside(x, y):
        t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / length2))
        px, py = x0 + t * dx, y0 + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= r2
    return inside


def polyline(points, width):
    parts = [segment(*points[i], *points[i + 1], width) for i in range(len(points) - 1)]
    return lambda x, y: any(p(x, y) for p in parts)


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def rounded_rect(left, top, right, bottom, radius):
    def inside(x, y):
        if not (left <= x <= right and top <= y <= bottom):
            return False
        cx = min(max(x, left + radius), right - radius)
        cy = min(max(y, top + radius), bottom - radius)
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius
    return inside


def vertical_gradient(width, height, top, bottom, last_row=None):
    canvas = Canvas(width, height)
    for y in range(height):
        rgb = lerp(hex_rgb(top), hex_rgb(bottom), y / max(1, height - 1))
        if last_row and y == height - 1:
            rgb = hex_rgb(last_row)
        for x in range(width):
            canvas.set(x, y, rgb)
    return canvas


HEADER_TOP, HEADER_BOTTOM, HEADER_EDGE = '#F5F8FB', '#DDE5EE', '#A7B6C6'


def header_background():  # 129
    return vertical_gradient(20, 22, HEADER_TOP, HEADER_BOTTOM, HEADER_EDGE)


def header_separator():  # 130: a groove, dark then light, on the header's own gradient
    canvas = header_background()
    canvas.width = 4
    canvas.pixels = [row[:4] for row in canvas.pixels]
    for y in range(3, 19):
        canvas.set(1, y, hex_rgb('#B4C1CE'))
        canvas.set(2, y, hex_rgb('#FFFFFF'))
    return canvas


def section_background():  # 133
    return vertical_gradient(20, 20, '#F8F9FA', '#E9ECEF', '#DADFE4')


def rule():  # 141
    canvas = Canvas(10, 2)
    for y in range(2):
        for x in range(10):
            canvas.set(x, y, hex_rgb('#C9D2DB'))
    return canvas


def arrow():  # 140: this step is running
    canvas = Canvas(10, 10)
    canvas.shape(polygon([(2.0, 0.8), (8.9, 5.0), (2.0, 9.2)]), hex_rgb('#2B7BD6'))
    return canvas


def warning():  # 142: needs attention
    canvas = Canvas(10, 10)
    canvas.shape(polygon([(5.0, 0.3), (9.9, 9.5), (0.1, 9.5)]), hex_rgb('#F29100'))
    canvas.shape(segment(5.0, 3.6, 5.0, 6.3, 1.4), hex_rgb('#FFFFFF'))
    canvas.shape(circle(5.0, 8.1, 0.75), hex_rgb('#FFFFFF'))
    return canvas


def check():  # 143: normal
    canvas = Canvas(10, 10)
    canvas.shape(polyline([(1.3, 5.2), (3.9, 7.9), (8.8, 2.0)], 2.0), hex_rgb('#2E9B45'))
    return canvas


def cross():  # 144: failed
    canvas = Canvas(10, 10)
    canvas.shape(segment(1.8, 1.8, 8.2, 8.2, 2.0), hex_rgb('#E02F2F'))
    canvas.shape(segment(8.2, 1.8, 1.8, 8.2, 2.0), hex_rgb('#E02F2F'))
    return canvas


def blank():  # 161: waiting for its turn
    return Canvas(10, 10)


def application_icon():  # 128: a screen with a pulse line and a check badge
    canvas = Canvas(64, 64, fill=(0, 0, 0, 0))
    canvas.shape(rounded_rect(2, 2, 62, 62, 12), hex_rgb('#2F6FED'))
    canvas.shape(rounded_rect(10, 14, 54, 44, 4), hex_rgb('#FFFFFF'))
    canvas.shape(rounded_rect(13, 17, 51, 41, 2), hex_rgb('#1C3F8C'))
    canvas.shape(polyline([(15, 30), (23, 30), (27, 22), (32, 37), (36, 27), (39, 30), (49, 30)],
                          2.4), hex_rgb('#7CF2A6'))
    canvas.shape(segment(24, 51, 40, 51, 3.0), hex_rgb('#FFFFFF'))
    canvas.shape(segment(32, 44, 32, 50, 3.0), hex_rgb('#FFFFFF'))
    canvas.shape(circle(50, 48, 9.5), hex_rgb('#FFFFFF'))
    canvas.shape(circle(50, 48, 8.0), hex_rgb('#2E9B45'))
    canvas.shape(polyline([(45.8, 48.3), (48.9, 51.4), (54.4, 45.0)], 2.2), hex_rgb('#FFFFFF'))
    return canvas


BITMAPS = {
    '128.png': application_icon,
    '129.png': header_background,
    '130.png': header_separator,
    '133.png': section_background,
    '140.png': arrow,
    '141.png': rule,
    '142.png': warning,
    '143.png': check,
    '144.png': cross,
    '161.png': blank,
}

if __name__ == '__main__':
    for name, draw in BITMAPS.items():
        draw().write_png(name)
