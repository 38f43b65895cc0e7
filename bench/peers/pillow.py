#!/usr/bin/env python3
"""Pillow as a peer: Image.open and load() of a whole file, and save() as BMP.

    pillow.py decode FILE [ITERS]
    pillow.py encode FILE plain|none [ITERS] [OUT]
    pillow.py convert IN OUT         one conversion, the format of OUT from its name
"""
import os
import sys
import time

from PIL import Image, ImageStat


def median(values):
    values = sorted(values)
    n = len(values)
    return values[n // 2] if n % 2 else (values[n // 2 - 1] + values[n // 2]) / 2


def decode(path, iters):
    times = []
    image = None
    for _ in range(iters):
        start = time.perf_counter()
        image = Image.open(path)
        image.load()
        times.append(time.perf_counter() - start)
    line = "peer=Pillow w=%d h=%d out=%s iters=%d best_s=%.6f median_s=%.6f" % (
        image.width, image.height, image.mode, iters, min(times), median(times))
    if os.environ.get("BENCH_SUM") == "1":
        sums = ImageStat.Stat(image.convert("RGB")).sum
        line += " sum=%d" % round(sum(sums))
    print(line)


def encode(path, mode, iters, out):
    image = Image.open(path)
    image.load()
    if mode == "none":
        print("peer=Pillow mode=none median_s=0 out_bytes=0")
        return 0
    if mode != "plain":
        print("pillow.py: Pillow writes no RLE bitmaps", file=sys.stderr)
        return 3
    target = out or "/tmp/peer-pillow-%d.bmp" % os.getpid()
    times = []
    for _ in range(iters):
        start = time.perf_counter()
        image.save(target, "BMP")
        times.append(time.perf_counter() - start)
    size = os.path.getsize(target)
    if not out:
        os.unlink(target)
    print("peer=Pillow mode=%s median_s=%.6f out_bytes=%d" % (mode, median(times), size))
    return 0


def convert(source, target):
    Image.open(source).save(target)


def main(argv):
    if len(argv) >= 3 and argv[1] == "decode":
        decode(argv[2], int(argv[3]) if len(argv) > 3 else 1)
        return 0
    if len(argv) >= 4 and argv[1] == "encode":
        return encode(argv[2], argv[3], int(argv[4]) if len(argv) > 4 else 1,
                      argv[5] if len(argv) > 5 else None)
    if len(argv) == 4 and argv[1] == "convert":
        convert(argv[2], argv[3])
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
