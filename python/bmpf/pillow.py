"""Pillow plugin: after `import bmpf.pillow`, Pillow opens through bmpf exactly the bitmaps,
icons and cursors that Pillow's own readers refuse or decode wrongly, and keeps its own
reader, names, modes and conventions for everything else:

    import bmpf.pillow
    from PIL import Image
    img = Image.open("app.ico")            # format "ICO", the largest page, info["sizes"]
    img.size = (16, 16)                    # another page, as Pillow selects one
    img.seek(1)                            # or every page in turn (largest first)
    img = Image.open("arrow.cur")          # "CUR", RGBA with the AND mask, info["hotspot"]
    img.save("b.bmp", format="BMP-RLE")    # RLE8; bits=4 (or format="BMP-RLE4") for RLE4
    img.save("c.cur")                      # the hot spot it was opened with; hotspot=(x, y)

What bmpf reads instead of Pillow, decided from the file's headers at open:
  bitmaps ("BMP"): OS/2 bitmap arrays; information headers Pillow does not take (16 to 64
    bytes OS/2, 52 and 56 bytes) of palette, 24-bit and 5-5-5 or 5-6-5 16-bit pictures; RLE4
    and RLE8 streams with deltas, an early end, or RLE4 literal runs of odd length; 8-bit
    palettes of more than 256 entries; 16-bit bit fields other than 5-5-5 and 5-6-5 without
    alpha (narrow or missing channels: 4-4-4, 2-3-1, 8-8-0). Palette pictures stay mode "P"
    with their palette (or "L" and "1" for grey ones, as Pillow does); the others are "RGB".
  icons ("ICO"): the pages whose alpha Pillow misreads (32-bit pages whose alpha is all zero,
    where the AND mask is the transparency, and pages whose directory entry gives another
    depth than the page holds); the other pages are Pillow's own decode.
  cursors ("CUR"): every cursor, which Pillow opens without its AND mask or hot spot: mode
    "RGBA", the largest page, info["sizes"], `size =` selection and info["hotspot"].
Icons and cursors also seek() through their pages, largest first (frame 0 is what open gives).
Open reads headers only; pixels are decoded at load(), except that Pillow's icon reader
decodes its page at open, as Pillow does.

Savers: "BMP-RLE" (bits=8, or 4), "BMP-RLE4", "OS2" (bits=24 or a palette depth) and "CUR"
(hotspot=(x, y), default the image's info["hotspot"]; save_all=True with append_images= for
a cursor of several pages, each with its own hotspot, or hotspot= a list of one per page).
Image.save opens and truncates the output file itself before a saver runs, so a failed save
through Pillow leaves a damaged file; bmpf.save writes beside the target and replaces it only
when complete.

bmpf.pillow.unregister() gives Pillow its own readers back; register() takes them again.
"""

from __future__ import annotations

import io
import os
import re
import struct
import tempfile
from typing import IO, Any, Dict, List, Optional, Tuple

from PIL import BmpImagePlugin, CurImagePlugin, IcoImagePlugin, Image, ImageFile, ImagePalette

import bmpf
from bmpf import _layout

# Information header sizes Pillow's bitmap reader takes.
_PILLOW_HEADERS = (12, 40, 64, 108, 124)
_RGB555, _RGB565 = (0x7C00, 0x3E0, 0x1F, 0), (0xF800, 0x7E0, 0x1F, 0)
_HEAD = 14 + 14 + 124 + 12 + 4 * 256  # two file headers, the longest header, masks, a palette


def _rle_reason(stream: bytes, width: int, height: int, rle4: bool, odd_start: bool) -> Optional[str]:
    """Why Pillow's RLE reader gets this stream wrong where bmpf reads it by the format's rules,
    or None: when Pillow reads it right, and when the stream breaks the format (a run or a
    delta past the row or the picture), which no reader defines."""
    x = y = i = 0
    n = len(stream)
    reason: Optional[str] = None
    while y < height:
        if i + 2 > n:
            return "the RLE data ends before the last row"
        count, value = stream[i], stream[i + 1]
        i += 2
        if count:
            if x + count > width:
                return None
            x += count
        elif value == 0:
            x, y = 0, y + 1
        elif value == 1:
            if y < height - 1 or x < width:
                return "the RLE data ends the picture early (the rest is palette entry 0)"
            return reason
        elif value == 2:
            if i + 2 > n:
                return "the RLE data ends before the last row"
            dx, dy = stream[i], stream[i + 1]
            i += 2
            if x + dx > width or y + dy >= height:
                return None
            x, y = x + dx, y + dy
            reason = reason or "the RLE data skips pixels with deltas"
        else:
            if x + value > width:
                return None
            used = (value + 1) // 2 if rle4 else value
            if rle4 and value % 2:
                reason = reason or "RLE4 literal runs of odd length"
            elif odd_start and used % 2:
                reason = reason or "RLE literal runs padded from an odd file offset"
            i += used + (used & 1)
            if i > n:
                return "the RLE data ends before the last row"
            x += value
    return reason


def _plain_rows(rle4: bool) -> Tuple["re.Pattern[bytes]", "re.Pattern[bytes]"]:
    """Patterns of one row of plain codes (runs, and literal runs Pillow reads right) ended by
    an end of line, and of the last row ended by the end of the picture."""
    literals = []
    for n in range(3, 256):
        if rle4 and n % 2:
            continue  # odd RLE4 literal runs are what Pillow misreads
        used = (n + 1) // 2 if rle4 else n
        literals.append(re.escape(bytes((0, n))) + b"[\\s\\S]{%d}" % (used + (used & 1)))
    body = b"(?:[\\x01-\\xff][\\s\\S]|" + b"|".join(literals) + b")*"
    return re.compile(body + b"\\x00\\x00"), re.compile(body + b"\\x00\\x01")


_ROWS = {False: _plain_rows(False), True: _plain_rows(True)}


def _plainly_rows(stream: bytes, height: int, rle4: bool) -> bool:
    """Whether the stream is rows of plain codes, each ended by an end of line (the last may be
    ended by the end of the picture): no delta, no early end, nothing cut short. The regular
    expressions walk the codes in C, one match per row; a stream they do not cover goes to the
    exact walk of _rle_reason."""
    row, last = _ROWS[rle4]
    at = 0
    for y in range(height):
        m = row.match(stream, at)
        if m is None:
            return y == height - 1 and last.match(stream, at) is not None
        at = m.end()
    return True


def _masks_reason(masks: Optional[Tuple[int, ...]]) -> Optional[str]:
    """Why bmpf reads a 16-bit picture of these bit-field masks (red, green, blue, alpha), which
    are not plain 5-5-5 or 5-6-5, or None. Pillow's reader refuses them; bmpf reads any masks
    that are runs of bits inside the pixel that do not overlap. Two kinds stay with Pillow:
    - a channel wider than 9 bits: bmpf rounds it to 8 bits, where the renderings of the
      formats' test suites truncate it, one level apart;
    - an alpha mask: bmpf clears the colour of a pixel whose alpha is 0, where Pillow's
      convention (and some renderings) keep the colour stored, which convert("RGB") shows."""
    if masks is None or not any(masks[:3]) or masks[3]:
        return None
    seen = 0
    for m in masks:
        if m >> 16 or m & seen or (m and (m + (m & -m)) & m):
            return None  # outside the pixel, overlapping, or not one run of bits
        if bin(m).count("1") > 9:
            return None
        seen |= m
    return "16-bit bit fields (red %#x, green %#x, blue %#x), which Pillow refuses" % tuple(masks[:3])


def bitmap_reason(head: bytes, stream: Any = None) -> Optional[str]:
    """Why bmpf reads this bitmap instead of Pillow, or None. head: the file's first bytes (the
    headers and palette); stream(): the whole file, asked for only for RLE pictures."""
    b = _layout.read_bitmap(head)
    if b is None or b.width <= 0 or b.height == 0:
        return None
    pair = {(_layout.NONE, 1), (_layout.NONE, 4), (_layout.NONE, 8), (_layout.NONE, 24), (_layout.RLE8, 8),
            (_layout.RLE4, 4), (_layout.NONE, 16), (_layout.BITFIELDS, 16)}
    if (b.compression, b.bits) not in pair:
        return None
    if b.compression == _layout.BITFIELDS and b.masks not in (_RGB555, _RGB565):
        return _masks_reason(b.masks) if b.bits == 16 and not b.array else None
    if b.header_size != 12 and not 16 <= b.header_size <= 64:
        return None
    if b.array:
        return "an OS/2 bitmap array, which Pillow does not open"
    if b.header_size not in _PILLOW_HEADERS:
        return "a %d-byte information header, which Pillow refuses" % b.header_size
    if b.bits == 8 and b.colours > 256 and b.palette_offset + b.colours * b.entry_size <= b.pixel_offset:
        return "a palette of %d entries for 8 bits, which Pillow refuses" % b.colours
    if b.compression in (_layout.RLE4, _layout.RLE8) and b.height > 0 and stream is not None:
        data = stream()[b.pixel_offset:]
        rle4, odd_start = b.compression == _layout.RLE4, b.pixel_offset % 2 == 1
        if not odd_start and _plainly_rows(data, b.height, rle4):
            return None
        return _rle_reason(data, b.width, b.height, rle4, odd_start)
    return None


def _set_mode(im: Image.Image, mode: str) -> None:
    if isinstance(getattr(type(im), "mode", None), property):  # Pillow 10.1 and later
        setattr(im, "_mode", mode)
    else:
        im.mode = mode


class _Source:
    """Where bmpf reads the opened file from: its name when Pillow opened it by name, else the
    bytes of the file object, read when they are first needed."""

    def __init__(self, fp: IO[bytes], filename: Any) -> None:
        self.fp = fp
        self.name = filename if isinstance(filename, (str, bytes)) and filename and os.path.isfile(filename) else None
        self._data: Optional[bytes] = None

    def data(self) -> bytes:
        if self._data is None:
            if self.name is not None:
                with open(self.name, "rb") as f:
                    self._data = f.read()
            else:
                where = self.fp.tell()
                self.fp.seek(0)
                self._data = self.fp.read()
                self.fp.seek(where)
        return self._data

    def forget(self) -> None:
        """Drops bytes read for a decision at open when bmpf reads the file by its name."""
        if self.name is not None:
            self._data = None

    def describe(self, page: int) -> Dict[str, Any]:
        # The header fields only: the pixels are loaded (and their faults warned of) when drawn.
        if self.name is not None:
            return bmpf.describe(self.name, page, check=False)
        return bmpf.describe_bytes(self.data(), page, check=False)

    def load(self, page: int, mode: str = "rgba") -> Any:
        if self.name is not None:
            return bmpf.load(self.name, page, mode)  # type: ignore[call-overload]
        return bmpf.load_bytes(self.data(), page, mode)  # type: ignore[call-overload]


def _rgba_image(pixels: Any, size: Tuple[int, int]) -> Image.Image:
    raw = pixels.tobytes() if hasattr(pixels, "tobytes") else pixels
    return Image.frombuffer("RGBA", size, raw, "raw", "RGBA", 0, 1)


def _grey_mode(palette: bytes) -> Optional[str]:
    """Pillow's modes for grey palettes: "1" for black and white, "L" for the grey ramp."""
    count = len(palette) // 3
    if count == 2 and palette == b"\0\0\0\xff\xff\xff":
        return "1"
    if count != 2 and all(palette[3 * i:3 * i + 3] == bytes((i, i, i)) for i in range(count)):
        return "L"
    return None


class BmpfBitmapFile(BmpImagePlugin.BmpImageFile):
    """A bitmap Pillow reads badly or not at all, read by bmpf under Pillow's own name "BMP"."""

    format = "BMP"
    format_description = "Windows Bitmap"

    def _open(self) -> None:
        head = self.fp.read(_HEAD)
        b = _layout.read_bitmap(head)
        if b is None:
            raise SyntaxError("not a bitmap bmpf reads")
        self._bmpf = _Source(self.fp, self.filename)
        reason = bitmap_reason(head, self._bmpf.data)
        self._bmpf.forget()
        if reason is None:
            raise SyntaxError("a bitmap Pillow reads itself")
        self._size = (b.width, abs(b.height))
        self.info["compression"] = b.compression
        if b.header_size >= 32:
            at = 14 * (2 if b.array else 1) + 24
            ppm = struct.unpack_from("<ii", head, at)
            self.info["dpi"] = tuple(v / 39.3701 for v in ppm)
        self.info["bmpf_reason"] = reason
        palette = _layout.read_palette(head, b) if b.bits <= 8 else None
        mode = "RGB"
        if palette is not None:
            mode = _grey_mode(palette) or "P"
            if mode == "P":
                self.palette = ImagePalette.raw("RGB", palette)
        _set_mode(self, mode)
        self.tile = []
        self._decoded = False

    def load(self) -> Any:
        if not self._decoded:
            picture: Image.Image
            got = self._bmpf.load(1, "native") if self.mode in ("P", "L", "1") else None
            if isinstance(got, bmpf.Indexed):
                raw = got.indices.tobytes() if hasattr(got.indices, "tobytes") else got.indices
                pal = got.palette.tobytes() if hasattr(got.palette, "tobytes") else got.palette
                if self.mode == "P":
                    picture = Image.frombuffer("P", self.size, raw, "raw", "P", 0, 1)
                    self.palette = ImagePalette.raw("RGB", pal)
                else:
                    picture = Image.frombuffer("L", self.size, raw, "raw", "L", 0, 1)
                    if self.mode == "1":
                        picture = picture.point(lambda v: 255 if v else 0).convert("1", dither=Image.Dither.NONE)
            elif self.mode == "P":
                # Pixels that are not their palette's colours (never seen, checked all the same):
                # the picture bmpf decodes, in mode P over a palette of the colours it holds.
                rgb = _rgba_image(self._bmpf.load(1), self.size).convert("RGB")
                colours: Any = rgb.getcolors(256)
                if colours is None:
                    raise OSError("%s: the pixels are not the palette's colours" % (self.filename or "bitmap"))
                entries = bytes(c for _, rgb_colour in colours for c in rgb_colour)
                holder = Image.new("P", (1, 1))
                holder.putpalette(entries)
                # Every colour is one of the palette's, so the nearest entry is the colour itself.
                picture = rgb.quantize(palette=holder, dither=Image.Dither.NONE)
                self.palette = ImagePalette.raw("RGB", entries)
            else:
                picture = _rgba_image(self._bmpf.load(1), self.size).convert(self.mode)
            picture.load()
            self.im = picture.im
            self._decoded = True
        return Image.Image.load(self)


def _icon_page_reason(data: bytes, entry: Dict[str, Any]) -> Optional[str]:
    """Why bmpf decodes this icon page instead of Pillow, or None."""
    at = entry["offset"]
    head = data[at:at + 40]
    if len(head) < 40 or head[:8] == _layout.PNG_SIGNATURE or struct.unpack_from("<I", head, 0)[0] != 40:
        return None
    width, height = struct.unpack_from("<ii", head, 4)
    bits, compression = struct.unpack_from("<HI", head, 14)
    if compression != 0 or width <= 0 or height < 2:
        return None
    if bits == 32:
        if entry["bpp"] != 32:
            return "the directory says %d bits; the page holds 32 with its alpha" % entry["bpp"]
        rows = data[at + 40:at + 40 + width * (height // 2) * 4]
        if len(rows) == width * (height // 2) * 4 and not any(rows[3::4]):
            return "a 32-bit page whose alpha is all zero: its AND mask is the transparency"
    elif entry["bpp"] == 32:
        return "the directory says 32 bits; the page holds %d with an AND mask" % bits
    return None


class _IcoFile(IcoImagePlugin.IcoFile):
    """Pillow's icon directory, with the pages Pillow misreads decoded by bmpf."""

    def __init__(self, buf: IO[bytes], source: _Source) -> None:
        super().__init__(buf)
        self.source = source
        directory = _layout.read_directory(source.data()[:6 + 16 * self.nb_items]) or []
        unused = list(directory)
        for e in self.entry:
            for d in unused:
                if (d.offset, d.size, d.bits) == (e["offset"], e["size"], e["bpp"]):
                    e["bmpf_page"] = d.position + 1
                    unused.remove(d)
                    break
        self.reasons = {i: _icon_page_reason(source.data(), e) for i, e in enumerate(self.entry)}

    def frame(self, idx: int) -> Image.Image:
        header = self.entry[idx]
        if not self.reasons.get(idx) or "bmpf_page" not in header:
            own: Image.Image = super().frame(idx)
            return own
        info = self.source.describe(header["bmpf_page"])
        size = (info["width"], abs(info["height"]))
        return _rgba_image(self.source.load(header["bmpf_page"]), size)


class _Pages:
    """seek() and tell() through the pages of an icon or cursor, largest first."""

    _frame = 0

    @property
    def n_frames(self) -> int:
        return len(self._entries())

    @property
    def is_animated(self) -> bool:
        return self.n_frames > 1

    def tell(self) -> int:
        return self._frame

    def _entries(self) -> List[Dict[str, Any]]:
        raise NotImplementedError

    def _next(self, frame: int) -> bool:
        """Whether seek(frame) moves: EOFError past the last page, as Pillow's seek gives."""
        if not 0 <= frame < self.n_frames:
            raise EOFError("attempt to seek outside sequence")
        return frame != self._frame or getattr(self, "im", None) is None


class BmpfIcoImageFile(_Pages, IcoImagePlugin.IcoImageFile):  # type: ignore[misc]
    """Pillow's icon image with the pages it misreads decoded by bmpf, and seek() through pages."""

    def _open(self) -> None:
        self.ico = _IcoFile(self.fp, _Source(self.fp, self.filename))
        self.info["sizes"] = self.ico.sizes()
        self.size = self.ico.entry[0]["dim"]
        self.load()

    def _entries(self) -> List[Dict[str, Any]]:
        return list(self.ico.entry)

    @property
    def size(self) -> Tuple[int, int]:
        size: Tuple[int, int] = self._size
        return size

    @size.setter
    def size(self, value: Tuple[int, int]) -> None:
        if value not in self.info["sizes"]:
            raise ValueError("This is not one of the allowed sizes of this image")
        self._size = value
        self._frame = self.ico.getentryindex(value)

    def seek(self, frame: int) -> None:
        if not self._next(frame):
            return
        self._frame = frame
        self._size = self.ico.entry[frame]["dim"]
        self.im = None

    def load(self) -> Any:
        frame = self._frame
        if self.im is not None and getattr(self, "_loaded_frame", None) == frame:
            return Image.Image.load(self)
        im = self.ico.frame(frame)
        im.load()
        self.im = im.im
        self.pyaccess = None
        _set_mode(self, im.mode)
        self._loaded_frame = frame
        if im.size != self.size:  # a PNG page whose own size differs from its directory entry
            sizes = list(self.info["sizes"])
            sizes[sizes.index(self.size)] = im.size
            self.info["sizes"] = set(sizes)
            self._size = im.size
        return Image.Image.load(self)


class BmpfCurImageFile(_Pages, CurImagePlugin.CurImageFile):  # type: ignore[misc]
    """A cursor read by bmpf: RGBA with its AND mask, every page, and each page's hot spot."""

    def _open(self) -> None:
        self._bmpf = _Source(self.fp, self.filename)
        directory = _layout.read_directory(self.fp.read(6 + 16 * 65535))
        if not directory:
            raise SyntaxError("not a cursor bmpf reads")
        pages = []
        for e in directory:
            try:
                info = self._bmpf.describe(e.position + 1)
            except bmpf.Error as err:
                raise SyntaxError(str(err)) from None
            pages.append({"page": e.position + 1, "dim": (info["width"], abs(info["height"])),
                          "bpp": info["bits_per_pixel"], "hotspot": (info["hotspot_x"], info["hotspot_y"])})
        # Largest first, the deepest among equal sizes, file order among equals (as Pillow's icons).
        self._pages = sorted(pages, key=lambda p: (-p["dim"][0] * p["dim"][1], -p["bpp"], p["page"]))
        self.info["sizes"] = {p["dim"] for p in pages}
        self.tile = []
        _set_mode(self, "RGBA")
        self._show(0)

    def _entries(self) -> List[Dict[str, Any]]:
        return list(self._pages)

    def _show(self, frame: int) -> None:
        self._frame = frame
        self._size = self._pages[frame]["dim"]
        self.info["hotspot"] = self._pages[frame]["hotspot"]
        self.im = None

    @property
    def size(self) -> Tuple[int, int]:
        size: Tuple[int, int] = self._size
        return size

    @size.setter
    def size(self, value: Tuple[int, int]) -> None:
        for i, p in enumerate(self._pages):
            if p["dim"] == value:
                self._show(i)
                return
        raise ValueError("This is not one of the allowed sizes of this image")

    def seek(self, frame: int) -> None:
        if self._next(frame):
            self._show(frame)

    def load(self) -> Any:
        if self.im is None:
            page = self._pages[self._frame]
            picture = _rgba_image(self._bmpf.load(page["page"]), page["dim"])
            picture.load()
            self.im = picture.im
        return Image.Image.load(self)


# Pillow's own entries, kept for unregister() and for the files bmpf leaves to Pillow.
_pillow: Dict[str, Any] = {}


def _open_bitmap(fp: IO[bytes], filename: Any = None) -> Image.Image:
    try:
        return BmpfBitmapFile(fp, filename)
    except SyntaxError:
        fp.seek(0)
        return _pillow["BMP"][0](fp, filename)  # type: ignore[no-any-return]


def _open_cursor(fp: IO[bytes], filename: Any = None) -> Image.Image:
    try:
        return BmpfCurImageFile(fp, filename)
    except SyntaxError:
        fp.seek(0)
        return _pillow["CUR"][0](fp, filename)  # type: ignore[no-any-return]


def _accept_bitmap(prefix: bytes) -> bool:
    return prefix[:2] in (b"BM", b"BA")


def _hotspots(im: Image.Image, pictures: List[Image.Image], given: Any) -> List[Optional[Tuple[int, int]]]:
    if isinstance(given, list):
        if len(given) != len(pictures):
            raise ValueError("hotspot: %d hot spots for %d pages" % (len(given), len(pictures)))
        return [tuple(h) if h is not None else None for h in given]  # type: ignore[misc]
    out: List[Optional[Tuple[int, int]]] = []
    for i, p in enumerate(pictures):
        if i == 0 and given is not None:
            out.append(tuple(given))  # type: ignore[arg-type]
        else:
            out.append(p.info.get("hotspot"))
    return out


def _save_with(format_name: str, default_bits: int) -> Any:
    def save(im: Image.Image, fp: IO[bytes], filename: Any, save_all: bool = False) -> None:
        options = dict(getattr(im, "encoderinfo", {}))
        bits = options.pop("bits", default_bits)
        kwargs = {k: options[k] for k in ("alpha_threshold", "dither_percent", "background_rgb") if k in options}
        pictures = [im] + (list(options.get("append_images", [])) if save_all else [])
        if format_name != "cur":
            fp.write(bmpf.save_bytes(im.convert("RGBA"), format_name, bits, **kwargs))
            return
        hotspots = _hotspots(im, pictures, options.get("hotspot"))
        if len(pictures) == 1:
            fp.write(bmpf.save_bytes(im.convert("RGBA"), "cur", bits, hotspot=hotspots[0], **kwargs))
            return
        with tempfile.TemporaryDirectory(prefix="bmpf-") as d:  # private: made 0700
            out = os.path.join(d, "cursor.cur")
            bmpf.save(out, pictures[0].convert("RGBA"), "cur", bits, hotspot=hotspots[0], **kwargs)
            for picture, hotspot in zip(pictures[1:], hotspots[1:]):
                bmpf.insert_page(out, picture.convert("RGBA"), -1, bits, hotspot=hotspot, **kwargs)
            with open(out, "rb") as f:
                fp.write(f.read())
    return save


def register() -> None:
    """Takes over Pillow's "BMP", "ICO" and "CUR" openers for the files bmpf reads better (the
    others go on to Pillow's own readers), and registers the savers."""
    Image.preinit()
    if not _pillow:
        for key in ("BMP", "ICO", "CUR"):
            _pillow[key] = Image.OPEN[key]
        _pillow["save"] = {k: Image.SAVE.get(k) for k in ("BMP-RLE", "BMP-RLE4", "OS2", "CUR")}
        _pillow["save_all"] = {k: Image.SAVE_ALL.get(k) for k in ("CUR",)}
    Image.OPEN["BMP"] = (_open_bitmap, _accept_bitmap)
    Image.OPEN["ICO"] = (BmpfIcoImageFile, _pillow["ICO"][1])
    Image.OPEN["CUR"] = (_open_cursor, _pillow["CUR"][1])
    Image.register_save("BMP-RLE", _save_with("bmp-rle", 8))
    Image.register_save("BMP-RLE4", _save_with("bmp-rle", 4))
    Image.register_save("OS2", _save_with("os2", 24))
    cur = _save_with("cur", 0)
    Image.register_save("CUR", cur)
    Image.register_save_all("CUR", lambda im, fp, filename: cur(im, fp, filename, save_all=True))


def unregister() -> None:
    """Gives Pillow its own readers and savers back."""
    if not _pillow:
        return
    for key in ("BMP", "ICO", "CUR"):
        Image.OPEN[key] = _pillow[key]
    for table, saved in ((Image.SAVE, _pillow["save"]), (Image.SAVE_ALL, _pillow["save_all"])):
        for k, v in saved.items():
            if v is None:
                table.pop(k, None)
            else:
                table[k] = v


register()
