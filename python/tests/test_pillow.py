"""The Pillow plugin only adds: every corpus file opens as before, or, where the plugin takes it
over, now as its reference where Pillow's own reader was wrong or refused; a script written for
plain Pillow writes the same files with and without the plugin except on those; Pillow's names,
modes, page selection and hot spots are kept; the savers."""
import io
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import warnings

import numpy as np
from PIL import Image

import bmpf
import bmpf.pillow
import support

HERE = os.path.dirname(os.path.abspath(__file__))
# The script's own process imports the bmpf under test, installed or not.
SCRIPT_ENV = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(bmpf.__file__))))

# Pages whose right decode is one peer's, with the reason (as in the C++ conformance test).
OTHER_REFERENCES = {
    "icons/pillow/mask_1.cur": "peers/imagemagick/icons/pillow/mask_1.cur.page0.png",
    "icons/pillow/mask_L.cur": "peers/imagemagick/icons/pillow/mask_L.cur.page0.png",
    # The page's alpha bytes, which the directory's 8 bits hide from Pillow.
    "icons/image-rs/images/bmp-32bpp-conflicting-and-mask-reported-as-8bpp.ico":
        "peers/imagemagick/icons/image-rs/images/bmp-32bpp-conflicting-and-mask-reported-as-8bpp.ico.page0.png",
}
# The mask_*.cur pair: the AND mask is where the format puts it, after the colour rows; Pillow's
# icon reader looks for it from the directory's size field, which is wrong in these files.

# Files the issue names that the plugin must take over.
MUST_TAKE = ["bmpsuite/q/pal8rletrns.bmp", "bmpsuite/q/pal8rlecut.bmp", "bmpsuite/g/pal4rle.bmp",
             "bmpsuite/x/ba-bm.bmp", "bmpsuite/q/pal8os2v2-16.bmp",
             "icons/image-rs/images/bmp_0rgb_with_and_mask.ico", "icons/generated/icotool-2page-hotspots.cur"]


def sample(name):
    return os.path.join(support.SAMPLES, name)


def same(a, b):
    """Equal 8-bit RGBA pictures, where two fully transparent pixels are equal whatever their colour."""
    if a is None or b is None or a.shape != b.shape:
        return False
    transparent = (a[..., 3] == 0) & (b[..., 3] == 0)
    return bool(((a == b).all(axis=2) | transparent).all())


def opened(path):
    """(format, mode, size, RGBA array) of what Image.open gives, or (exception class, None...)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            with Image.open(path) as im:
                fmt, mode, size = im.format, im.mode, im.size
                return fmt, mode, size, np.asarray(im.convert("RGBA"))
        except Exception as e:  # what a Pillow user's code would see
            return type(e).__name__, None, None, None


def same_output(a, b):
    """Two output files hold the same picture (or the same bytes, where Pillow cannot read them)."""
    with open(a, "rb") as f, open(b, "rb") as g:
        if f.read() == g.read():
            return True
    try:
        with Image.open(a) as x, Image.open(b) as y:
            return same(np.asarray(x.convert("RGBA")), np.asarray(y.convert("RGBA")))
    except OSError:
        return False


def reference_names(rows):
    """Every reference decode of a file's pages: the agreed one, the source's renderings, and
    the peer's listed above."""
    found = []
    for row in rows:
        for name in [row["expected_png"]] + row["reference"].split(","):
            if name.endswith(".png") and name not in found:
                found.append(name)
    if rows[0]["path"] in OTHER_REFERENCES:
        found.append(OTHER_REFERENCES[rows[0]["path"]])
    return found


def references(rows):
    out = []
    for name in reference_names(rows):
        with Image.open(os.path.join(support.corpus(), name)) as im:
            out.append(np.asarray(im.convert("RGBA")))
    return out


def corpus_files():
    by_path = {}
    for row in support.manifest():
        by_path.setdefault(row["path"], []).append(row)
    return by_path


class TableTest(unittest.TestCase):
    def test_every_corpus_file_is_unchanged_or_now_its_reference(self):
        taken = {}
        try:
            for path, rows in sorted(corpus_files().items()):
                full = os.path.join(support.corpus(), path)
                bmpf.pillow.unregister()
                before = opened(full)
                bmpf.pillow.register()
                after = opened(full)
                with self.subTest(path=path):
                    if before[:3] == after[:3] and (before[3] is None) == (after[3] is None) and \
                            (before[3] is None or np.array_equal(before[3], after[3])):
                        continue
                    refs = references(rows)
                    self.assertIn(after[0], ("BMP", "ICO", "CUR"), "plugin gave %r" % (after[:3],))
                    self.assertTrue(any(same(after[3], r) for r in refs), "changed, and not to a reference")
                    self.assertFalse(any(same(before[3], r) for r in refs), "Pillow's own was a reference")
                    if before[3] is not None:
                        self.assertEqual(before[0], after[0])
                    taken[path] = after[:3]
        finally:
            bmpf.pillow.register()
        for path in MUST_TAKE:
            self.assertIn(path, taken)
        self.assertGreaterEqual(sum(p.startswith("bmpsuite/") for p in corpus_files()), 91)
        print("\nplugin takes over %d corpus files:\n  %s" % (len(taken), "\n  ".join(
            "%s: %s %s %s" % (p, *v) for p, v in sorted(taken.items()))))

    def test_pillow_script_writes_the_same_files_except_where_taken_over(self):
        by_path = corpus_files()
        lines, names = [], {}
        for i, (path, rows) in enumerate(sorted(by_path.items())):
            kind = "icon" if rows[0]["kind"] in ("ico", "cur") else "bitmap"
            names["f%03d" % i] = (path, kind, rows)
            lines.append("%s\t%s\tf%03d" % (kind, os.path.join(support.corpus(), path), i))
        with tempfile.TemporaryDirectory() as d:
            plain, plugin, ref = (os.path.join(d, x) for x in ("plain", "plugin", "ref"))
            for out, flag in ((plain, []), (plugin, ["--plugin"])):
                os.makedirs(out)
                subprocess.run([sys.executable, os.path.join(HERE, "pillow_script.py")] + flag + [out],
                               input="\n".join(lines) + "\n", text=True, check=True, capture_output=True,
                               env=SCRIPT_ENV)
            os.makedirs(ref)
            differing = set()
            for out_name in sorted(set(os.listdir(plain)) | set(os.listdir(plugin))):
                a, b = os.path.join(plain, out_name), os.path.join(plugin, out_name)
                if os.path.exists(a) and os.path.exists(b) and open(a, "rb").read() == open(b, "rb").read():
                    continue
                differing.add(out_name.split(".")[0])
            self.assertTrue(differing)
            for name in sorted(differing):
                path, kind, rows = names[name]
                with self.subTest(path=path):
                    # The same script over each reference decode: one of them gives the plugin's files.
                    matched = False
                    for j, r in enumerate(reference_names(rows)):
                        out = os.path.join(ref, "%s-%d" % (name, j))
                        os.makedirs(out)
                        subprocess.run([sys.executable, os.path.join(HERE, "pillow_script.py"), out],
                                       input="%s\t%s\t%s\n" % (kind, os.path.join(support.corpus(), r), name),
                                       text=True, check=True, capture_output=True, env=SCRIPT_ENV)
                        outputs = sorted(os.listdir(out))
                        if outputs and all(os.path.exists(os.path.join(plugin, o)) and
                                           same_output(os.path.join(plugin, o), os.path.join(out, o))
                                           for o in outputs):
                            matched = True
                    self.assertTrue(matched, "%s: the plugin's output is not the reference's" % path)


class OpenTest(unittest.TestCase):
    def test_icons_keep_pillows_page_selection_and_seek_through_every_page(self):
        with Image.open(sample("multi.ico")) as im:
            self.assertEqual((im.format, im.mode, im.size), ("ICO", "RGBA", (48, 48)))
            self.assertEqual(im.info["sizes"], {(16, 16), (32, 32), (48, 48)})
            self.assertEqual(im.ico.sizes(), im.info["sizes"])
            im.size = (16, 16)
            self.assertTrue(same(np.asarray(im), bmpf.load(sample("multi.ico"), 1)))
            with self.assertRaises(ValueError):
                im.size = (20, 20)
            seen = []
            for frame in range(im.n_frames):
                im.seek(frame)
                self.assertEqual(im.tell(), frame)
                seen.append(im.size)
                page = im.ico.entry[frame]["bmpf_page"]
                self.assertTrue(same(np.asarray(im), bmpf.load(sample("multi.ico"), page)))
            self.assertEqual(seen, [(48, 48), (32, 32), (16, 16)])
            with self.assertRaises(EOFError):
                im.seek(im.n_frames)

    def test_thumbnail_of_an_icon_is_its_largest_page_scaled(self):
        with tempfile.TemporaryDirectory() as d:
            ico = os.path.join(d, "app.ico")
            bmpf.save(ico, support.pattern(16, 16), "ico", 8)
            bmpf.insert_page(ico, support.pattern(64, 64), -1, 32, png_page=True)
            with Image.open(ico) as im:
                im.thumbnail((32, 32))
                self.assertEqual(im.size, (32, 32))

    def test_cursor_opens_with_its_mask_and_hotspot_and_saves_it_back(self):
        with Image.open(sample("arrow.cur")) as im:
            self.assertEqual((im.format, im.mode), ("CUR", "RGBA"))
            info = bmpf.describe(sample("arrow.cur"))
            self.assertEqual(im.info["hotspot"], (info["hotspot_x"], info["hotspot_y"]))
            alpha = np.asarray(im)[:, :, 3]
            self.assertTrue((alpha == 0).any() and (alpha == 255).any())
            out = io.BytesIO()
            im.save(out, format="CUR")
        saved = bmpf.describe_bytes(out.getvalue())
        self.assertEqual((saved["hotspot_x"], saved["hotspot_y"]), (info["hotspot_x"], info["hotspot_y"]))

    def test_palette_bitmaps_taken_over_stay_mode_p_with_their_palette(self):
        palette = [(200, 10, 10), (10, 200, 10), (10, 10, 200), (90, 90, 90)]
        indices = np.array([[0, 1, 2], [3, 2, 1]], np.uint8)  # top row first
        rows8 = bytes([3, 2, 1, 0]) + bytes([0, 1, 2, 0])  # bottom row first, padded to 4 bytes
        cases = {
            # Pillow's RLE8 reader takes a delta's two bytes twice.
            "rle8 delta": support.bitmap(3, 2, 8, b"\x00\x02\x03\x00\x00\x00\x01\x00\x01\x01\x01\x02\x00\x01",
                                         palette,
                                         compression=1),
            # Pillow's RLE4 reader reads an odd literal run one nibble short.
            "rle4 odd literal": support.bitmap(3, 2, 4, b"\x00\x03\x32\x10\x00\x00\x00\x03\x01\x20\x00\x01",
                                               palette, compression=2),
            # A 16-byte header names no palette size: 2 ** bits entries.
            "16-byte OS/2 header": support.bitmap(3, 2, 8, rows8, palette + [(0, 0, 0)] * 252, header_size=16),
            "bitmap array": support.bitmap(3, 2, 8, rows8, palette, array=True),
        }
        expected = {"rle8 delta": np.array([[0, 1, 2], [0, 0, 0]], np.uint8)}
        for what, data in cases.items():
            with self.subTest(what), Image.open(io.BytesIO(data)) as im:
                self.assertIsInstance(im, bmpf.pillow.BmpfBitmapFile)
                self.assertEqual((im.format, im.mode, im.size), ("BMP", "P", (3, 2)))
                want = expected.get(what, indices)
                self.assertTrue(np.array_equal(np.asarray(im), want), np.asarray(im))
                self.assertEqual(im.getpalette()[:12], [c for rgb in palette for c in rgb])
                self.assertTrue(np.array_equal(np.asarray(im.convert("RGBA")), bmpf.load_bytes(data)))
        grey = [(i, i, i) for i in range(256)]
        with Image.open(io.BytesIO(support.bitmap(3, 2, 8, rows8, grey, header_size=16))) as im:
            self.assertEqual(im.mode, "L")  # a grey ramp is "L", as Pillow makes it
        with Image.open(sample("rgb24.bmp")) as im:
            self.assertNotIsInstance(im, bmpf.pillow.BmpfBitmapFile)

    def test_open_reads_the_header_and_load_the_pixels(self):
        class Counting(io.BytesIO):
            read_bytes = 0

            def read(self, n=-1):
                data = super().read(n)
                Counting.read_bytes += len(data)
                return data

        data = open(sample("array.bmp"), "rb").read()
        with Image.open(Counting(data)) as im:
            self.assertIsInstance(im, bmpf.pillow.BmpfBitmapFile)
            self.assertLess(Counting.read_bytes, 3000)
            self.assertIsNone(im.im)
            im.load()
            self.assertTrue(np.array_equal(np.asarray(im.convert("RGBA")), bmpf.load(sample("array.bmp"))))

    def test_failures_are_oserrors_as_pillow_code_catches_them(self):
        data = bytearray(open(sample("array.bmp"), "rb").read())
        with Image.open(io.BytesIO(bytes(data[:200]))) as im:
            with self.assertRaises(OSError):
                im.load()

    def test_rle_decision_names_what_pillow_misreads(self):
        w, h = 4, 2
        cases = [
            ("plain runs", b"\x04\x01\x00\x00\x04\x02\x00\x00\x00\x01", False, None),
            ("a delta", b"\x02\x01\x00\x02\x01\x00\x01\x01\x00\x00\x04\x02\x00\x01", False, "deltas"),
            ("an early end", b"\x04\x01\x00\x01", False, "early"),
            ("data cut short", b"\x04\x01\x00\x00", False, "ends before"),
            ("an odd RLE4 literal", b"\x00\x03\x12\x30\x01\x00\x00\x00\x04\x11\x00\x01", True, "odd length"),
            ("a run past the row", b"\x09\x01\x00\x00\x04\x01\x00\x01", False, None),
            ("a delta past the picture", b"\x00\x02\x00\x05\x00\x01", False, None),
        ]
        for what, stream, rle4, expected in cases:
            with self.subTest(what):
                got = bmpf.pillow._rle_reason(stream, w, h, rle4, False)
                if expected is None:
                    self.assertIsNone(got)
                else:
                    self.assertIn(expected, got)


    def test_sixteen_bit_masks_pillow_refuses_are_taken_and_read_as_bmpf_reads_them(self):
        def bitfields(masks, header_size=40):
            """A 3 x 2 picture of 16-bit pixels 0x0000, 0x1234, 0xFFFF, ... under these masks."""
            rows = struct.pack("<3HH3HH", 0, 0x1234, 0xFFFF, 0, 0x8421, 0x0F0F, 0x7BDE, 0)
            info = struct.pack("<IiiHHIIiiII", header_size, 3, 2, 1, 16, 3, len(rows), 2835, 2835, 0, 0)
            if header_size == 40:
                info += struct.pack("<III", *masks[:3])
            else:
                info = (info + struct.pack("<IIII", *masks) + bytes(header_size))[:header_size]
            offset = 14 + len(info)
            return b"BM" + struct.pack("<IHHI", offset + len(rows), 0, 0, offset) + info + rows

        cases = [  # masks, header size, taken over
            ((0x30, 0xE, 0x1, 0), 40, True),  # 2-3-1
            ((0xF00, 0xF0, 0xF, 0), 56, True),  # 4-4-4 in a header Pillow refuses
            ((0xF00, 0xF0, 0xF, 0), 124, True),
            ((0xFF00, 0xFF, 0, 0), 40, True),  # no blue
            ((0x7C00, 0x3E0, 0x1F, 0), 40, False),  # Pillow's own 5-5-5 and 5-6-5
            ((0xF800, 0x7E0, 0x1F, 0), 124, False),
            ((0x38, 0xFFC0, 0x7, 0), 40, False),  # a 10-bit channel
            ((0xF00, 0xF0, 0xF, 0xF000), 124, False),  # an alpha mask
            ((0xF0, 0xFF, 0xF, 0), 40, False),  # overlapping
            ((0x5, 0xF0, 0xF00, 0), 40, False),  # not one run of bits
            ((0x30000, 0xE, 0x1, 0), 40, False),  # outside the pixel
            ((0, 0, 0, 0), 40, False),
        ]
        for masks, header_size, taken in cases:
            with self.subTest(masks=[hex(m) for m in masks], header_size=header_size):
                data = bitfields(masks, header_size)
                reason = bmpf.pillow.bitmap_reason(data)
                if not taken:
                    self.assertIsNone(reason)
                    continue
                self.assertIn("16-bit bit fields", reason)
                with Image.open(io.BytesIO(data)) as im:
                    self.assertIsInstance(im, bmpf.pillow.BmpfBitmapFile)
                    self.assertEqual((im.format, im.mode, im.size), ("BMP", "RGB", (3, 2)))
                    self.assertTrue(np.array_equal(np.asarray(im), bmpf.load_bytes(data)[:, :, :3]))

class SaveTest(unittest.TestCase):
    def test_savers_write_what_the_module_writes(self):
        picture = Image.fromarray(support.pattern(11, 9))
        for fmt, module_format, bits, compression in [("BMP-RLE", "bmp-rle", 8, "rle8"),
                                                      ("BMP-RLE4", "bmp-rle", 4, "rle4"),
                                                      ("OS2", "os2", 24, "none"), ("CUR", "cur", 0, "none")]:
            with self.subTest(format=fmt):
                out = io.BytesIO()
                picture.save(out, format=fmt)
                data = out.getvalue()
                self.assertEqual(data, bmpf.save_bytes(picture, module_format, bits))
                self.assertEqual(bmpf.describe_bytes(data)["compression"], compression)

    def test_bits_and_hotspot_options(self):
        with tempfile.TemporaryDirectory() as d:
            with Image.open(sample("arrow.cur")) as im:
                im.save(os.path.join(d, "b.bmp"), format="BMP-RLE", bits=4)
                im.save(os.path.join(d, "c.cur"), hotspot=(7, 9))
            self.assertEqual(bmpf.describe(os.path.join(d, "b.bmp"))["compression"], "rle4")
            info = bmpf.describe(os.path.join(d, "c.cur"))
            self.assertEqual((info["hotspot_x"], info["hotspot_y"]), (7, 9))

    def test_save_all_writes_a_cursor_of_several_sizes_with_their_hotspots(self):
        big = Image.fromarray(support.pattern(32, 32))
        small = Image.fromarray(support.pattern(16, 16))
        small.info["hotspot"] = (2, 3)
        out = io.BytesIO()
        big.save(out, format="CUR", save_all=True, append_images=[small], hotspot=(10, 12))
        data = out.getvalue()
        got = [(p["width"], p["hotspot_x"], p["hotspot_y"]) for p in
               (bmpf.describe_bytes(data, 1), bmpf.describe_bytes(data, 2))]
        self.assertEqual(got, [(32, 10, 12), (16, 2, 3)])
        with Image.open(io.BytesIO(data)) as im:
            self.assertEqual((im.format, im.n_frames, im.size, im.info["hotspot"]), ("CUR", 2, (32, 32), (10, 12)))
            im.seek(1)
            self.assertEqual(im.info["hotspot"], (2, 3))
            self.assertTrue(np.array_equal(np.asarray(im), support.pattern(16, 16)))


if __name__ == "__main__":
    unittest.main()
