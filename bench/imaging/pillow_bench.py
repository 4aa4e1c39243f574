"""Times Pillow on the same operations as bench_imaging, for a side-by-side run.

Usage: pillow_bench.py PICTURE.png WORKDIR REPEATS
Prints one line per operation: "<name> <median seconds>".  Run it with Debian's /usr/bin/python3,
which has python3-pil.
"""
import io
import os
import statistics
import sys
import time

from PIL import Image


def median_time(fn, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    picture, workdir, repeats = sys.argv[1], sys.argv[2], int(sys.argv[3])
    src = Image.open(picture)
    src.load()
    src = src.convert("RGBA")
    # Pillow has no Mitchell filter; BICUBIC (a = -0.5) is its nearest cubic.
    filters = {"lanczos3": Image.LANCZOS, "mitchell": Image.BICUBIC, "triangle": Image.BILINEAR}
    for name, flt in filters.items():
        for label, size, n in (("shrink", (1000, 750), repeats), ("enlarge", (8000, 6000), max(1, repeats // 2))):
            t = median_time(lambda: src.resize(size, flt), n)
            print(f"resize_{name}_{label} {t:.6f}", flush=True)

    def read(path):
        def go():
            with Image.open(path) as im:
                im.load()
        return go

    def write_tga(rle):
        def go():
            buf = io.BytesIO()
            src.save(buf, format="TGA", compression="tga_rle" if rle else None)
        return go

    print(f"tga_write_raw32 {median_time(write_tga(False), repeats):.6f}", flush=True)
    rgb = src.convert("RGB")

    def write_tga24_rle():
        buf = io.BytesIO()
        rgb.save(buf, format="TGA", compression="tga_rle")
    print(f"tga_write_rle24 {median_time(write_tga24_rle, repeats):.6f}", flush=True)
    for key in ("tga_raw32", "tga_rle24", "psd_rle"):
        path = os.path.join(workdir, f"{key}.{key.split('_')[0]}")
        print(f"{key}_read {median_time(read(path), repeats):.6f}", flush=True)


if __name__ == "__main__":
    main()
