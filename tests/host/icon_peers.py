#!/usr/bin/env python3
"""Reads an icon or cursor that bmpf wrote with three independent readers, for
tests/host/IconPeersTest.cpp.

    icon_peers.py FILE PAGES_JSON BACK_PREFIX WORK_DIR

PAGES_JSON is `bmpf pages --json FILE`; BACK_PREFIX-N.png is page N as `bmpf convert
--all-pages` reads it back. Every page is decoded by Pillow (the frame at the page's image
offset; a cursor of one page as Pillow opens it), by ImageMagick ('FILE[N-1]') and by
`icotool -x`, and compared with bmpf's reading: the same size, every visible pixel the same
colour and alpha, every hidden one hidden. `icotool -l` must list the pages without a word on
standard error, in bmpf's order, with bmpf's sizes and hot spots. Prints one line per
difference and exits 1 when there is any, 0 otherwise.
"""
import glob
import json
import os
import re
import struct
import subprocess
import sys

from PIL import Image


def rgba_of(image):
    image = image.convert("RGBA")
    return image.size, image.tobytes()


def differs(mine, theirs):
    """'' when the pictures agree, else what differs first."""
    (size, a), (their_size, b) = mine, theirs
    if size != their_size:
        return "size %dx%d, not %dx%d" % (their_size + size)
    for i in range(0, len(a), 4):
        if a[i + 3] == 0 and b[i + 3] == 0:
            continue
        if a[i:i + 4] != b[i:i + 4]:
            p = i // 4
            return "pixel %d,%d is %s, not %s" % (p % size[0], p // size[0], tuple(b[i:i + 4]), tuple(a[i:i + 4]))
    return ""


def pillow(path, page, pages):
    image = Image.open(path)
    if image.format == "ICO":
        with open(path, "rb") as f:
            head = f.read(6 + 16 * page)
        offset = struct.unpack_from("<I", head, 6 + 16 * (page - 1) + 12)[0]
        index = [e["offset"] for e in image.ico.entry].index(offset)
        return rgba_of(image.ico.frame(index))
    if len(pages) != 1:
        return None  # Pillow opens one page of a cursor, the one it chooses
    return rgba_of(image)


def magick(path, page):
    scene = "%s[%d]" % (path, page - 1)
    size = subprocess.run(["identify", "-format", "%w %h\n", scene], capture_output=True, check=True)
    w, h = (int(v) for v in size.stdout.split()[:2])
    data = subprocess.run(["convert", scene, "-alpha", "set", "-depth", "8", "RGBA:-"], capture_output=True,
                          check=True)
    return (w, h), data.stdout


def main():
    path, pages_json, back, work = sys.argv[1:5]
    with open(pages_json) as f:
        pages = json.load(f)
    problems = []
    stem = os.path.splitext(os.path.basename(path))[0]
    extracted = os.path.join(work, "icotool-" + os.path.basename(path))
    os.makedirs(extracted, exist_ok=True)
    run = subprocess.run(["icotool", "-x", "-o", extracted, path], capture_output=True, text=True)
    if run.returncode != 0 or run.stderr.strip():
        problems.append("icotool -x: %s" % run.stderr.strip())
    listing = subprocess.run(["icotool", "-l", path], capture_output=True, text=True)
    if listing.stderr.strip():
        problems.append("icotool -l warns: %s" % listing.stderr.strip())
    listed = [dict(re.findall(r"--([a-z-]+)=(\d+)", line)) for line in listing.stdout.splitlines()]
    if len(listed) != len(pages):
        problems.append("icotool -l lists %d pages, bmpf %d" % (len(listed), len(pages)))
    for p, entry in zip(pages, listed):
        n = p["page"]
        want = {"index": n, "width": p["width"], "height": p["height"]}
        if "hotspot_x" in p:
            want.update({"hotspot-x": p["hotspot_x"], "hotspot-y": p["hotspot_y"]})
        for key, value in want.items():
            if int(entry.get(key, -1)) != value:
                problems.append("icotool -l page %d: %s %s, bmpf %d" % (n, key, entry.get(key), value))
    for p in pages:
        n = p["page"]
        mine = rgba_of(Image.open("%s-%d.png" % (back, n)))
        readers = []
        try:
            readers.append(("Pillow", pillow(path, n, pages)))
        except Exception as e:  # noqa: BLE001 - a refusal is a difference
            problems.append("Pillow page %d: %s: %s" % (n, type(e).__name__, e))
        try:
            readers.append(("ImageMagick", magick(path, n)))
        except subprocess.CalledProcessError as e:
            problems.append("ImageMagick page %d: %s" % (n, e.stderr.strip()))
        found = glob.glob(os.path.join(extracted, "%s_%d_*.png" % (stem, n)))
        if len(found) != 1:
            problems.append("icotool -x page %d: %d files" % (n, len(found)))
        else:
            readers.append(("icotool -x", rgba_of(Image.open(found[0]))))
        for name, theirs in readers:
            if theirs is None:
                continue
            why = differs(mine, theirs)
            if why:
                problems.append("%s page %d (%s, %d bits): %s" % (name, n, p["kind"], p["bits_per_pixel"], why))
    for line in problems:
        print("%s: %s" % (path, line))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
