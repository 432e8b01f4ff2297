#!/usr/bin/env python3
"""Turns rendered PNGs into the packaging icons, deterministically.

  icon_pack.py rgba IN.png OUT.png       re-encode as 8-bit RGBA, no ancillary chunks
  icon_pack.py ico OUT.ico A.png ...     Windows icon: one PNG-compressed entry per file
  icon_pack.py icns OUT.icns TYPE=A.png ...   macOS icon: PNG-based entries (ic07, icp4, ...)

Only the standard library is used, so the output depends on nothing but the
input pixels and zlib.
"""
import struct
import sys
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def read_chunks(data):
    if not data.startswith(PNG_SIGNATURE):
        raise SystemExit("not a PNG file")
    pos = len(PNG_SIGNATURE)
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        yield kind, data[pos + 8:pos + 8 + length]
        pos += 12 + length


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def unfilter(raw, width, height, bpp):
    stride = width * bpp
    rows, prev, pos = [], bytearray(stride), 0
    for _ in range(height):
        ftype, line = raw[pos], bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if ftype == 1:
                line[i] = (line[i] + a) & 0xFF
            elif ftype == 2:
                line[i] = (line[i] + b) & 0xFF
            elif ftype == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif ftype == 4:
                line[i] = (line[i] + paeth(a, b, c)) & 0xFF
            elif ftype != 0:
                raise SystemExit("bad PNG filter type %d" % ftype)
        rows.append(bytes(line))
        prev = line
    return rows


def decode_rgba(data):
    """8-bit RGB or RGBA, non-interlaced PNG -> (width, height, RGBA rows)."""
    idat, header = b"", None
    for kind, body in read_chunks(data):
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise SystemExit("unsupported PNG layout (depth %d, colour type %d)" % (depth, colour))
    bpp = 3 if colour == 2 else 4
    rows = unfilter(zlib.decompress(idat), width, height, bpp)
    if bpp == 3:
        rows = [b"".join(row[i:i + 3] + b"\xff" for i in range(0, len(row), 3)) for row in rows]
    return width, height, rows


def filtered(row, prev, bpp=4):
    """The row under the filter with the smallest sum of absolute values."""
    candidates = []
    for ftype in range(5):
        out = bytearray([ftype])
        for i, x in enumerate(row):
            a = row[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            pred = (0, a, b, (a + b) // 2, paeth(a, b, c))[ftype]
            out.append((x - pred) & 0xFF)
        score = sum(v if v < 128 else 256 - v for v in out[1:])
        candidates.append((score, ftype, bytes(out)))
    return min(candidates)[2]


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def encode_rgba(width, height, rows):
    raw, prev = b"", bytes(width * 4)
    for row in rows:
        raw += filtered(row, prev)
        prev = row
    return (PNG_SIGNATURE + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def png_size(data):
    for kind, body in read_chunks(data):
        if kind == b"IHDR":
            return struct.unpack(">II", body[:8])
    raise SystemExit("PNG without IHDR")


def pack_ico(images):
    header = struct.pack("<HHH", 0, 1, len(images))
    directory, blobs, offset = b"", b"", 6 + 16 * len(images)
    for data in images:
        width, height = png_size(data)
        # A size of 256 is written as 0; 32 bits per pixel, one plane.
        directory += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return header + directory + blobs


def pack_icns(entries):
    body = b"".join(kind.encode("ascii") + struct.pack(">I", 8 + len(data)) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main(argv):
    if len(argv) == 4 and argv[1] == "rgba":
        write(argv[3], encode_rgba(*decode_rgba(read(argv[2]))))
    elif len(argv) >= 4 and argv[1] == "ico":
        write(argv[2], pack_ico([read(p) for p in argv[3:]]))
    elif len(argv) >= 4 and argv[1] == "icns":
        write(argv[2], pack_icns([(arg.split("=", 1)[0], read(arg.split("=", 1)[1])) for arg in argv[3:]]))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
