"""The Pillow plugin: what Image.open gives for the files bmpf takes over, seeking through pages,
and the savers."""
import io
import os
import tempfile
import unittest

import numpy as np
from PIL import Image

import bmpf
import bmpf.pillow  # noqa: F401  (registers the plugin)
import support


def sample(name):
    return os.path.join(support.SAMPLES, name)


class OpenTest(unittest.TestCase):
    def test_icon_pages_through_seek_equal_the_modules(self):
        with Image.open(sample("multi.ico")) as im:
            self.assertEqual(im.format, "BMPF")
            self.assertEqual(im.n_frames, bmpf.describe(sample("multi.ico"))["pages"])
            for frame in range(im.n_frames):
                im.seek(frame)
                self.assertEqual(im.tell(), frame)
                self.assertTrue(np.array_equal(np.asarray(im), bmpf.load(sample("multi.ico"), frame + 1)))
            with self.assertRaises(EOFError):
                im.seek(im.n_frames)

    def test_cursor_keeps_its_mask_and_hotspot(self):
        with Image.open(sample("arrow.cur")) as im:
            self.assertEqual(im.mode, "RGBA")
            info = bmpf.describe(sample("arrow.cur"))
            self.assertEqual(im.info["hotspot"], (info["hotspot_x"], info["hotspot_y"]))
            alpha = np.asarray(im)[:, :, 3]
            self.assertTrue((alpha == 0).any() and (alpha == 255).any())

    def test_files_pillow_reads_badly_are_taken_and_plain_ones_left_to_pillow(self):
        for name in ("array.bmp", "rle4.bmp", "os2-core.bmp", "os2-v2.bmp"):
            with self.subTest(name=name), Image.open(sample(name)) as im:
                self.assertEqual(im.format, "BMPF")
                self.assertTrue(np.array_equal(np.asarray(im.convert("RGBA")), bmpf.load(sample(name))))
        with Image.open(sample("rgb24.bmp")) as im:
            self.assertEqual(im.format, "BMP")


class SaveTest(unittest.TestCase):
    def test_savers_write_what_the_module_writes(self):
        picture = Image.fromarray(support.pattern(11, 9))
        for fmt, module_format, bits, compression in [("BMP-RLE", "bmp-rle", 8, "rle8"),
                                                      ("BMP-RLE4", "bmp-rle", 4, "rle4"),
                                                      ("OS2", "os2", 24, "none"), ("CUR", "cur", 24, "none")]:
            with self.subTest(format=fmt):
                out = io.BytesIO()
                picture.save(out, format=fmt)
                data = out.getvalue()
                self.assertEqual(data, bmpf.save_bytes(picture, format=module_format, bits=bits))
                self.assertEqual(bmpf.describe_bytes(data)["compression"], compression)

    def test_bits_and_hotspot_options(self):
        with tempfile.TemporaryDirectory() as d:
            with Image.open(sample("arrow.cur")) as im:
                im.save(os.path.join(d, "b.bmp"), format="BMP-RLE", bits=4)
                im.save(os.path.join(d, "c.cur"), format="CUR", hotspot=(7, 9))
            self.assertEqual(bmpf.describe(os.path.join(d, "b.bmp"))["compression"], "rle4")
            info = bmpf.describe(os.path.join(d, "c.cur"))
            self.assertEqual((info["hotspot_x"], info["hotspot_y"]), (7, 9))


if __name__ == "__main__":
    unittest.main()
