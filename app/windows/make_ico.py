#!/usr/bin/python3
"""Makes the Windows icon file from resources/icon.png, byte for byte the same on every run.

The .ico holds 16, 32 and 48 pixel 32-bit images with alpha (BMP form, for the title bar and
lists) and the 256 pixel image as PNG. Only the standard library is used, so the result does
not depend on an image tool's version.

usage: make_ico.py icon.png out.ico
"""

import struct
import sys
import zlib

SMALL_SIZES = (16, 32, 48)
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def read_png_rgba(data):
    """Decodes an 8-bit, non-interlaced RGBA or RGB PNG into (width, height, rows of RGBA bytes)."""
    if not data.startswith(PNG_SIGNATURE):
        raise ValueError("not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError("icon.png must be 8-bit RGB or RGBA, not interlaced")
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous, pos = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[pos], bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            upper_left = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + ((left + up) >> 1)) & 0xFF
            elif kind == 4:
                p = left + up - upper_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - upper_left)
                predictor = left if pa <= pb and pa <= pc else (up if pb <= pc else upper_left)
                line[i] = (line[i] + predictor) & 0xFF
        previous = line
        if channels == 3:
            line = bytearray(b"".join(bytes(line[i:i + 3]) + b"\xff" for i in range(0, stride, 3)))
        rows.append(line)
    return width, height, rows


def weights(source, target):
    """For each target pixel, the (source index, covered fraction) pairs of an area average."""
    scale = source / target
    table = []
    for t in range(target):
        start, end = t * scale, (t + 1) * scale
        pairs, s = [], int(start)
        while s < end and s < source:
            cover = min(end, s + 1) - max(start, s)
            if cover > 1e-12:
                pairs.append((s, cover / scale))
            s += 1
        table.append(pairs)
    return table


def resize(width, height, rows, size):
    """Area-averages to size × size in premultiplied alpha, so transparent pixels add no colour."""
    pre = []
    for row in rows:
        line = []
        for x in range(width):
            r, g, b, a = row[4 * x:4 * x + 4]
            line.append((r * a / 255.0, g * a / 255.0, b * a / 255.0, float(a)))
        pre.append(line)
    across = weights(width, size)
    down = weights(height, size)
    horizontal = [[tuple(sum(line[s][c] * w for s, w in pairs) for c in range(4)) for pairs in across]
                  for line in pre]
    out = []
    for pairs in down:
        line = bytearray()
        for x in range(size):
            r, g, b, a = (sum(horizontal[s][x][c] * w for s, w in pairs) for c in range(4))
            alpha = int(round(a))
            if alpha <= 0:
                line += b"\0\0\0\0"
                continue
            line += bytes(min(255, int(round(v * 255.0 / a))) for v in (r, g, b)) + bytes((min(255, alpha),))
        out.append(line)
    return out


def bmp_image(rows, size):
    """A 32-bit icon image: BITMAPINFOHEADER, bottom-up BGRA, then the 1-bit transparency mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, size * size * 4, 0, 0, 0, 0)
    pixels = bytearray()
    mask = bytearray()
    mask_stride = ((size + 31) // 32) * 4
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x in range(size):
            r, g, b, a = row[4 * x:4 * x + 4]
            pixels += bytes((b, g, r, a))
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(pixels) + bytes(mask)


def png_image(rows, size):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    raw = b"".join(b"\0" + bytes(row) for row in rows)
    return (PNG_SIGNATURE + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main(source, target):
    with open(source, "rb") as f:
        data = f.read()
    width, height, rows = read_png_rgba(data)
    images = [(size, bmp_image(resize(width, height, rows, size), size)) for size in SMALL_SIZES]
    # The source itself when it already is the 256 pixel image, so it is stored unchanged.
    big = data if (width, height) == (256, 256) and data[25] == 6 else png_image(resize(width, height, rows, 256), 256)
    images.append((256, big))

    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, blob in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    out += b"".join(blob for _, blob in images)
    with open(target, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[-1])
    main(sys.argv[1], sys.argv[2])
