"""What the tests share: the corpus manifest, bmpf's own decode of a page, small pictures."""
import csv
import os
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
