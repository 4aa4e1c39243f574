"""Pillow's half of bench_imaging: times single operations on request, so that the two programs
take turns and run under the same machine load.

Usage: pillow_bench.py PICTURE.png
Reads commands from standard input, one per line, and answers each with the seconds it took:
  resize FILTER WIDTH HEIGHT      FILTER: lanczos3, mitchell (Pillow's BICUBIC), triangle and linear
                                  (BILINEAR), nearest
  read PATH                       open and decode a file
  write_tga raw32|rle24           encode the picture as TGA into memory
Run it with Debian's /usr/bin/python3, which has python3-pil.
"""
import io
import sys
import time

from PIL import Image


def main():
    src = Image.open(sys.argv[1])
    src.load()
    src = src.convert("RGBA")
    rgb = src.convert("RGB")
    # Pillow has no Mitchell filter; BICUBIC (a = -0.5) is its nearest cubic.
    filters = {"lanczos3": Image.LANCZOS, "mitchell": Image.BICUBIC, "triangle": Image.BILINEAR,
               "linear": Image.BILINEAR, "nearest": Image.NEAREST}
    print("ready", flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        start = time.perf_counter()
        if words[0] == "resize":
            src.resize((int(words[2]), int(words[3])), filters[words[1]])
        elif words[0] == "read":
            with Image.open(words[1]) as im:
                im.load()
        elif words[0] == "write_tga":
            buf = io.BytesIO()
            if words[1] == "raw32":
                src.save(buf, format="TGA")
            else:
                rgb.save(buf, format="TGA", compression="tga_rle")
        else:
            print("error", flush=True)
            continue
        print(f"{time.perf_counter() - start:.6f}", flush=True)


if __name__ == "__main__":
    main()
