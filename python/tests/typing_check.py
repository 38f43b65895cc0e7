"""A small program over every public call of bmpf and bmpf.pillow, for `mypy --strict`
(scripts/test-python.sh runs it): the hints must let a strictly typed program use the module
without casts. Run, it converts one sample file into a temporary folder."""
import os
import sys
import tempfile
from typing import List, Optional

import numpy as np
from PIL import Image

import bmpf
import bmpf.pillow


def main(sample_dir: str) -> None:
    rle8 = os.path.join(sample_dir, "rle8.bmp")
    icon = os.path.join(sample_dir, "multi.ico")
    info = bmpf.describe(rle8)
    width: int = info["width"]
    with open(rle8, "rb") as f:
        data = f.read()
    assert bmpf.describe_bytes(data, 1)["width"] == width
    pixels = bmpf.load(rle8, 1, "rgba")
    rgb = bmpf.load(rle8, mode="rgb")
    native = bmpf.load(rle8, mode="native")
    if isinstance(native, bmpf.Indexed):
        print("indices", native.indices.shape, "palette", native.palette.shape)
    from_bytes = bmpf.load_bytes(data, mode="native")
    raw = bmpf.load_raw(rle8, 24, 16, 8, format="raw", offset=0, palette=None, masks=None)
    strict = bmpf.load(rle8, strict=True)
    quick = bmpf.describe(rle8, 1, check=False)
    faults: Optional[List[str]] = bmpf.describe(rle8)["faults"]
    print("strict", len(strict), quick["truncated"], faults, bmpf.DataWarning.__name__)
    assert isinstance(pixels, np.ndarray) and isinstance(rgb, np.ndarray) and from_bytes is not None
    print(bmpf.__version__, bmpf.library_path, len(bmpf.FORMATS), pixels.shape, len(raw))
    with tempfile.TemporaryDirectory() as d:
        bmpf.save(os.path.join(d, "a.png"), pixels)
        bmpf.save(os.path.join(d, "a.cur"), pixels, "cur", 24, hotspot=(1, 2), alpha_threshold=128)
        encoded: bytes = bmpf.save_bytes(pixels, "bmp-rle", 8, dither_percent=50, background_rgb=(0, 0, 0))
        bmpf.insert_page(os.path.join(d, "a.cur"), rgb, -1, 8, hotspot=(0, 0))
        bmpf.replace_page(os.path.join(d, "a.cur"), 2, pixels, 24)
        bmpf.delete_page(os.path.join(d, "a.cur"), 2)
        pages: List[bmpf.Page] = bmpf.pages(icon)
        print(len(encoded), [(p.width, p.kind, p.hotspot) for p in pages])
        bmpf.convert(icon, os.path.join(d, "b.png"), page=None)

        def progress(done: int, total: int, src: "bmpf.StrPath", error: Optional[bmpf.Error]) -> None:
            print(done, total, src, error.code if error else "ok")

        results = bmpf.convert_many([(rle8, os.path.join(d, "c.bmp"))], jobs=2, progress=progress)
        bmpf.make_icon(os.path.join(d, "d.ico"), pixels)
        bmpf.make_icon(os.path.join(d, "f.cur"), [pixels, rgb], hotspot=(1, 1), alpha_threshold=100)
        bmpf.make_icon(os.path.join(d, "g.ico"), pixels, sizes=[16, 32], bits=8, format="ico")
        bmpf.convert(icon, os.path.join(d, "h.ico"), bits=0, dither_percent=0, strict=True)
        try:
            bmpf.load(os.path.join(d, "missing.bmp"))
        except bmpf.NotFoundError as e:
            print("missing:", e.errno, e.code, e.message)
        except bmpf.AccessError as e:
            print("no access:", e.errno)
        print([r is None for r in results])
        with Image.open(icon) as im:
            im.thumbnail((32, 32))
            im.save(os.path.join(d, "e.cur"), format="CUR", hotspot=(1, 1))
        bmpf.pillow.unregister()
        bmpf.pillow.register()
        print(bmpf.pillow.bitmap_reason(data))


if __name__ == "__main__":
    main(sys.argv[1])
