"""Windows and OS/2 bitmaps, RLE bitmaps, icons and cursors, read and written through libbmpf.

    import bmpf
    info = bmpf.describe("a.cur")            # {'width': 32, 'format': 'cur', 'hotspot_x': ...}
    pixels = bmpf.load("a.cur", page=1)      # numpy (H, W, 4) uint8 RGBA, or bytes without numpy
    bmpf.save("b.bmp", pixels, format="bmp-rle", bits=8)

Every call raises bmpf.Error (with .code and the sentence the bmpf command prints) on failure.
Each thread gets its own library context, so threads work in parallel (the C calls release the
GIL). Files are written beside their target and moved over it when complete.
"""

import ctypes
import ctypes.util
import os
import sys
import threading

try:
    import numpy as _np
except ImportError:  # pragma: no cover - exercised only where numpy is absent
    _np = None

__all__ = [
    "Error", "describe", "load", "save", "insert_page", "replace_page", "delete_page",
    "describe_bytes", "load_bytes", "save_bytes", "load_raw", "library_path",
]

FORMATS = ("png", "bmp", "bmp-rle", "os2", "os2-core", "ico", "ico-png", "cur")


class Error(Exception):
    """A failed call: code is the library's status (a negative BMPF_ERR_ number), message the
    sentence ("a.bmp: not a bitmap, icon or cursor file (ERR_FORMAT -9)")."""

    def __init__(self, code, message):
        super().__init__(message)
        self.code = code
        self.message = message


class _Info(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int32) for name in (
        "width", "height", "bits_per_pixel", "page", "pages", "hotspot_x", "hotspot_y", "x_dpi", "y_dpi")] + [
        ("format", ctypes.c_char * 16), ("compression", ctypes.c_char * 16), ("orientation", ctypes.c_char * 16)]


class _SaveOptions(ctypes.Structure):
    _fields_ = [("alpha_threshold", ctypes.c_int), ("hotspot_x", ctypes.c_int), ("hotspot_y", ctypes.c_int),
                ("dither_percent", ctypes.c_int), ("background_rgb", ctypes.c_uint32), ("png_page", ctypes.c_int)]


class _RawGeometry(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int32), ("height", ctypes.c_int32), ("bits_per_pixel", ctypes.c_int32),
                ("offset", ctypes.c_int64), ("format", ctypes.c_char_p), ("palette", ctypes.c_char_p),
                ("colours", ctypes.c_int32), ("masks", ctypes.POINTER(ctypes.c_uint32))]


def _candidates():
    named = os.environ.get("BMPF_LIBRARY")
    if named:
        yield named
        return
    here = os.path.dirname(os.path.abspath(__file__))
    names = ["bmpf.dll"] if sys.platform == "win32" else ["libbmpf.so.1", "libbmpf.so"]
    dirs = [here, os.path.join(here, "lib"), os.path.join(sys.prefix, "lib"), "/usr/local/lib", "/usr/lib"]
    for d in dirs:
        for n in names:
            yield os.path.join(d, n)
    found = ctypes.util.find_library("bmpf")
    if found:
        yield found


def _open_library():
    tried = []
    for path in _candidates():
        if os.path.isabs(path) and not os.path.exists(path):
            tried.append(path)
            continue
        try:
            return ctypes.CDLL(path), path
        except OSError as e:
            tried.append("%s (%s)" % (path, e))
    raise ImportError("libbmpf not found; set BMPF_LIBRARY to its path. Tried: " + ", ".join(tried))


_lib, library_path = _open_library()

_p = ctypes.c_void_p
_sz = ctypes.c_size_t
_u8p = ctypes.c_void_p
_signatures = {
    "bmpf_context_new": (ctypes.c_void_p, [ctypes.c_char_p]),
    "bmpf_context_free": (None, [_p]),
    "bmpf_last_error": (ctypes.c_char_p, [_p]),
    "bmpf_save_options_init": (None, [ctypes.POINTER(_SaveOptions)]),
    "bmpf_describe": (ctypes.c_int, [_p, ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(_Info)]),
    "bmpf_load_rgba": (ctypes.c_int, [_p, ctypes.c_char_p, ctypes.c_int, _u8p, _sz, _sz]),
    "bmpf_load_raw_rgba": (ctypes.c_int, [_p, ctypes.c_char_p, ctypes.POINTER(_RawGeometry), _u8p, _sz, _sz]),
    "bmpf_save_rgba": (ctypes.c_int, [_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int, _u8p, ctypes.c_int,
                                      ctypes.c_int, _sz, ctypes.POINTER(_SaveOptions)]),
    "bmpf_page_insert": (ctypes.c_int, [_p, ctypes.c_char_p, ctypes.c_int, _u8p, ctypes.c_int, ctypes.c_int, _sz,
                                        ctypes.c_int, ctypes.POINTER(_SaveOptions)]),
    "bmpf_page_replace": (ctypes.c_int, [_p, ctypes.c_char_p, ctypes.c_int, _u8p, ctypes.c_int, ctypes.c_int, _sz,
                                         ctypes.c_int, ctypes.POINTER(_SaveOptions)]),
    "bmpf_page_delete": (ctypes.c_int, [_p, ctypes.c_char_p, ctypes.c_int]),
    "bmpf_describe_memory": (ctypes.c_int, [_p, ctypes.c_char_p, _sz, ctypes.c_int, ctypes.POINTER(_Info)]),
    "bmpf_load_rgba_memory": (ctypes.c_int, [_p, ctypes.c_char_p, _sz, ctypes.c_int, _u8p, _sz, _sz]),
    "bmpf_save_rgba_memory": (ctypes.c_int, [_p, ctypes.c_char_p, ctypes.c_int, _u8p, ctypes.c_int, ctypes.c_int,
                                             _sz, ctypes.POINTER(_SaveOptions), ctypes.POINTER(ctypes.c_void_p),
                                             ctypes.POINTER(_sz)]),
    "bmpf_free": (None, [_p]),
}
for _name, (_res, _args) in _signatures.items():
    _f = getattr(_lib, _name)
    _f.restype = _res
    _f.argtypes = _args


class _Context:
    """One library context, freed with the object."""

    def __init__(self):
        self.handle = _lib.bmpf_context_new(None)
        if not self.handle:
            raise MemoryError("bmpf_context_new")
        self._free = _lib.bmpf_context_free

    def __del__(self):
        if getattr(self, "handle", None):
            self._free(self.handle)
            self.handle = None

    def check(self, status):
        if status != 0:
            raise Error(status, _lib.bmpf_last_error(self.handle).decode("utf-8", "replace"))


_local = threading.local()


def _ctx():
    ctx = getattr(_local, "ctx", None)
    if ctx is None:
        ctx = _local.ctx = _Context()
    return ctx


def _path(p):
    return os.fsencode(os.fspath(p))


def _info_dict(info):
    d = {name: getattr(info, name) for name, _ in _Info._fields_}
    for key in ("format", "compression", "orientation"):
        d[key] = d[key].decode("ascii")
    return d


def _options(alpha_threshold=None, hotspot=None, dither_percent=None, background_rgb=None, png_page=None):
    o = _SaveOptions()
    _lib.bmpf_save_options_init(ctypes.byref(o))
    if alpha_threshold is not None:
        o.alpha_threshold = int(alpha_threshold)
    if hotspot is not None:
        o.hotspot_x, o.hotspot_y = (int(v) for v in hotspot)
    if dither_percent is not None:
        o.dither_percent = int(dither_percent)
    if background_rgb is not None:
        if isinstance(background_rgb, (tuple, list)):
            r, g, b = background_rgb
            background_rgb = (int(r) << 16) | (int(g) << 8) | int(b)
        o.background_rgb = int(background_rgb)
    if png_page is not None:
        o.png_page = 1 if png_page else 0
    return o


def _pixels(pixels, width=None, height=None):
    """(buffer object, address, width, height, stride) for RGBA (or RGB) pixels: a numpy array
    (H, W, 4) or (H, W, 3) of uint8, a Pillow image, or bytes with width and height."""
    if hasattr(pixels, "tobytes") and hasattr(pixels, "mode") and hasattr(pixels, "size"):  # a Pillow image
        width, height = pixels.size
        pixels = pixels.convert("RGBA").tobytes()
    if _np is not None and isinstance(pixels, _np.ndarray):
        a = pixels
        if a.ndim != 3 or a.shape[2] not in (3, 4):
            raise ValueError("pixels must be an (H, W, 4) or (H, W, 3) array, not %r" % (a.shape,))
        if a.dtype != _np.uint8:
            raise ValueError("pixels must be uint8, not %s" % a.dtype)
        if a.shape[2] == 3:
            a = _np.concatenate([a, _np.full(a.shape[:2] + (1,), 255, _np.uint8)], axis=2)
        a = _np.ascontiguousarray(a)
        return a, a.ctypes.data, a.shape[1], a.shape[0], a.shape[1] * 4
    data = bytes(pixels)
    if width is None or height is None:
        raise ValueError("bytes pixels need width and height")
    if len(data) < width * height * 4:
        raise ValueError("%d bytes are fewer than %d x %d RGBA pixels" % (len(data), width, height))
    buf = ctypes.create_string_buffer(data, len(data))
    return buf, ctypes.addressof(buf), width, height, width * 4


def _result(buf, width, height):
    if _np is not None:
        return _np.frombuffer(buf, dtype=_np.uint8).reshape(height, width, 4)
    return bytes(buf)


def _format(name):
    if name not in FORMATS:
        raise ValueError("format must be one of %s, not %r" % (", ".join(FORMATS), name))
    return name.encode("ascii")


def describe(path, page=1):
    """The description of page `page` of a file: the fields bmpf info --json shows."""
    ctx, info = _ctx(), _Info()
    ctx.check(_lib.bmpf_describe(ctx.handle, _path(path), page, ctypes.byref(info)))
    return _info_dict(info)


def describe_bytes(data, page=1):
    """describe() over a file's bytes."""
    ctx, info, data = _ctx(), _Info(), bytes(data)
    ctx.check(_lib.bmpf_describe_memory(ctx.handle, data, len(data), page, ctypes.byref(info)))
    return _info_dict(info)


# Pictures above this many bytes are not given a buffer: the library is asked with none, and
# answers its own refusal (it takes no bitmap above 1 GiB) rather than Python running out.
_MAX_BUFFER = 1 << 30


def _load_into(width, height, call):
    """Runs call(address, stride, size) over a fresh RGBA buffer for width x height."""
    ctx = _ctx()
    w, h = max(width, 0), abs(height)
    if w * h * 4 > _MAX_BUFFER or w == 0 or h == 0:
        ctx.check(call(ctx, None, w * 4, 0))
    buf = bytearray(w * h * 4)
    addr = (ctypes.c_char * len(buf)).from_buffer(buf)
    try:
        ctx.check(call(ctx, ctypes.addressof(addr), w * 4, len(buf)))
    finally:
        del addr
    return _result(buf, w, h)


def load(path, page=1):
    """Page `page` as RGBA rows top first: numpy (H, W, 4) uint8, or bytes without numpy."""
    info = describe(path, page)
    name = _path(path)
    return _load_into(info["width"], info["height"],
                      lambda ctx, a, stride, size: _lib.bmpf_load_rgba(ctx.handle, name, page, a, stride, size))


def load_bytes(data, page=1):
    """load() over a file's bytes."""
    data = bytes(data)
    info = describe_bytes(data, page)
    return _load_into(info["width"], info["height"], lambda ctx, a, stride, size: _lib.bmpf_load_rgba_memory(
        ctx.handle, data, len(data), page, a, stride, size))


def load_raw(path, width, height, bits, format="raw", offset=0, palette=None, masks=None):
    """Headerless pixel data: height < 0 when the first row is the top row; palette as bytes of
    blue-green-red-x entries; masks (red, green, blue) for 16-bit bitfields."""
    g = _RawGeometry(width, height, bits, offset, format.encode("ascii"), None, 0, None)
    if palette is not None:
        g.palette = bytes(palette)
        g.colours = len(palette) // 4
    if masks is not None:
        g.masks = (ctypes.c_uint32 * 3)(*masks)
    name = _path(path)
    return _load_into(width, height, lambda c, a, stride, size: _lib.bmpf_load_raw_rgba(
        c.handle, name, ctypes.byref(g), a, stride, size))


def save(path, pixels, format="bmp-rle", bits=8, width=None, height=None, **options):
    """Writes pixels (numpy RGBA/RGB, a Pillow image, or bytes with width and height) as a new
    file or in place of an existing one. options: alpha_threshold, hotspot=(x, y),
    dither_percent, background_rgb (0xRRGGBB or (r, g, b)), png_page."""
    ctx = _ctx()
    keep, addr, w, h, stride = _pixels(pixels, width, height)
    o = _options(**options)
    ctx.check(_lib.bmpf_save_rgba(ctx.handle, _path(path), _format(format), bits, addr, w, h, stride, ctypes.byref(o)))
    del keep


def save_bytes(pixels, format="bmp-rle", bits=8, width=None, height=None, **options):
    """save() into bytes."""
    ctx = _ctx()
    keep, addr, w, h, stride = _pixels(pixels, width, height)
    o = _options(**options)
    out, n = ctypes.c_void_p(), _sz()
    ctx.check(_lib.bmpf_save_rgba_memory(ctx.handle, _format(format), bits, addr, w, h, stride, ctypes.byref(o),
                                         ctypes.byref(out), ctypes.byref(n)))
    try:
        return ctypes.string_at(out, n.value)
    finally:
        _lib.bmpf_free(out)
        del keep


def insert_page(path, pixels, at=-1, bits=0, width=None, height=None, **options):
    """Icons and cursors: pixels inserted as page `at` (from 1; -1 appends)."""
    ctx = _ctx()
    keep, addr, w, h, stride = _pixels(pixels, width, height)
    o = _options(**options)
    ctx.check(_lib.bmpf_page_insert(ctx.handle, _path(path), at, addr, w, h, stride, bits, ctypes.byref(o)))
    del keep


def replace_page(path, page, pixels, bits=0, width=None, height=None, **options):
    """Icons and cursors: page `page` replaced by pixels."""
    ctx = _ctx()
    keep, addr, w, h, stride = _pixels(pixels, width, height)
    o = _options(**options)
    ctx.check(_lib.bmpf_page_replace(ctx.handle, _path(path), page, addr, w, h, stride, bits, ctypes.byref(o)))
    del keep


def delete_page(path, page):
    """Icons and cursors: page `page` removed (Error with code -311 for the last page)."""
    ctx = _ctx()
    ctx.check(_lib.bmpf_page_delete(ctx.handle, _path(path), page))
