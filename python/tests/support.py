"""What the tests share: the corpus manifest, bmpf's own decode of a page, small pictures."""
import csv
import os
import struct
import subprocess
import tempfile

import numpy as np
from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SAMPLES = os.path.join(ROOT, "samples")


def corpus():
    return os.environ["BMPF_CORPUS"]


def manifest():
    with open(os.path.join(corpus(), "manifest.tsv"), newline="") as f:
        return list(csv.DictReader(f, delimiter="\t"))


def command_decode(path, page):
    """The bmpf command's pixels of a page (convert to PNG, read back), or None when it fails."""
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "page.png")
        r = subprocess.run([os.environ["BMPF_BIN"], "convert", path, out, "--page", str(page)],
                           capture_output=True, text=True)
        if r.returncode != 0:
            return None
        with Image.open(out) as im:
            return np.asarray(im.convert("RGBA"))


def pattern(width, height, alpha=255):
    """Four colours in a pattern that tells rows and columns apart."""
    colours = np.array([[255, 0, 0], [0, 128, 0], [0, 0, 255], [250, 250, 10]], np.uint8)
    y, x = np.mgrid[0:height, 0:width]
    rgb = colours[(x // 3 + y * 2) % 4]
    return np.concatenate([rgb, np.full((height, width, 1), alpha, np.uint8)], axis=2)


def bitmap(width, height, bits, data, palette=(), compression=0, header_size=40, array=False):
    """A bitmap file's bytes: the file header, an information header of header_size bytes
    (12 is the core header), the palette (red, green, blue) and the pixel data as given; inside
    an OS/2 bitmap array when array is true."""
    if header_size == 12:
        info = struct.pack("<IHHHH", 12, width, height, 1, bits)
        entries = b"".join(bytes((b, g, r)) for r, g, b in palette)
    else:
        info = struct.pack("<IiiHHIIiiII", header_size, width, height, 1, bits, compression, len(data), 2835,
                           2835, len(palette), 0)
        info = (info + bytes(header_size))[:header_size]
        entries = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    before = 14 if array else 0
    offset = before + 14 + len(info) + len(entries)
    file = b"BM" + struct.pack("<IHHI", offset + len(data) - before, 0, 0, offset) + info + entries + data
    if array:
        file = b"BA" + struct.pack("<IIhh", len(file) + 14, 0, 0, 0) + file
    return file
