#!/usr/bin/env python3
"""Quantizing a photo-like picture to 256 colours: bmpf (dithered, and with --dither 0) against
ImageMagick, Pillow and, when it is installed, pngquant (at --speed 11 and at its default).

Each tool runs as a whole process on the same PNG (read, quantize, write); the table gives the
wall time and the CPU time of the best of --runs runs, and the PSNR of the result against the
source. With --picture OUT.png, a side-by-side picture of bmpf's, ImageMagick's and Pillow's
results on one crop.

  bench/quantize-bench.py --bmpf build/bin/bmpf [--size 4096] [--runs 3] [--work DIR]
                          [--source PHOTO.png] [--picture OUT.png]
"""
import argparse
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image

PILLOW_QUANTIZE = """
import sys
from PIL import Image
Image.open(sys.argv[1]).convert('RGB').quantize(256).save(sys.argv[2])
"""


def photo_like(size, seed=7):
    """Smooth shading, soft shapes, fine texture and sensor noise: many thousands of colours
    spread the way a photograph spreads them."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:size, 0:size].astype(np.float32) / size
    img = np.zeros((size, size, 3), np.float32)
    # Sky-to-ground shading with a warm light.
    img[..., 0] = 0.55 + 0.35 * np.cos(3.0 * y + 1.1 * x)
    img[..., 1] = 0.50 + 0.30 * np.cos(2.3 * y - 0.7 * x + 0.5)
    img[..., 2] = 0.45 + 0.40 * np.cos(1.7 * y + 2.1 * x + 1.3)
    # Low-frequency clouds: random fields upsampled at several scales.
    for scale, weight in ((8, 0.25), (32, 0.12), (128, 0.06)):
        field = rng.random((scale, scale, 3)).astype(np.float32)
        up = np.asarray(Image.fromarray((field * 255).astype(np.uint8)).resize((size, size), Image.BICUBIC),
                        np.float32) / 255.0
        img += weight * (up - 0.5)
    # Soft discs of saturated colour.
    for _ in range(40):
        cx, cy, r = rng.random(), rng.random(), 0.02 + 0.12 * rng.random()
        colour = rng.random(3).astype(np.float32)
        d = np.sqrt((x - cx) ** 2 + (y - cy) ** 2) / r
        a = np.clip(1.5 - d, 0.0, 1.0)[..., None] * 0.8
        img = img * (1 - a) + colour * a
    img += rng.normal(0.0, 0.02, img.shape).astype(np.float32)  # sensor noise
    return Image.fromarray((np.clip(img, 0, 1) * 255 + 0.5).astype(np.uint8), "RGB")


def run(command, runs):
    """Best wall and CPU seconds of whole-process runs (CPU: user + system of the child)."""
    best_wall, best_cpu = math.inf, math.inf
    for _ in range(runs):
        before = os.times()
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wall = time.perf_counter() - start
        after = os.times()
        cpu = (after.children_user - before.children_user) + (after.children_system - before.children_system)
        best_wall, best_cpu = min(best_wall, wall), min(best_cpu, cpu)
    return best_wall, best_cpu


def psnr(source, result_path):
    a = np.asarray(source.convert("RGB"), np.float64)
    b = np.asarray(Image.open(result_path).convert("RGB"), np.float64)
    mse = np.mean((a - b) ** 2)
    return math.inf if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)


def side_by_side(source, results, out, crop=384):
    """The source and each result on the same crop (the picture's centre), labelled above."""
    from PIL import ImageDraw
    w, h = source.size
    box = ((w - crop) // 2, (h - crop) // 2, (w + crop) // 2, (h + crop) // 2)
    panels = [("source", source.convert("RGB"))] + [(name, Image.open(path).convert("RGB")) for name, path in results]
    label = 18
    sheet = Image.new("RGB", (crop * len(panels) + 8 * (len(panels) - 1), crop + label), "white")
    draw = ImageDraw.Draw(sheet)
    for i, (name, picture) in enumerate(panels):
        left = i * (crop + 8)
        sheet.paste(picture.crop(box), (left, label))
        draw.text((left + 4, 3), name, fill="black")
    sheet.save(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bmpf", required=True)
    parser.add_argument("--size", type=int, default=4096)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--work")
    parser.add_argument("--source", help="a photo to use instead of the generated picture")
    parser.add_argument("--picture", help="write the side-by-side picture here")
    args = parser.parse_args()

    work = args.work or tempfile.mkdtemp(prefix="bmpf-quantize.")
    os.makedirs(work, exist_ok=True)
    if args.source:
        source_path = args.source
        source = Image.open(source_path).convert("RGB")
    else:
        source_path = os.path.join(work, "photo.png")
        source = photo_like(args.size)
        source.save(source_path, compress_level=1)
    names = ["bmpf", "bmpf --dither 0", "imagemagick", "pillow"]
    pngquant = shutil.which("pngquant")
    if pngquant:
        names += ["pngquant --speed 11", "pngquant"]
    out = {name: os.path.join(work, name.replace(" ", "_") + ".png") for name in names}
    bmp = os.path.join(work, "bmpf.bmp")
    bmp_plain = os.path.join(work, "bmpf-dither0.bmp")
    pillow_script = os.path.join(work, "pillow-quantize.py")
    with open(pillow_script, "w") as f:
        f.write(PILLOW_QUANTIZE)
    commands = {
        "bmpf": [args.bmpf, "convert", source_path, bmp, "--bits", "8"],
        "bmpf --dither 0": [args.bmpf, "convert", source_path, bmp_plain, "--bits", "8", "--dither", "0"],
        "imagemagick": ["convert", source_path, "-colors", "256", "BMP3:" + out["imagemagick"] + ".bmp"],
        "pillow": [sys.executable, pillow_script, source_path, out["pillow"]],
    }
    if pngquant:
        commands["pngquant --speed 11"] = [pngquant, "--force", "--speed", "11", "--output",
                                           out["pngquant --speed 11"], "256", source_path]
        commands["pngquant"] = [pngquant, "--force", "--output", out["pngquant"], "256", source_path]
    rows = {}
    for name, command in commands.items():
        rows[name] = run(command, args.runs)
    # PSNR from each tool's own output, read back as RGB.
    subprocess.run([args.bmpf, "convert", bmp, out["bmpf"]], check=True)
    subprocess.run([args.bmpf, "convert", bmp_plain, out["bmpf --dither 0"]], check=True)
    Image.open(out["imagemagick"] + ".bmp").save(out["imagemagick"])
    print(f"picture: {source.size[0]} x {source.size[1]}, {len(np.unique(np.asarray(source).reshape(-1, 3), axis=0))} colours;"
          f" {os.cpu_count()} cores; best of {args.runs}")
    print(f"{'tool':<20} {'wall s':>8} {'CPU s':>8} {'PSNR dB':>8}")
    for name in commands:
        wall, cpu = rows[name]
        print(f"{name:<20} {wall:8.2f} {cpu:8.2f} {psnr(source, out[name]):8.2f}")
    im_wall, im_cpu = rows["imagemagick"]
    print(f"bmpf / imagemagick: wall {rows['bmpf'][0] / im_wall:.2f}, CPU {rows['bmpf'][1] / im_cpu:.2f}")
    if args.picture:
        side_by_side(source, [(name, out[name]) for name in ("bmpf", "imagemagick", "pillow")], args.picture)
        print(f"side by side: {args.picture}")


if __name__ == "__main__":
    main()
