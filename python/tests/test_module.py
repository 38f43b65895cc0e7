"""The bmpf module against the bmpf command and Pillow on the shared corpus, and its own calls:
saves, page edits, bytes, load modes, errors, pages, conversions, threads, the version."""
import concurrent.futures
import errno
import gc
import io
import os
import pickle
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import tracemalloc
import unittest
import warnings

import numpy as np
from PIL import Image

import bmpf
import support


class CorpusTest(unittest.TestCase):
    def test_every_page_equals_the_commands_decode(self):
        with warnings.catch_warnings():
            # The suite's damaged files load with a DataWarning each (DamagedDataTest checks them).
            warnings.simplefilter("ignore", bmpf.DataWarning)
            self.assertGreater(self.compare_every_page(), 100)

    def compare_every_page(self):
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
        return compared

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
                bmpf.save(out, p, fmt, bits)
                self.assertEqual(bmpf.describe(out)["compression"], compression)
                self.assertTrue(np.array_equal(bmpf.load(out), p))
                with open(out, "rb") as f:
                    self.assertEqual(bmpf.save_bytes(p, fmt, bits), f.read())

    def test_large_saves_to_bytes_are_the_files_bytes(self):
        # Outputs of several megabytes take the library's own block and the module's large
        # bytes objects: the same bytes as the file, a bytes object of its own.
        p = support.pattern(1700, 1300)  # 32 bits: 8.8 MB
        for fmt, bits in [("bmp", 24), ("bmp", 32), ("os2", 24)]:
            with self.subTest(format=fmt, bits=bits):
                out = self.path("large-%s-%d" % (fmt, bits))
                bmpf.save(out, p, fmt, bits)
                got = bmpf.save_bytes(p, fmt, bits)
                self.assertIs(type(got), bytes)
                with open(out, "rb") as f:
                    self.assertEqual(got, f.read())
                self.assertTrue(np.array_equal(bmpf.load_bytes(got), p))

    def test_the_format_follows_the_file_name(self):
        p = support.pattern(9, 6, alpha=255)
        for name, fmt in [("a.png", "png"), ("a.BMP", "bmp"), ("a.ico", "ico"), ("a.cur", "cur")]:
            with self.subTest(name=name):
                bmpf.save(self.path(name), p)
                self.assertEqual(bmpf.describe(self.path(name))["format"], fmt)
                self.assertTrue(np.array_equal(bmpf.load(self.path(name)), p))
        for name in ("a.tif", "noextension"):
            with self.subTest(name=name), self.assertRaisesRegex(ValueError, "format="):
                bmpf.save(self.path(name), p)
            self.assertFalse(os.path.exists(self.path(name)))
        bmpf.save(self.path("a.tif"), p, format="bmp-rle", bits=8)
        self.assertEqual(bmpf.describe(self.path("a.tif"))["compression"], "rle8")
        with self.assertRaises(TypeError):
            bmpf.save_bytes(p)  # no name to take the format from

    def test_rgb_arrays_pillow_images_and_bytes_are_taken(self):
        p = support.pattern(6, 5)
        out = self.path("a.bmp")
        bmpf.save(out, p[:, :, :3].copy(), "bmp", 24)
        self.assertTrue(np.array_equal(bmpf.load(out), p))
        bmpf.save(out, Image.fromarray(p), "bmp", 24)
        self.assertTrue(np.array_equal(bmpf.load(out), p))
        bmpf.save(out, p.tobytes(), "bmp", 24, width=6, height=5)
        self.assertTrue(np.array_equal(bmpf.load(out), p))
        # RGB rows (the library's RGB saves) write what the RGBA picture at alpha 255 writes, in
        # every kind of output: a slice of an RGBA array, a copy, and a Pillow RGB image.
        p = support.pattern(13, 7)
        for fmt, bits in [("bmp", 0), ("bmp", 24), ("bmp", 32), ("bmp", 16), ("os2", 24), ("bmp-rle", 8),
                          ("png", 0), ("ico", 0), ("cur", 24)]:
            with self.subTest(format=fmt, bits=bits):
                want = bmpf.save_bytes(p, fmt, bits)
                for given in (p[:, :, :3], p[:, :, :3].copy(), Image.fromarray(p[:, :, :3].copy())):
                    self.assertEqual(bmpf.save_bytes(given, fmt, bits), want)
                    bmpf.save(out, given, fmt, bits)
                    with open(out, "rb") as f:
                        self.assertEqual(f.read(), want)

    def test_load_modes(self):
        for name in ("pal8.bmp", "rle4.bmp", "rle8.bmp", "os2-core.bmp", "array.bmp", "pal4.bmp", "rgb1.bmp",
                     "pal8-topdown.bmp"):
            with self.subTest(name=name):
                path = os.path.join(support.SAMPLES, name)
                rgba = bmpf.load(path)
                self.assertTrue(np.array_equal(bmpf.load(path, mode="rgb"), rgba[:, :, :3]))
                native = bmpf.load(path, mode="native")
                self.assertIsInstance(native, bmpf.Indexed)
                self.assertEqual(native.indices.shape, rgba.shape[:2])
                self.assertTrue(np.array_equal(native.palette[native.indices], rgba[:, :, :3]))
                with open(path, "rb") as f:
                    from_bytes = bmpf.load_bytes(f.read(), mode="native")
                self.assertTrue(np.array_equal(from_bytes.indices, native.indices))
                self.assertIsNone(native.alpha)
        # Icon and cursor palette pages give their AND mask as the alpha.
        for name, page in (("multi.ico", 1), ("arrow.cur", 1)):
            with self.subTest(name=name):
                path = os.path.join(support.SAMPLES, name)
                rgba = bmpf.load(path, page)
                native = bmpf.load(path, page, mode="native")
                self.assertIsInstance(native, bmpf.Indexed)
                self.assertTrue(np.array_equal(native.alpha, rgba[:, :, 3]))
                shown = rgba[:, :, 3] == 255
                self.assertTrue(np.array_equal(native.palette[native.indices][shown], rgba[:, :, :3][shown]))
        # Pages without a palette are their RGBA.
        for name, page in (("rgb24.bmp", 1), ("multi.ico", 2), ("multi.ico", 3)):
            path = os.path.join(support.SAMPLES, name)
            self.assertTrue(np.array_equal(bmpf.load(path, page, mode="native"), bmpf.load(path, page)))
        with self.assertRaisesRegex(ValueError, "mode"):
            bmpf.load(os.path.join(support.SAMPLES, "pal8.bmp"), mode="bgra")

    def test_page_edits_and_hotspot(self):
        cur = self.path("a.cur")
        bmpf.save(cur, support.pattern(32, 32), "cur", 24, hotspot=(5, 6))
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

    def test_a_page_the_file_does_not_have_is_an_error_never_another_page(self):
        ico = self.path("a.ico")
        bmpf.save(ico, support.pattern(16, 16), "ico", 8)
        bmpf.insert_page(ico, support.pattern(32, 32), bits=24)
        before = open(ico, "rb").read()
        calls = [lambda: bmpf.describe(ico, 3), lambda: bmpf.load(ico, 9),
                 lambda: bmpf.replace_page(ico, 3, support.pattern(8, 8)), lambda: bmpf.delete_page(ico, 99),
                 lambda: bmpf.insert_page(ico, support.pattern(8, 8), at=4),
                 lambda: bmpf.describe(os.path.join(support.SAMPLES, "pal8.bmp"), 2)]
        for i, call in enumerate(calls):
            with self.subTest(call=i), self.assertRaises(bmpf.Error) as e:
                call()
            self.assertEqual(e.exception.code, -310)
        self.assertRegex(str(bmpf_error(calls[0])), r"\b2 pages")  # the count is named
        self.assertEqual(open(ico, "rb").read(), before)
        with self.assertRaisesRegex(ValueError, "page must be"):
            bmpf.load(ico, 0)

    def test_icon_pages_of_every_size_around_256_load_whole_in_both_modes(self):
        # Icon pages up to 256 x 256 load in one call into a buffer of 256-pixel rows; larger
        # ones (PNG pages may be) are described first. Each side of that line, either way round.
        for w, h in ((17, 3), (1, 1), (256, 1), (255, 256), (256, 255), (256, 256), (257, 1), (1, 257),
                     (300, 200), (200, 300)):
            pat = support.pattern(w, h)
            png = io.BytesIO()
            Image.fromarray(pat, "RGBA").save(png, "PNG")
            data = png.getvalue()
            ico = self.path("%dx%d.ico" % (w, h))
            with open(ico, "wb") as f:
                f.write(struct.pack("<HHHBBBBHHII", 0, 1, 1, w % 256, h % 256, 0, 0, 1, 32, len(data), 22) + data)
            for mode, want in (("rgba", pat), ("rgb", pat[:, :, :3])):
                with self.subTest(size=(w, h), mode=mode):
                    got = bmpf.load(ico, mode=mode)
                    self.assertEqual(got.shape, want.shape)
                    self.assertTrue(np.array_equal(got, want))
                    self.assertTrue(got.flags.c_contiguous and got.flags.writeable)

    def test_a_file_replaced_between_describe_and_load_is_loaded_whole_at_its_new_size(self):
        path = self.path("swap.bmp")
        bmpf.save(path, support.pattern(64, 64), "bmp", 24)
        original = bmpf._describe_file

        def describe_then_swap(name, page):
            info = original(name, page)
            bmpf.save(path, support.pattern(8, 8), "bmp", 24)  # another writer, in between
            return info

        # The described load (mode="native" and libraries without the one-call load take it);
        # the one call has no window between the two.
        bmpf._describe_file, one_call = describe_then_swap, bmpf._LOAD_ALLOC
        bmpf._LOAD_ALLOC = False
        try:
            got = bmpf.load(path)
        finally:
            bmpf._describe_file, bmpf._LOAD_ALLOC = original, one_call
        self.assertTrue(np.array_equal(got, support.pattern(8, 8)))

    def test_one_call_load_gives_what_the_described_load_gives(self):
        # Every page of every sample, as RGBA and RGB, with no description on the way; the
        # arrays own their pixels (writable, alive after the module lets go of them).
        def no_describe(name, page):
            raise AssertionError("described")

        original, one_call = bmpf._describe_file, bmpf._LOAD_ALLOC
        self.assertTrue(one_call)
        for name in sorted(os.listdir(support.SAMPLES)):
            path = os.path.join(support.SAMPLES, name)
            for page in range(1, (bmpf.describe(path, check=False)["pages"] or 1) + 1):
                for mode in ("rgba", "rgb"):
                    bmpf._LOAD_ALLOC = False
                    want = bmpf.load(path, page, mode)
                    bmpf._LOAD_ALLOC, bmpf._describe_file = True, no_describe
                    try:
                        got = bmpf.load(path, page, mode)
                    finally:
                        bmpf._describe_file, bmpf._LOAD_ALLOC = original, one_call
                    self.assertEqual(got.shape, want.shape, (name, page, mode))
                    self.assertTrue(np.array_equal(got, want), (name, page, mode))
                    self.assertTrue(got.flags.writeable)
        got = bmpf.load(os.path.join(support.SAMPLES, "multi.ico"), 3)
        gc.collect()
        got[0, 0] = (1, 2, 3, 4)
        self.assertEqual(got[0, 0].tolist(), [1, 2, 3, 4])
        # A failing one-call load is answered by the described load, in its words.
        for bad in ((os.path.join(support.SAMPLES, "multi.ico"), 9), (self.path("missing.ico"), 1)):
            errors = []
            for flag in (False, True):
                bmpf._LOAD_ALLOC = flag
                try:
                    with self.assertRaises(bmpf.Error) as caught:
                        bmpf.load(*bad)
                finally:
                    bmpf._LOAD_ALLOC = one_call
                errors.append((type(caught.exception), str(caught.exception), caught.exception.code))
            self.assertEqual(errors[0], errors[1])

    def test_a_pipe_given_by_name_is_read_once(self):
        fifo = self.path("pipe.bmp")
        os.mkfifo(fifo)
        with open(os.path.join(support.SAMPLES, "multi.ico"), "rb") as f:
            data = f.read()
        for call in (lambda: bmpf.load(fifo, 2), lambda: bmpf.describe(fifo, 3), lambda: bmpf.pages(fifo)):
            writer = threading.Thread(target=lambda: open(fifo, "wb").write(data))
            writer.start()
            got = call()
            writer.join(10)
            self.assertFalse(writer.is_alive())
            if isinstance(got, dict):
                self.assertEqual(got["compression"], "png")
            elif isinstance(got, list):
                self.assertEqual(got, bmpf.pages(os.path.join(support.SAMPLES, "multi.ico")))
            else:
                self.assertTrue(np.array_equal(got, bmpf.load_bytes(data, 2)))

    def test_pages_list_size_depth_form_bytes_and_hotspot(self):
        listed = bmpf.pages(os.path.join(support.SAMPLES, "multi.ico"))
        self.assertEqual([(p.page, p.width, p.bits_per_pixel, p.kind) for p in listed],
                         [(1, 16, 4, "bitmap"), (2, 32, 32, "bitmap"), (3, 48, 32, "png")])
        out = subprocess.run([os.environ["BMPF_BIN"], "pages", "--json", os.path.join(support.SAMPLES, "multi.ico")],
                             capture_output=True, text=True, check=True).stdout
        self.assertEqual([p.bytes for p in listed], [int(b) for b in re.findall(r'"bytes":\s*(\d+)', out)])
        cursor = bmpf.pages(os.path.join(support.SAMPLES, "arrow.cur"))
        info = bmpf.describe(os.path.join(support.SAMPLES, "arrow.cur"))
        self.assertEqual(cursor[0].hotspot, (info["hotspot_x"], info["hotspot_y"]))
        with self.assertRaisesRegex(bmpf.ArgumentError, r"is a bitmap, not an icon or cursor.*describe\(\)"):
            bmpf.pages(os.path.join(support.SAMPLES, "pal8.bmp"))

    def test_convert_takes_the_largest_page_and_keeps_the_hotspot(self):
        ico = self.path("a.ico")
        bmpf.save(ico, support.pattern(16, 16), "ico", 8)
        bmpf.insert_page(ico, support.pattern(48, 48), bits=24)
        bmpf.insert_page(ico, support.pattern(32, 32), bits=24)
        bmpf.convert(ico, self.path("big.png"))
        self.assertTrue(np.array_equal(bmpf.load(self.path("big.png")), support.pattern(48, 48)))
        bmpf.convert(ico, self.path("p1.bmp"), page=1, format="bmp-rle", bits=8)
        self.assertEqual(bmpf.describe(self.path("p1.bmp"))["compression"], "rle8")
        cur = self.path("a.cur")
        bmpf.save(cur, support.pattern(32, 32), "cur", hotspot=(7, 3))
        bmpf.convert(cur, self.path("b.cur"))
        info = bmpf.describe(self.path("b.cur"))
        self.assertEqual((info["hotspot_x"], info["hotspot_y"]), (7, 3))
        # An icon into an icon keeps every page in its own form, as the command writes it.
        bmpf.convert(ico, self.path("copy.ico"))
        self.assertEqual([(p.width, p.bits_per_pixel, p.kind) for p in bmpf.pages(self.path("copy.ico"))],
                         [(p.width, p.bits_per_pixel, p.kind) for p in bmpf.pages(ico)])
        subprocess.run([os.environ["BMPF_BIN"], "convert", ico, self.path("command.ico")], check=True)
        with open(self.path("copy.ico"), "rb") as a, open(self.path("command.ico"), "rb") as b:
            self.assertEqual(a.read(), b.read())
        bmpf.convert(ico, self.path("one.ico"), page=2)
        self.assertEqual(bmpf.describe(self.path("one.ico"))["width"], 48)
        self.assertEqual(bmpf.describe(self.path("one.ico"))["pages"], 1)

    def test_convert_refuses_before_writing(self):
        ico, dst = os.path.join(support.SAMPLES, "multi.ico"), self.path("out.bmp")
        with open(dst, "wb") as f:
            f.write(b"keep")
        cases = [({"page": 9}, bmpf.Error, -310), ({"hotspot": (1, 1)}, bmpf.ArgumentError, -1000),
                 ({"bits": 5}, bmpf.ArgumentError, -27), ({"dither_percent": 300}, bmpf.ArgumentError, -1000)]
        for options, kind, code in cases:
            with self.subTest(options=options), self.assertRaises(kind) as e:
                bmpf.convert(ico, dst, **options)
            self.assertEqual(e.exception.code, code)
        with open(dst, "rb") as f:
            self.assertEqual(f.read(), b"keep")
        with self.assertRaises(bmpf.NotFoundError) as missing:
            bmpf.convert(self.path("none.ico"), dst)
        self.assertEqual(missing.exception.filename, self.path("none.ico"))
        with self.assertRaises(bmpf.NotFoundError):
            bmpf.convert(ico, self.path("no/such/folder.bmp"))

    def test_convert_many_reports_each_pair_and_goes_on_after_a_failure(self):
        pairs = []
        for i in range(6):
            src = self.path("in%d.bmp" % i)
            bmpf.save(src, support.pattern(8 + i, 5), "bmp", 24)
            pairs.append((src, self.path("out%d.png" % i)))
        with open(self.path("broken.bmp"), "wb") as f:
            f.write(b"BM not really")
        pairs.insert(2, (self.path("broken.bmp"), self.path("broken.png")))
        seen = []
        results = bmpf.convert_many(pairs, jobs=3, progress=lambda done, total, src, err: seen.append((done, total)))
        self.assertEqual([r is None for r in results], [True, True, False, True, True, True, True])
        self.assertEqual(results[2].code, -9)
        self.assertEqual(sorted(seen), [(i, 7) for i in range(1, 8)])
        for (src, dst), r in zip(pairs, results):
            if r is None:
                self.assertTrue(np.array_equal(bmpf.load(dst), bmpf.load(src)))
        with self.assertRaisesRegex(TypeError, "hotspt"):
            bmpf.convert_many(pairs, hotspt=(1, 1))

    def test_make_icon_writes_every_page_at_once_as_the_command(self):
        pictures = [support.pattern(16, 16), support.pattern(32, 32)]
        bmpf.make_icon(self.path("two.ico"), pictures)
        listed = bmpf.pages(self.path("two.ico"))
        self.assertEqual([p.width for p in listed], [16, 32])
        for page, picture in enumerate(pictures, 1):
            self.assertTrue(np.array_equal(bmpf.load(self.path("two.ico"), page), picture))
        # sizes= resamples one picture as `bmpf convert IN OUT --sizes` does, byte for byte.
        source = support.pattern(64, 64)
        bmpf.make_icon(self.path("sized.cur"), source, sizes=[16, 32, 48], hotspot=(32, 16))
        bmpf.save(self.path("source.png"), source)
        subprocess.run([os.environ["BMPF_BIN"], "convert", self.path("source.png"), self.path("command.cur"),
                        "--sizes", "16,32,48", "--hotspot", "32,16"], check=True)
        with open(self.path("sized.cur"), "rb") as a, open(self.path("command.cur"), "rb") as b:
            self.assertEqual(a.read(), b.read())
        self.assertEqual([p.hotspot for p in bmpf.pages(self.path("sized.cur"))], [(8, 4), (16, 8), (24, 12)])
        bmpf.make_icon(self.path("png.ico"), pictures, format="ico-png")
        self.assertEqual({p.kind for p in bmpf.pages(self.path("png.ico"))}, {"png"})

    def test_make_icon_refuses_before_writing(self):
        cases = [(lambda: bmpf.make_icon(self.path("b.ico"), [support.pattern(16, 16)] * 2, sizes=[16, 32]),
                  bmpf.ArgumentError),
                 (lambda: bmpf.make_icon(self.path("b.ico"), support.pattern(16, 16), sizes=[300]), ValueError),
                 (lambda: bmpf.make_icon(self.path("b.ico"), []), ValueError),
                 (lambda: bmpf.make_icon(self.path("b.bmp"), support.pattern(16, 16)), ValueError),
                 (lambda: bmpf.make_icon(self.path("b.cur"), support.pattern(16, 16), hotspot=(16, 0)),
                  bmpf.ArgumentError),
                 (lambda: bmpf.make_icon(self.path("b.cur"), support.pattern(256, 256)), bmpf.ArgumentError),
                 (lambda: bmpf.make_icon(self.path("b.ico"), support.pattern(16, 16), bits=16), bmpf.ArgumentError),
                 (lambda: bmpf.make_icon(self.path("b.ico"), support.pattern(16, 16), hotspt=(1, 1)), TypeError)]
        for i, (call, kind) in enumerate(cases):
            with self.subTest(case=i), self.assertRaises(kind):
                call()
        for name in ("b.ico", "b.cur", "b.bmp"):
            self.assertFalse(os.path.exists(self.path(name)), name)

    def test_native_keeps_two_indices_of_one_colour_apart(self):
        # An RLE8 bitmap whose palette names one colour twice: only the stored indices tell
        # entries 0 and 2 apart. Rows bottom first: 2 2 1 / 0 1 2, then the end of the bitmap.
        rle = bytes([2, 2, 1, 1, 0, 0]) + bytes([1, 0, 1, 1, 1, 2, 0, 1])
        path = self.path("twin.bmp")
        with open(path, "wb") as f:
            f.write(support.bitmap(3, 2, 8, rle, palette=[(10, 20, 30), (1, 2, 3), (10, 20, 30)], compression=1))
        native = bmpf.load(path, mode="native")
        self.assertEqual(native.indices.tolist(), [[0, 1, 2], [2, 2, 1]])
        self.assertEqual(native.palette[:3].tolist(), [[10, 20, 30], [1, 2, 3], [10, 20, 30]])
        self.assertEqual(native.palette.shape, (256, 3))
        self.assertTrue(np.array_equal(native.palette[native.indices], bmpf.load(path, mode="rgb")))

    def test_without_numpy_pixels_are_bytes(self):
        saved = bmpf._np
        path = os.path.join(support.SAMPLES, "pal8.bmp")
        bmpf._np = None
        try:
            got = bmpf.load(path)
            rgb = bmpf.load(path, mode="rgb")
            native = bmpf.load(path, mode="native")
        finally:
            bmpf._np = saved
        self.assertIsInstance(got, bytes)
        self.assertEqual(got, bmpf.load(path).tobytes())
        self.assertEqual(rgb, bmpf.load(path, mode="rgb").tobytes())
        expected = bmpf.load(path, mode="native")
        self.assertEqual(native.indices, expected.indices.tobytes())
        self.assertEqual(native.palette, expected.palette.tobytes())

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


def bmpf_error(call):
    try:
        call()
    except bmpf.Error as e:
        return e
    raise AssertionError("no error")


class DamagedDataTest(unittest.TestCase):
    """Pages read whose data ends early or has faults: a DataWarning in the command's words on
    load, an Error (ERR_READ) with strict=True, truncated and faults in describe()."""

    def file(self, name, stream, colours=0):
        """An 8 x 4 RLE8 bitmap of the given stream, in a folder removed after the test."""
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        palette = b"".join(struct.pack("<I", i * 0x010101) for i in range(colours or 256))
        info = struct.pack("<IiiHHIIiiII", 40, 8, 4, 1, 8, 1, len(stream), 2835, 2835, colours, 0)
        offset = 14 + len(info) + len(palette)
        head = b"BM" + struct.pack("<IHHI", offset + len(stream), 0, 0, offset)
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(head + info + palette + stream)
        return path

    def command_warning(self, path):
        r = subprocess.run([os.environ["BMPF_BIN"], "convert", path, path + ".png"], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stderr[len("bmpf: "):].rstrip("\n")

    def test_damaged_pages_warn_in_the_commands_words_and_strict_refuses_them(self):
        cases = [  # name, stream, palette colours, truncated, faults
            ("cut.bmp", bytes([8, 1, 0, 0, 8, 2, 0, 0]), 0, True, []),
            ("wide.bmp", bytes([8, 1, 0, 0, 12, 2, 0, 0, 8, 3, 0, 0, 8, 3, 0, 1]), 0, False, ["past_row_end"]),
            ("below.bmp", bytes([8, 1, 0, 0] * 4 + [3, 1, 0, 1]), 0, False, ["past_last_row"]),
            ("index.bmp", bytes([8, 1, 0, 0, 8, 6, 0, 0, 8, 3, 0, 0, 8, 3, 0, 1]), 4, False, ["index_past_palette"]),
        ]
        for name, stream, colours, truncated, faults in cases:
            with self.subTest(name=name):
                path = self.file(name, stream, colours)
                expected = self.command_warning(path)
                self.assertTrue(expected.startswith(path + ": "), expected)
                with warnings.catch_warnings(record=True) as seen:
                    warnings.simplefilter("always")
                    pixels = bmpf.load(path)
                    from_bytes = bmpf.load_bytes(open(path, "rb").read())
                self.assertEqual([str(w.message) for w in seen if w.category is bmpf.DataWarning],
                                 [expected, "<bytes>" + expected[len(path):]])
                self.assertTrue(np.array_equal(pixels, from_bytes))
                for call in (lambda: bmpf.load(path, strict=True), lambda: bmpf.load(path, mode="native", strict=True),
                             lambda: bmpf.load_bytes(open(path, "rb").read(), strict=True)):
                    with self.assertRaises(bmpf.Error) as caught:
                        call()
                    self.assertEqual(caught.exception.code, bmpf.ERR_READ)
                    self.assertIn(expected[len(path) + 2:].split(";")[0] + ": strict reading refuses",
                                  str(caught.exception))
                # A conversion warns as a load does; a strict one refuses and writes nothing.
                out = path + ".out.png"
                with warnings.catch_warnings(record=True) as seen:
                    warnings.simplefilter("always")
                    bmpf.convert(path, out)
                self.assertEqual([str(w.message) for w in seen if w.category is bmpf.DataWarning], [expected])
                os.remove(out)
                with self.assertRaises(bmpf.Error) as caught:
                    bmpf.convert(path, out, strict=True)
                self.assertEqual(caught.exception.code, bmpf.ERR_READ)
                self.assertIn("strict reading refuses", str(caught.exception))
                self.assertEqual([e and e.code for e in bmpf.convert_many([(path, out)], strict=True)], [bmpf.ERR_READ])
                self.assertFalse(os.path.exists(out))
                info = bmpf.describe(path)
                self.assertEqual((info["truncated"], info["faults"]), (truncated, faults))
                self.assertEqual(bmpf.describe_bytes(open(path, "rb").read())["faults"], faults)
                quick = bmpf.describe(path, check=False)
                self.assertEqual((quick["truncated"], quick["faults"]), (None, None))

    def test_a_sound_page_warns_of_nothing(self):
        path = self.file("sound.bmp", bytes([8, 1, 0, 0] * 4 + [0, 1]))
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            bmpf.load(path, strict=True)
            bmpf.convert(path, path + ".png", strict=True)
            info = bmpf.describe(path)
        self.assertEqual((info["truncated"], info["faults"]), (False, []))
        for call in (lambda: bmpf.load(path, strict=1), lambda: bmpf.convert(path, path + ".png", strict=1)):
            with self.assertRaises(TypeError):
                call()


class ErrorsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def test_missing_files_and_folders_are_file_not_found_with_the_code(self):
        missing = os.path.join(self.dir.name, "missing.bmp")
        calls = [lambda: bmpf.load(missing), lambda: bmpf.describe(missing), lambda: bmpf.pages(missing),
                 lambda: bmpf.save(os.path.join(self.dir.name, "no", "such", "a.bmp"), support.pattern(2, 2)),
                 lambda: bmpf.delete_page(missing, 1), lambda: bmpf.replace_page(missing, 1, support.pattern(2, 2))]
        for i, call in enumerate(calls):
            with self.subTest(call=i), self.assertRaises(FileNotFoundError) as e:
                call()
            self.assertIsInstance(e.exception, bmpf.Error)
            self.assertEqual(e.exception.errno, errno.ENOENT)
            self.assertLess(e.exception.code, 0)
        e = bmpf_error(calls[0])
        self.assertEqual(e.code, -10)
        self.assertIn(missing, str(e))
        self.assertIn("ERR_OPEN -10", str(e))
        self.assertEqual(e.filename, missing)

    def test_unreadable_files_are_permission_errors(self):
        if os.geteuid() != 0:
            path = os.path.join(self.dir.name, "locked.bmp")
            bmpf.save(path, support.pattern(2, 2))
            os.chmod(path, 0)
            with self.assertRaises(PermissionError) as e:
                bmpf.load(path)
            self.assertEqual((e.exception.errno, e.exception.code), (errno.EACCES, -10))
            return
        # As root every file is readable: the check runs as the unprivileged user "nobody".
        try:
            import pwd
            nobody = pwd.getpwnam("nobody").pw_uid
        except (ImportError, KeyError):
            self.skipTest("no user nobody to run as")
        os.chmod(self.dir.name, 0o755)
        path = os.path.join(self.dir.name, "locked.bmp")
        bmpf.save(path, support.pattern(2, 2))
        os.chmod(path, 0o600)
        # Reading the 0600 file, and writing into the 0755 folder of another user.
        probe = ("import bmpf, errno\n"
                 "for call in (lambda: bmpf.load(%r), lambda: bmpf.save(%r, b'\\0' * 16, width=2, height=2)):\n"
                 "    try:\n        call()\n    except PermissionError as e:\n"
                 "        print(type(e).__name__, e.errno == errno.EACCES, e.code, isinstance(e, bmpf.Error))\n"
                 % (path, os.path.join(self.dir.name, "new.bmp")))
        env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(bmpf.__file__))))
        r = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True, env=env, cwd="/",
                           preexec_fn=lambda: os.setuid(nobody))
        if "No module named" in r.stderr or "libbmpf not found" in r.stderr:
            self.skipTest("nobody cannot read the package or the library here: " + r.stderr.strip()[-200:])
        lines = r.stdout.splitlines()
        self.assertEqual(len(lines), 2, r.stdout + r.stderr)
        self.assertEqual(lines[0].split(), ["AccessError", "True", "-10", "True"])
        self.assertEqual(lines[1].split()[:2], ["AccessError", "True"])
        self.assertEqual(lines[1].split()[3], "True")

    def test_errors_carry_the_code_and_the_sentence_and_pickle(self):
        with self.assertRaises(bmpf.Error) as e:
            bmpf.describe_bytes(b"not an image")
        self.assertEqual(e.exception.code, -9)
        self.assertIsInstance(e.exception, OSError)
        again = pickle.loads(pickle.dumps(e.exception))
        self.assertEqual((type(again), again.code, str(again)), (bmpf.Error, -9, str(e.exception)))
        kept = os.path.join(self.dir.name, "kept.bmp")
        with open(kept, "wb") as f:
            f.write(b"precious")
        with self.assertRaises(bmpf.Error):
            bmpf.save(kept, support.pattern(4, 4), "bmp-rle", 3)
        with open(kept, "rb") as f:
            self.assertEqual(f.read(), b"precious")

    def test_bad_arguments_name_the_public_argument(self):
        out = os.path.join(self.dir.name, "a.cur")
        p = support.pattern(4, 4)
        cases = [
            (lambda: bmpf.save(out, p, hotspt=(1, 1)), TypeError, r"save\(\) got an unexpected keyword argument 'hotspt'"),
            (lambda: bmpf.save(out, p, format="tiff"), ValueError, "format must be one of"),
            (lambda: bmpf.save(out, p, alpha_threshold=300), ValueError, "alpha_threshold 300: from 0 to 256"),
            (lambda: bmpf.save(out, p, dither_percent="x"), TypeError, "dither_percent must be an int"),
            (lambda: bmpf.save(out, p, hotspot=5), TypeError, "hotspot must be a pair"),
            (lambda: bmpf.save(out, p, background_rgb=(1, 2)), ValueError, "background_rgb must be"),
            (lambda: bmpf.save(out, p, bits=-1), ValueError, "bits must be"),
            (lambda: bmpf.save(out, b"abc"), TypeError, "width= and height="),
            (lambda: bmpf.save(out, p.astype(np.float32)), ValueError, "uint8"),
            (lambda: bmpf.insert_page(out, p, at="1"), TypeError, "at must be an int"),
            (lambda: bmpf.load(3.5), TypeError, "path must be a file name"),
            (lambda: bmpf.describe(out, page=True), TypeError, "page must be an int"),
            (lambda: bmpf.load_raw(out, 4, 0, 8), ValueError, "height must not be 0"),
        ]
        for i, (call, kind, words) in enumerate(cases):
            with self.subTest(case=i, words=words), self.assertRaisesRegex(kind, words):
                call()
        self.assertFalse(os.path.exists(out))


class BoundsTest(unittest.TestCase):
    def test_a_tiny_file_claiming_a_huge_picture_is_refused_before_python_allocates(self):
        # 8192 x 8192 at 8 bits (256 MiB as RGBA) with 100 bytes of pixel data.
        data = support.bitmap(8192, 8192, 8, bytes(100), [(i, i, i) for i in range(256)])
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "claims.bmp")
            with open(path, "wb") as f:
                f.write(data)
            for call in (lambda: bmpf.load(path), lambda: bmpf.load_bytes(data)):
                tracemalloc.start()
                try:
                    with self.assertRaises(bmpf.Error):
                        call()
                    peak = tracemalloc.get_traced_memory()[1]
                finally:
                    tracemalloc.stop()
                self.assertLess(peak, 8 << 20)


class ThreadsTest(unittest.TestCase):
    def test_four_threads_decode_four_files_at_least_two_and_a_half_times_faster(self):
        cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else (os.cpu_count() or 1)
        if cores < 4:
            self.skipTest("%d processors: four threads cannot run at once" % cores)
        with tempfile.TemporaryDirectory() as d:
            files = []
            y, x = np.mgrid[0:1536, 0:1536]
            for i in range(4):
                picture = np.stack([(x * 7 + i) % 256, (y * 3) % 256, (x ^ y) % 256, np.full_like(x, 255)], axis=2)
                # PNG files: their decode is the library's work alone. (Uncompressed 24-bit bitmaps
                # scale about 2x: the C calls by themselves, without Python, do no better.)
                files.append(os.path.join(d, "f%d.png" % i))
                bmpf.save(files[-1], picture.astype(np.uint8))

            def decode(f):
                for _ in range(3):
                    bmpf.load(f)

            # The same four worker threads time both runs, so that each run's threads have their
            # library context and their allocator's memory already.
            with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
                def one_thread():
                    pool.submit(lambda: [decode(f) for f in files]).result()

                def four_threads():
                    for future in [pool.submit(decode, f) for f in files]:
                        future.result()

                # The best of many rounds: another program's work on a shared machine slows a
                # round down, never speeds one up.
                def best(run, rounds):
                    times = []
                    for _ in range(rounds):
                        start = time.perf_counter()
                        run()
                        times.append(time.perf_counter() - start)
                    return min(times)

                for _ in range(3):
                    four_threads()
                # A busy machine can only make a measurement fail, never pass: up to five tries.
                tries = []
                while len(tries) < 5 and (not tries or tries[-1] < 2.5):
                    tries.append(best(one_thread, 7) / best(four_threads, 7))
            self.assertGreaterEqual(max(tries), 2.5, "four threads: %s" % ", ".join("%.2fx" % t for t in tries))


class VersionTest(unittest.TestCase):
    def test_the_version_is_the_projects(self):
        with open(os.path.join(support.ROOT, "CMakeLists.txt")) as f:
            project = re.search(r"project\(\w+ VERSION ([0-9.]+)", f.read()).group(1)
        self.assertEqual(bmpf.__version__, project)
        out = subprocess.run([os.environ["BMPF_BIN"], "--version"], capture_output=True, text=True).stdout
        self.assertIn(project, out)


if __name__ == "__main__":
    unittest.main()
