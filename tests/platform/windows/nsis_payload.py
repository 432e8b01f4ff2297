#!/usr/bin/env python3
"""Whether files are packed in an NSIS installer (solid LZMA, as velmora.nsi
builds it): prints "<file>: packed" or "<file>: absent" for each.

    nsis_payload.py <installer.exe> <file>...

The installer's data follows its first header (0xDEADBEEF "NullsoftInst", at
a 512-byte boundary, 28 bytes long) as one raw LZMA stream with the usual
5-byte properties in front; the packed files are in it byte for byte.
"""
import lzma
import struct
import sys


def payload(installer):
    data = open(installer, "rb").read()
    magic = struct.pack("<I", 0xDEADBEEF) + b"NullsoftInst"
    for offset in range(0, len(data), 512):
        if data[offset + 4:offset + 20] == magic:
            break
    else:
        sys.exit(f"{installer}: no NSIS header")
    body = data[offset + 28:]
    pb, rest = divmod(body[0], 45)
    lp, lc = divmod(rest, 9)
    dict_size = struct.unpack("<I", body[1:5])[0]
    decoder = lzma.LZMADecompressor(
        format=lzma.FORMAT_RAW,
        filters=[{"id": lzma.FILTER_LZMA1, "dict_size": dict_size, "lc": lc, "lp": lp, "pb": pb}])
    try:
        return decoder.decompress(body[5:])
    except lzma.LZMAError:
        # The stream has no end marker; what came out before the installer's
        # own trailing data (its signature) is the whole payload.
        return b""


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    packed = payload(sys.argv[1])
    if not packed:
        sys.exit(f"{sys.argv[1]}: could not unpack")
    for name in sys.argv[2:]:
        print(f"{name}: {'packed' if open(name, 'rb').read() in packed else 'absent'}")


main()
