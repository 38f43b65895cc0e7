"""bmpf.load against numpy.asarray(Image.open(p).convert("RGBA")) (Pillow alone, without the
plugin) on 4096 x 4096 bitmaps (8-bit, RLE8, 24-bit) and an icon, and bmpf.save / save_bytes
against Pillow's save. Best of N runs, in milliseconds. A save to a file through bmpf includes
the atomic writer's flush to disk, which Pillow's does not do.

    BMPF_LIBRARY=build/bin/libbmpf.so.2 python3 python/bench/load_save.py [RUNS] [--save]
"""
import io
import os
import shutil
import sys
import tempfile
import time

import numpy as np
from PIL import Image

import bmpf

RUNS = 5
N = 4096


def best(run, runs=None):
    runs = runs or RUNS
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return 1000 * min(times)


def picture(n, colours=None):
    y, x = np.mgrid[0:n, 0:n]
    if colours:
        # Runs of one colour along rows, as drawings have them: RLE8 has runs to encode.
        index = ((x // 37) * 7 + (y // 23) * 3) % colours
        palette = np.stack([(np.arange(256) * 37) % 256, (np.arange(256) * 91) % 256, np.arange(256)], axis=1)
        rgb = palette[index].astype(np.uint8)
    else:
        rgb = np.stack([(x * 7) % 256, (y * 3) % 256, ((x ^ y) * 5) % 256], axis=2).astype(np.uint8)
    return np.concatenate([rgb, np.full((n, n, 1), 255, np.uint8)], axis=2)


def main():
    global RUNS
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    RUNS = int(args[0]) if args else RUNS
    d = tempfile.mkdtemp(prefix="bmpf-bench-")
    try:
        if "--save" in sys.argv:
            saves(d)
        else:
            loads_and_saves(d)
    finally:
        shutil.rmtree(d, ignore_errors=True)


def loads_and_saves(d):
    pal, rgb = picture(N, 200), picture(N)
    files = {}
    for name, pixels, fmt, bits in [("8-bit", pal, "bmp", 8), ("RLE8", pal, "bmp-rle", 8), ("24-bit", rgb, "bmp", 24)]:
        files[name] = os.path.join(d, name + ".bmp")
        bmpf.save(files[name], pixels, fmt, bits)
    # Icons as applications ship them: a 256-pixel PNG page over 48, 32 and 16 bitmap pages, and
    # an older one whose largest page is a 128-pixel 32-bit bitmap.
    noisy = picture(256)
    noisy[:, :, :3] ^= np.random.default_rng(1).integers(0, 32, noisy.shape[:2] + (3,), dtype=np.uint8)
    icon = os.path.join(d, "app.ico")
    bmpf.save(icon, noisy, "ico-png")
    for size in (48, 32, 16):
        bmpf.insert_page(icon, picture(size), -1, 24)
    files["icon (256 PNG page)"] = icon
    old = os.path.join(d, "old.ico")
    bmpf.save(old, picture(128), "ico", 24)
    for size in (48, 32, 16):
        bmpf.insert_page(old, picture(size), -1, 8)
    files["icon (128 bitmap page)"] = old
    print("load, ms (best of %d)          bmpf.load   Pillow     ratio" % RUNS)
    for name, path in files.items():
        page = 1
        assert bmpf.load(path, page).shape[0] in (N, 256, 128)
        ours = best(lambda: bmpf.load(path, page))
        theirs = best(lambda: np.asarray(Image.open(path).convert("RGBA")), runs=max(1, RUNS if name != "RLE8" else 1))
        print("  %-28s %8.2f  %8.2f  %6.2fx" % (name, ours, theirs, theirs / ours))
    saves(d)


def saves(d):
    print("save, ms (best of %d)          bmpf       Pillow     ratio" % RUNS)
    rgb = picture(N)
    rgb3 = np.ascontiguousarray(rgb[:, :, :3])
    rgb_image = Image.fromarray(rgb3)
    rgba_image = Image.fromarray(rgb)
    small = picture(256)
    small_image = Image.fromarray(small)
    icon48 = picture(48)
    icon48_image = Image.fromarray(icon48)
    out = os.path.join(d, "out")
    cases = [
        ("24-bit BMP to bytes", lambda: bmpf.save_bytes(rgb, "bmp", 24),
         lambda: rgb_image.save(io.BytesIO(), "BMP")),
        ("24-bit BMP to a file", lambda: bmpf.save(out + ".bmp", rgb, "bmp", 24),
         lambda: rgb_image.save(out + "-pil.bmp", "BMP")),
        ("24-bit BMP from RGB to a file", lambda: bmpf.save(out + "rgb.bmp", rgb3, "bmp", 24),
         lambda: rgb_image.save(out + "rgb-pil.bmp", "BMP")),
        ("32-bit BMP to bytes", lambda: bmpf.save_bytes(rgb, "bmp", 32),
         lambda: rgba_image.save(io.BytesIO(), "BMP")),
        ("32-bit BMP to a file", lambda: bmpf.save(out + "32.bmp", rgb, "bmp", 32),
         lambda: rgba_image.save(out + "32-pil.bmp", "BMP")),
        ("PNG to bytes", lambda: bmpf.save_bytes(rgb, "png"), lambda: rgb_image.save(io.BytesIO(), "PNG")),
        ("PNG to a file", lambda: bmpf.save(out + ".png", rgb), lambda: rgb_image.save(out + "-pil.png", "PNG")),
        ("256 icon (PNG page) bytes", lambda: bmpf.save_bytes(small, "ico-png"),
         lambda: small_image.save(io.BytesIO(), "ICO", sizes=[(256, 256)])),
        ("48 icon (32-bit page) bytes", lambda: bmpf.save_bytes(icon48, "ico", 32),
         lambda: icon48_image.save(io.BytesIO(), "ICO", sizes=[(48, 48)], bitmap_format="bmp")),
    ]
    for name, ours, theirs in cases:
        a, b = best(ours), best(theirs)
        print("  %-34s %8.2f  %8.2f  %6.2fx" % (name, a, b, b / a))
    print("(a file save through bmpf includes the atomic writer's flush to disk; Pillow's does not flush)")


if __name__ == "__main__":
    main()
