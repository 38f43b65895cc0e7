"""The bmpf module against the bmpf command and Pillow on the shared corpus, and its own calls:
saves, page edits, bytes, errors, threads."""
import os
import tempfile
import threading
import unittest

import numpy as np
from PIL import Image

import bmpf
import support


class CorpusTest(unittest.TestCase):
    def test_every_page_equals_the_commands_decode(self):
        compared = 0
        for row in support.manifest():
            if row["kind"] not in ("bmp", "ba", "ico", "cur"):
                continue
            path = os.path.join(support.corpus(), row["path"])
            page = 1 if row["page"] in ("-", "") else int(row["page"]) + 1
            expected = support.command_decode(path, page)
            with self.subTest(path=row["path"], page=page):
                if expected is None:
                    with self.assertRaises(bmpf.Error):
                        bmpf.load(path, page)
                    continue
                got = bmpf.load(path, page)
                self.assertEqual(got.shape, expected.shape)
                self.assertTrue(np.array_equal(got, expected))
                self.assertTrue(np.array_equal(bmpf.load_bytes(open(path, "rb").read(), page), got))
                compared += 1
        self.assertGreater(compared, 100)

    def test_opaque_bitmaps_equal_pillows_decode_where_the_peers_agree(self):
        compared = 0
        for row in support.manifest():
            if row["kind"] != "bmp" or row["expected"] != "decodes" or row["agree"] != "yes":
                continue
            if row["bpp"] not in ("1", "4", "8", "24") or row["compression"] not in ("0", "1", "2"):
                continue
            path = os.path.join(support.corpus(), row["path"])
            with self.subTest(path=row["path"]):
                with Image.open(path) as im:
                    pillow = np.asarray(im.convert("RGB"))
                got = bmpf.load(path)
                self.assertTrue(np.array_equal(got[:, :, :3], pillow))
                self.assertTrue((got[:, :, 3] == 255).all())
                compared += 1
        self.assertGreater(compared, 20)


class CallsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def test_saves_read_back_and_bytes_equal_files(self):
        p = support.pattern(13, 7)
        for fmt, bits, compression in [("bmp-rle", 8, "rle8"), ("bmp-rle", 4, "rle4"), ("os2", 24, "none"),
                                       ("ico", 8, "none"), ("cur", 4, "none"), ("bmp", 24, "none")]:
            with self.subTest(format=fmt, bits=bits):
                out = self.path("out-%s-%d" % (fmt, bits))
                bmpf.save(out, p, format=fmt, bits=bits)
                self.assertEqual(bmpf.describe(out)["compression"], compression)
                self.assertTrue(np.array_equal(bmpf.load(out), p))
                with open(out, "rb") as f:
                    self.assertEqual(bmpf.save_bytes(p, format=fmt, bits=bits), f.read())

    def test_rgb_arrays_pillow_images_and_bytes_are_taken(self):
        p = support.pattern(6, 5)
        out = self.path("a.bmp")
        bmpf.save(out, p[:, :, :3].copy(), format="bmp", bits=24)
        self.assertTrue(np.array_equal(bmpf.load(out), p))
        bmpf.save(out, Image.fromarray(p), format="bmp", bits=24)
        self.assertTrue(np.array_equal(bmpf.load(out), p))
        bmpf.save(out, p.tobytes(), format="bmp", bits=24, width=6, height=5)
        self.assertTrue(np.array_equal(bmpf.load(out), p))

    def test_page_edits_and_hotspot(self):
        cur = self.path("a.cur")
        bmpf.save(cur, support.pattern(32, 32), format="cur", bits=24, hotspot=(5, 6))
        bmpf.insert_page(cur, support.pattern(16, 16), at=-1, bits=8, hotspot=(1, 2))
        self.assertEqual(bmpf.describe(cur, 2)["pages"], 2)
        self.assertEqual((bmpf.describe(cur, 2)["hotspot_x"], bmpf.describe(cur, 2)["hotspot_y"]), (1, 2))
        bmpf.replace_page(cur, 1, support.pattern(24, 24), bits=4)
        self.assertEqual(bmpf.describe(cur, 1)["width"], 24)
        bmpf.delete_page(cur, 1)
        with self.assertRaises(bmpf.Error) as e:
            bmpf.delete_page(cur, 1)
        self.assertEqual(e.exception.code, -311)
        self.assertTrue(np.array_equal(bmpf.load(cur), support.pattern(16, 16)))

    def test_errors_carry_the_code_and_the_sentence(self):
        missing = self.path("missing.bmp")
        with self.assertRaises(bmpf.Error) as e:
            bmpf.load(missing)
        self.assertEqual(e.exception.code, -10)
        self.assertEqual(str(e.exception), missing + ": cannot open the file (ERR_OPEN -10)")
        with self.assertRaises(bmpf.Error) as e:
            bmpf.describe_bytes(b"not an image")
        self.assertEqual(e.exception.code, -9)
        kept = self.path("kept.bmp")
        with open(kept, "wb") as f:
            f.write(b"precious")
        with self.assertRaises(bmpf.Error):
            bmpf.save(kept, support.pattern(4, 4), format="bmp-rle", bits=3)
        with open(kept, "rb") as f:
            self.assertEqual(f.read(), b"precious")
        with self.assertRaises(ValueError):
            bmpf.save(kept, support.pattern(4, 4), format="tiff")

    def test_without_numpy_pixels_are_bytes(self):
        saved = bmpf._np
        bmpf._np = None
        try:
            got = bmpf.load(os.path.join(support.SAMPLES, "pal8.bmp"))
        finally:
            bmpf._np = saved
        self.assertIsInstance(got, bytes)
        self.assertEqual(got, bmpf.load(os.path.join(support.SAMPLES, "pal8.bmp")).tobytes())

    def test_threads_give_the_same_pixels(self):
        samples = sorted(os.listdir(support.SAMPLES))
        expected = {s: bmpf.load(os.path.join(support.SAMPLES, s)) for s in samples}
        failures = []

        def work():
            for s in samples * 3:
                if not np.array_equal(bmpf.load(os.path.join(support.SAMPLES, s)), expected[s]):
                    failures.append(s)

        threads = [threading.Thread(target=work) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(failures, [])


if __name__ == "__main__":
    unittest.main()
