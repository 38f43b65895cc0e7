#!/usr/bin/env python3
"""Decodes files with two independent readers, for tests/host/PeersTest.cpp.

    peers_decode.py LIST OUTDIR

LIST holds one "FILE<TAB>PAGE" line per image: PAGE counts icon and cursor directory entries
from 1 in file order (1 for a bitmap file). For line i (from 0) this writes OUTDIR/i.pillow and
OUTDIR/i.magick, each "W H\\n" followed by W*H*4 bytes of 8-bit RGBA, top row first, or
"error MESSAGE\\n" when that reader refuses the image.

Pillow: the bitmap, or the icon page found by its image offset (Pillow sorts its own list of
entries by size); cursors as Pillow opens them. ImageMagick:
    convert 'FILE[PAGE-1]' -alpha set -depth 8 RGBA:-
"""
import struct
import subprocess
import sys


def entry_offset(path, page):
    with open(path, "rb") as f:
        head = f.read(6 + 16 * page)
    return struct.unpack_from("<I", head, 6 + 16 * (page - 1) + 12)[0]


def pillow(path, page):
    from PIL import Image

    im = Image.open(path)
    if im.format == "ICO":
        offset = entry_offset(path, page)
        index = [e["offset"] for e in im.ico.entry].index(offset)
        im = im.ico.frame(index)
    elif page != 1:
        raise ValueError("Pillow reads one image of a %s file" % im.format)
    im = im.convert("RGBA")
    return im.size[0], im.size[1], im.tobytes()


def magick(path, page):
    scene = "%s[%d]" % (path, page - 1)
    size = subprocess.run(["identify", "-format", "%w %h\n", scene], capture_output=True, check=True)
    w, h = (int(v) for v in size.stdout.split()[:2])
    rgba = subprocess.run(["convert", scene, "-alpha", "set", "-depth", "8", "RGBA:-"],
                          capture_output=True, check=True)
    return w, h, rgba.stdout


def main():
    list_file, out_dir = sys.argv[1], sys.argv[2]
    with open(list_file) as f:
        items = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    for i, (path, page) in enumerate(items):
        for name, reader in (("pillow", pillow), ("magick", magick)):
            try:
                w, h, rgba = reader(path, int(page))
                data = b"%d %d\n" % (w, h) + rgba
            except subprocess.CalledProcessError as e:
                data = b"error " + e.stderr.strip().replace(b"\n", b" ") + b"\n"
            except Exception as e:  # noqa: BLE001 - any refusal is reported, not raised
                data = ("error %s: %s\n" % (type(e).__name__, e)).encode()
            with open("%s/%d.%s" % (out_dir, i, name), "wb") as out:
                out.write(data)


if __name__ == "__main__":
    main()
