"""Pillow plugin: `import bmpf.pillow` and Pillow opens, through bmpf, the files it reads badly or
not at all (OS/2 bitmap arrays and headers, RLE4, 16-bit bitfields with unusual masks, cursors
with their mask, every page of an icon or cursor), and saves BMP-RLE, BMP-RLE4, OS2 and CUR:

    import bmpf.pillow
    from PIL import Image
    img = Image.open("a.cur")             # page 1; img.seek(1) for the next page
    img.save("b.bmp", format="BMP-RLE")   # RLE8; bits=4 for RLE4
    img.save("c.cur", format="CUR", hotspot=(3, 5))

Opened images are RGBA for icons and cursors (the mask in the alpha) and RGB for bitmaps;
img.info["hotspot"] holds a cursor page's hot spot.
"""

import struct

from PIL import Image, ImageFile

import bmpf

_FORMAT = "BMPF"


def _mode(info):
    return "RGBA" if info["format"] in ("ico", "ico-png", "cur") else "RGB"


def _unusual_masks(head):
    """16-bit bitfields whose masks are neither 5-5-5 nor 5-6-5 (masks after a 40-byte header,
    or inside a longer one: both at byte 54)."""
    if len(head) < 66:
        return False
    bits, compression = struct.unpack_from("<HI", head, 28)
    if bits != 16 or compression != 3:
        return False
    return struct.unpack_from("<III", head, 54) not in ((0x7C00, 0x3E0, 0x1F), (0xF800, 0x7E0, 0x1F))


def _takes_bitmap(head):
    """The "BM" files this plugin reads instead of Pillow: OS/2 headers, RLE4, unusual masks."""
    if len(head) < 34:
        return False
    header_size = struct.unpack_from("<I", head, 14)[0]
    if header_size in (12, 16, 64):
        return True
    return struct.unpack_from("<I", head, 30)[0] == 2 or _unusual_masks(head)


def _accept(prefix):
    # Pillow shows 16 bytes, too few for a bitmap's header; _open looks further and hands the
    # bitmaps Pillow reads well back to it.
    return prefix[:2] in (b"BA", b"BM") or prefix[:4] in (b"\x00\x00\x01\x00", b"\x00\x00\x02\x00")


class BmpfImageFile(ImageFile.ImageFile):
    format = _FORMAT
    format_description = "bitmap, icon or cursor (bmpf)"

    def _open(self):
        self.fp.seek(0)
        self._bytes = self.fp.read()
        if self._bytes[:2] == b"BM" and not _takes_bitmap(self._bytes[:66]):
            raise SyntaxError("a bitmap Pillow reads itself")
        try:
            first = bmpf.describe_bytes(self._bytes, 1)
        except bmpf.Error as e:
            raise SyntaxError(str(e))
        self._pages = max(1, first["pages"])
        self._loaded_page = None
        self._show(first)

    def _show(self, info):
        self._page = info["page"]
        self._size = (info["width"], info["height"])
        mode = _mode(info)
        if isinstance(getattr(type(self), "mode", None), property):  # Pillow 10.1 and later
            self._mode = mode
        else:
            self.mode = mode
        self.info["bmpf"] = info
        self.info["dpi"] = (info["x_dpi"], info["y_dpi"])
        if info["format"] == "cur":
            self.info["hotspot"] = (info["hotspot_x"], info["hotspot_y"])
        self.tile = []

    @property
    def n_frames(self):
        return self._pages

    @property
    def is_animated(self):
        return self._pages > 1

    def seek(self, frame):
        if not self._seek_check(frame):
            return
        self._show(bmpf.describe_bytes(self._bytes, frame + 1))
        self.im = None

    def tell(self):
        return self._page - 1

    def load(self):
        if self.im is None or self._loaded_page != self._page:
            raw = bmpf.load_bytes(self._bytes, self._page)
            raw = raw.tobytes() if hasattr(raw, "tobytes") else raw
            picture = Image.frombuffer("RGBA", self.size, raw, "raw", "RGBA", 0, 1)
            if self.mode == "RGB":
                picture = picture.convert("RGB")
            else:
                picture.load()
            self.im = picture.im
            self._loaded_page = self._page
        return Image.Image.load(self)


def _saver(format_name, default_bits):
    def save(im, fp, filename):
        options = dict(im.encoderinfo)
        bits = options.pop("bits", default_bits)
        kwargs = {k: options[k] for k in ("hotspot", "alpha_threshold", "dither_percent", "background_rgb") if k in options}
        fp.write(bmpf.save_bytes(im.convert("RGBA"), format=format_name, bits=bits, **kwargs))
    return save


def register():
    """Registers the opener (ahead of Pillow's own for the files it takes) and the savers."""
    Image.preinit()
    Image.register_open(_FORMAT, BmpfImageFile, _accept)
    # Pillow tries openers in the order of Image.ID; this one goes first for what it accepts.
    if _FORMAT in Image.ID:
        Image.ID.remove(_FORMAT)
    Image.ID.insert(0, _FORMAT)
    Image.register_save("BMP-RLE", _saver("bmp-rle", 8))
    Image.register_save("BMP-RLE4", _saver("bmp-rle", 4))
    Image.register_save("OS2", _saver("os2", 24))
    Image.register_save("CUR", _saver("cur", 24))


register()
