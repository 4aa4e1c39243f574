#!/usr/bin/env python3
# Makes the picture sets of tests/data/pictures, which tests embed in place of the program's own
# pictures.  Plain Python (zlib), no imaging library.  The files are committed; run this again only to
# change them.
import os
import struct
import zlib

os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))


def png(path, w, h, px):
    raw = b''.join(b'\x00' + b''.join(bytes(px(x, y)) for x in range(w)) for y in range(h))

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)

    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


# Check overlays that are easy to tell apart once scaled into a tile's square: the small one covers
# the left half, the large one the bottom half (opaque black: only the alpha shape counts).
png('tests/data/pictures/overlays/FBCHECKEDS.png', 60, 60, lambda x, y: (0, 0, 0, 255 if x < 30 else 0))
png('tests/data/pictures/overlays/FBCHECKEDL.png', 90, 90, lambda x, y: (0, 0, 0, 255 if y >= 45 else 0))
# Banners in plain colours; BANNER1 is no picture, BANNER2 and SPLASH are absent.
png('tests/data/pictures/banners/BANNER0.png', 600, 64, lambda x, y: (200, 30, 30, 255))
png('tests/data/pictures/banners/BANNER3.png', 600, 64, lambda x, y: (30, 30, 200, 255))
with open('tests/data/pictures/banners/BANNER1.png', 'wb') as f:
    f.write(b'this is not a picture\n')
