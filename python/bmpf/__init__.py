"""Windows and OS/2 bitmaps, RLE bitmaps, icons and cursors, read and written through libbmpf.

    import bmpf
    info = bmpf.describe("a.cur")            # {'width': 32, 'format': 'cur', 'hotspot_x': ...}
    pixels = bmpf.load("a.cur", page=1)      # numpy (H, W, 4) uint8 RGBA, or bytes without numpy
    bmpf.save("b.bmp", pixels)               # the format follows the name: .png .bmp .ico .cur
    bmpf.save("c.bmp", pixels, format="bmp-rle", bits=8)

Units: sizes and coordinates are pixels, with (0, 0) the top-left pixel; pages count from 1 in
file order; depths are bits per pixel; resolutions dots per inch. Pixels are 8-bit RGBA, rows
top first, not premultiplied.

Errors: every failed call raises bmpf.Error, a subclass of OSError, with .code (the library's
negative status, as the bmpf command prints it) and the command's sentence as its text. A file
that is missing raises bmpf.NotFoundError (also a FileNotFoundError), one that cannot be read
or written for want of permission bmpf.AccessError (also a PermissionError), both with .errno.
A bad argument raises TypeError or ValueError naming the argument.

Damaged data: a page whose pixel data ends early or has faults (RLE codes outside the picture,
palette indices past its colours) loads with a bmpf.DataWarning, in the command's words, or
raises Error (ERR_READ) with strict=True; describe() says so under "truncated" and "faults".

Threads: each thread gets its own library context, and the C calls release the GIL, so
threads decode and encode in parallel. Files are written beside their target and moved over
it only when complete: a failed call leaves an existing file as it was.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import errno as _errno
import os
import stat as _stat
import sys
import tempfile
import threading
import warnings
from typing import (TYPE_CHECKING, Any, Callable, Dict, Iterable, Iterator, List, Literal, NamedTuple, Optional,
                    Sequence, Tuple, Union, overload)

from ._version import __version__

try:
    import numpy as _np
except ImportError:  # pragma: no cover - exercised only where numpy is absent
    _np = None  # type: ignore[assignment]

if TYPE_CHECKING:
    import numpy
    import numpy.typing

    Array = numpy.typing.NDArray[numpy.uint8]
    #: What a load gives: a numpy array where numpy is installed, else the bytes of its rows.
    Pixels = Union[Array, bytes]
    #: What a save takes: a numpy (H, W, 4) or (H, W, 3) uint8 array, a Pillow image, or bytes
    #: of RGBA rows with width= and height=.
    PixelsIn = Union[Array, bytes, bytearray, memoryview, Any]
else:
    Pixels = PixelsIn = Any

StrPath = Union[str, "os.PathLike[str]", bytes]

__all__ = [
    "Error", "NotFoundError", "AccessError", "ArgumentError", "DataWarning", "Indexed", "Page", "StrPath", "FORMATS", "EXTENSIONS", "MODES",
    "MAX_STREAM_BYTES", "__version__", "library_path",
    "describe", "describe_bytes", "load", "load_bytes", "load_raw", "save", "save_bytes",
    "insert_page", "replace_page", "delete_page", "pages", "convert", "convert_many", "make_icon",
]

#: The format names save() takes, as `bmpf convert --format` does.
FORMATS = ("png", "bmp", "bmp-rle", "os2", "os2-core", "ico", "ico-png", "cur")
#: The format a file name gives when save() has no format=.
EXTENSIONS = {".png": "png", ".bmp": "bmp", ".ico": "ico", ".cur": "cur"}
MODES = ("rgba", "rgb", "native")

# Library statuses the module words or raises itself.
ERR_NOMEM, ERR_READ, ERR_FORMAT, ERR_OPEN, ERR_CREATE, ERR_WRITE = -1, -7, -9, -10, -14, -5
ERR_BAD_PAGE, ERR_ARGUMENT, _ERR_BUFFER, ERR_UNSUPPORTED = -310, -1000, -1001, -1002
_ERR_BAD_BPP = -27


class Error(OSError):
    """A failed call. code: the library's status (a negative BMPF_ERR_ number); message and
    str(): the sentence the bmpf command prints ("a.bmp: not a bitmap, icon or cursor file
    (ERR_FORMAT -9)"); errno, strerror and filename: the system's reason, where there is one."""

    def __init__(self, code: int, message: str, errno: Optional[int] = None,
                 filename: Optional[str] = None) -> None:
        if errno is not None:
            super().__init__(errno, os.strerror(errno), filename)
        else:
            super().__init__(message)
        self.code = code
        self.message = message

    def __str__(self) -> str:
        return self.message

    def __reduce__(self) -> Any:  # keeps code and message through pickling (process pools, Dask)
        return (type(self), (self.code, self.message, self.errno, self.filename))


class DataWarning(UserWarning):
    """A page was read whose pixel data ends before its last row (the rest is blank) or has
    faults (RLE codes outside the picture, dropped; palette indices past its colours, black).
    Its text is the warning the bmpf command prints ("a.bmp: the RLE data ends at row 57 of
    128; the rest is blank"). load(..., strict=True) raises Error (ERR_READ) instead."""


class NotFoundError(Error, FileNotFoundError):
    """The file, or the folder it is to be written in, does not exist (errno ENOENT)."""


class AccessError(Error, PermissionError):
    """The system refused to open the file or its folder (errno EACCES or EPERM)."""


class ArgumentError(Error, ValueError):
    """An option the library refuses (a value outside its range, a hot spot outside the page):
    code BMPF_ERR_ARGUMENT or BMPF_ERR_BAD_BPP, the sentence naming the argument; a page number
    below 1 or beyond a C int: ERR_BAD_PAGE."""


class Indexed(NamedTuple):
    """A palette page as stored (load(mode="native")): indices (H, W) uint8, one palette entry
    per pixel; palette (N, 3) uint8 red, green, blue, the palette the page is drawn with (N is
    2 ** bits_per_pixel, entries the file does not give are black); alpha (H, W) uint8,
    0 where an icon or cursor page's AND mask makes the pixel transparent and 255 elsewhere, None
    for bitmaps. Without numpy these are bytes (row by row; the palette as RGB triples)."""

    indices: Any
    palette: Any
    alpha: Any = None


class Page(NamedTuple):
    """One page of a file, as `bmpf pages --json` lists it."""

    page: int  # from 1, in file order
    width: int  # pixels
    height: int  # pixels
    bits_per_pixel: int
    kind: str  # "bitmap" or "png": how an icon page is stored; "bitmap" for bitmap files
    bytes: int  # the page's data in the file
    hotspot: Optional[Tuple[int, int]]  # a cursor page's hot spot (x, y), else None


class _Info(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int32) for name in (
        "width", "height", "bits_per_pixel", "page", "pages", "hotspot_x", "hotspot_y", "x_dpi", "y_dpi")] + [
        ("format", ctypes.c_char * 16), ("compression", ctypes.c_char * 16), ("orientation", ctypes.c_char * 16),
        ("format_code", ctypes.c_int32), ("header_size", ctypes.c_int32)]


class _SaveOptions(ctypes.Structure):
    _fields_ = [("alpha_threshold", ctypes.c_int), ("hotspot_x", ctypes.c_int), ("hotspot_y", ctypes.c_int),
                ("dither_percent", ctypes.c_int), ("background_rgb", ctypes.c_uint32), ("png_page", ctypes.c_int)]


class _RawGeometry(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int32), ("height", ctypes.c_int32), ("bits_per_pixel", ctypes.c_int32),
                ("offset", ctypes.c_int64), ("format", ctypes.c_char_p), ("palette", ctypes.c_char_p),
                ("colours", ctypes.c_int32), ("masks", ctypes.POINTER(ctypes.c_uint32))]


class _PageEntry(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int32) for name in ("page", "width", "height", "bits_per_pixel")] + [
        ("kind", ctypes.c_char * 8), ("bytes", ctypes.c_uint32), ("has_hotspot", ctypes.c_int32),
        ("hotspot_x", ctypes.c_int32), ("hotspot_y", ctypes.c_int32)]


class _IndexedInfo(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int32) for name in ("width", "height", "bits_per_pixel", "colours")] + [
        ("palette", ctypes.c_uint8 * 768)]


class _ReadReport(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int32) for name in ("truncated", "end_row", "height")] + [
        ("faults", ctypes.c_uint32)] + [(name, ctypes.c_int32) for name in ("fault_row", "index_row", "colours")]


#: The names of the faults of data read anyway, as `bmpf info --json` lists them.
_FAULT_NAMES = ((0x1, "past_row_end"), (0x2, "past_last_row"), (0x4, "index_past_palette"))


class _Picture(ctypes.Structure):
    _fields_ = [("rgba", ctypes.c_void_p), ("width", ctypes.c_int32), ("height", ctypes.c_int32),
                ("stride", ctypes.c_size_t)]


def _candidates() -> Iterator[str]:
    named = os.environ.get("BMPF_LIBRARY")
    if named:
        yield named
        return
    here = os.path.dirname(os.path.abspath(__file__))
    names = ["bmpf.dll"] if sys.platform == "win32" else ["libbmpf.so.2", "libbmpf.so"]
    dirs = [here, os.path.join(here, "lib"), os.path.join(sys.prefix, "lib"), "/usr/local/lib", "/usr/lib"]
    for d in dirs:
        for n in names:
            yield os.path.join(d, n)
    found = ctypes.util.find_library("bmpf")
    if found:
        yield found


def _open_library() -> Tuple[ctypes.CDLL, str]:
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
_signatures: Dict[str, Tuple[Any, List[Any]]] = {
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
    "bmpf_load_rgba_sized": (ctypes.c_int, [_p, ctypes.c_char_p, ctypes.c_int, _u8p, _sz, _sz,
                                            ctypes.POINTER(ctypes.c_int32), ctypes.POINTER(ctypes.c_int32)]),
    "bmpf_convert": (ctypes.c_int, [_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int,
                                    ctypes.c_int, ctypes.POINTER(_SaveOptions)]),
    "bmpf_make_icon": (ctypes.c_int, [_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(_Picture),
                                      _sz, ctypes.POINTER(ctypes.c_int32), _sz, ctypes.POINTER(_SaveOptions)]),
    "bmpf_load_indexed": (ctypes.c_int, [_p, ctypes.c_char_p, ctypes.c_int, _u8p, _sz, _sz,
                                         ctypes.POINTER(_IndexedInfo)]),
    "bmpf_pages": (ctypes.c_int, [_p, ctypes.c_char_p, ctypes.POINTER(_PageEntry), _sz, _sz, ctypes.POINTER(_sz)]),
    "bmpf_last_report": (ctypes.c_int, [_p, ctypes.POINTER(_ReadReport), _sz]),
    "bmpf_last_warning": (ctypes.c_char_p, [_p]),
    "bmpf_check": (ctypes.c_int, [_p, ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(_ReadReport), _sz]),
    "bmpf_set_strict": (None, [_p, ctypes.c_int]),
}
for _name, (_res, _args) in _signatures.items():
    _f = getattr(_lib, _name)
    _f.restype = _res
    _f.argtypes = _args
# A page loaded whole into a block of the library's, at its size: one open of the file, one
# decode, no copy (a library older than the module lacks it: the described load is used).
_LOAD_ALLOC = hasattr(_lib, "bmpf_load_rgba_alloc")
if _LOAD_ALLOC:
    _lib.bmpf_load_rgba_alloc.restype = ctypes.c_int
    _lib.bmpf_load_rgba_alloc.argtypes = [_p, ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(ctypes.c_void_p),
                                          ctypes.POINTER(ctypes.c_int32), ctypes.POINTER(ctypes.c_int32)]
# Saves of RGB rows, where the library has them (a library older than the module lacks them:
# RGB pixels are then made RGBA here).
_SAVE_RGB = hasattr(_lib, "bmpf_save_rgb") and hasattr(_lib, "bmpf_save_rgb_memory")
if _SAVE_RGB:
    _lib.bmpf_save_rgb.restype = _lib.bmpf_save_rgba.restype
    _lib.bmpf_save_rgb.argtypes = _lib.bmpf_save_rgba.argtypes
    _lib.bmpf_save_rgb_memory.restype = _lib.bmpf_save_rgba_memory.restype
    _lib.bmpf_save_rgb_memory.argtypes = _lib.bmpf_save_rgba_memory.argtypes


def _system_reason(path: Optional[bytes], writing: Union[bool, str], sentence: str) -> Optional[int]:
    """The errno behind a failed open or create of path, asked of the system itself (the
    library's sentence names no errno): None when the system opens it."""
    lowered = sentence.lower()
    if "permission denied" in lowered:
        return _errno.EACCES
    if "no such file" in lowered:
        return _errno.ENOENT
    if path is None:
        return None
    if writing == "edit":  # an edit reads the file first, then writes beside it
        return _system_reason(path, False, sentence) or _system_reason(path, True, sentence)
    if writing:
        folder = os.path.dirname(path) or b"."
        if not os.path.isdir(folder):
            return _errno.ENOENT if not os.path.lexists(folder) else _errno.ENOTDIR
        if os.path.isdir(path):
            return _errno.EISDIR
        if not os.access(folder, os.W_OK | os.X_OK):
            return _errno.EACCES
        return None
    try:
        # O_NONBLOCK: a FIFO answers at once instead of waiting for a writer.
        fd = os.open(path, os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_BINARY", 0))
    except OSError as e:
        return e.errno
    os.close(fd)
    return None


_ERRNO_CLASSES = {_errno.ENOENT: NotFoundError, _errno.EACCES: AccessError, _errno.EPERM: AccessError}


def _error(code: int, sentence: str, path: Optional[bytes] = None, writing: Union[bool, str] = False) -> Error:
    if code in (ERR_OPEN, ERR_CREATE, ERR_WRITE):
        reason = _system_reason(path, writing, sentence)
        if reason is not None:
            name = os.fsdecode(path) if path is not None else None
            return _ERRNO_CLASSES.get(reason, Error)(code, sentence, reason, name)
    if code in (ERR_ARGUMENT, _ERR_BAD_BPP):
        return ArgumentError(code, sentence)
    return Error(code, sentence)


class _Context:
    """One library context, freed with the object."""

    def __init__(self) -> None:
        self.handle = _lib.bmpf_context_new(None)
        if not self.handle:
            raise MemoryError("bmpf_context_new")
        self._free = _lib.bmpf_context_free

    def __del__(self) -> None:
        if getattr(self, "handle", None):
            self._free(self.handle)
            self.handle = None

    def check(self, status: int, path: Optional[bytes] = None, writing: Union[bool, str] = False) -> None:
        if status != 0:
            sentence = (_lib.bmpf_last_error(self.handle) or b"").decode("utf-8", "replace")
            raise _error(status, sentence, path, writing)


class _Reading:
    """A load on the thread's context: strict (refused when the data ends early or has faults)
    or not; on a clean exit, the warning of a page read anyway, with `shown` for the library's
    name of the file."""

    def __init__(self, strict: bool, shown: Optional[str] = None, warn: bool = True) -> None:
        if not isinstance(strict, bool):
            raise TypeError("strict must be a bool, not %s" % type(strict).__name__)
        self.ctx, self.strict, self.shown, self.warn = _ctx(), strict, shown, warn

    def __enter__(self) -> "_Reading":
        # The thread's context reads leniently between these blocks: only strict reading is set.
        if self.strict:
            _lib.bmpf_set_strict(self.ctx.handle, 1)
        return self

    def __exit__(self, kind: Any, *exc: Any) -> None:
        if self.strict:
            _lib.bmpf_set_strict(self.ctx.handle, 0)
        if kind is None and self.warn:
            text = (_lib.bmpf_last_warning(self.ctx.handle) or b"").decode("utf-8", "replace")
            if text:
                if self.shown is not None:
                    text = self.shown + text[text.index(": "):]
                warnings.warn(text, DataWarning, stacklevel=3)


def _report_dict(report: Optional[_ReadReport]) -> Dict[str, Any]:
    """The keys describe() adds: truncated and faults (None both when the page does not load)."""
    if report is None:
        return {"truncated": None, "faults": None}
    return {"truncated": bool(report.truncated), "faults": [n for bit, n in _FAULT_NAMES if report.faults & bit]}


def _check(name: bytes, page: int) -> Dict[str, Any]:
    ctx, report = _ctx(), _ReadReport()
    ok = _lib.bmpf_check(ctx.handle, name, page, ctypes.byref(report), ctypes.sizeof(report)) == 0
    return _report_dict(report if ok else None)


_local = threading.local()


def _ctx() -> _Context:
    ctx: Optional[_Context] = getattr(_local, "ctx", None)
    if ctx is None:
        ctx = _local.ctx = _Context()
    return ctx


def _path(p: StrPath, argument: str = "path") -> bytes:
    try:
        return os.fsencode(os.fspath(p))
    except TypeError:
        raise TypeError("%s must be a file name (str, bytes or os.PathLike), not %s"
                        % (argument, type(p).__name__)) from None


def _int(value: Any, argument: str, low: Optional[int] = None, high: Optional[int] = None) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        if not (_np is not None and isinstance(value, _np.integer)):
            raise TypeError("%s must be an int, not %s" % (argument, type(value).__name__))
    v = int(value)
    if (low is not None and v < low) or (high is not None and v > high):
        bounds = "%s to %s" % (low, high) if high is not None else "at least %s" % low
        raise ValueError("%s must be %s, not %d" % (argument, bounds, v))
    return v


def _info_dict(info: _Info) -> Dict[str, Any]:
    d: Dict[str, Any] = {name: getattr(info, name) for name, _ in _Info._fields_}
    for key in ("format", "compression", "orientation"):
        d[key] = d[key].decode("ascii")
    return d


def _options(alpha_threshold: Optional[int], hotspot: Optional[Tuple[int, int]], dither_percent: Optional[int],
             background_rgb: Union[None, int, Tuple[int, int, int]], png_page: Optional[bool]) -> _SaveOptions:
    o = _SaveOptions()
    _lib.bmpf_save_options_init(ctypes.byref(o))
    if alpha_threshold is not None:
        o.alpha_threshold = _int(alpha_threshold, "alpha_threshold", -2**31, 2**31 - 1)
    if hotspot is not None:
        try:
            x, y = hotspot
        except (TypeError, ValueError):
            raise TypeError("hotspot must be a pair (x, y) of pixels, not %r" % (hotspot,)) from None
        o.hotspot_x, o.hotspot_y = _int(x, "hotspot x", -2**31, 2**31 - 1), _int(y, "hotspot y", -2**31, 2**31 - 1)
    if dither_percent is not None:
        o.dither_percent = _int(dither_percent, "dither_percent", -2**31, 2**31 - 1)
    if background_rgb is not None:
        if isinstance(background_rgb, (tuple, list)):
            if len(background_rgb) != 3:
                raise ValueError("background_rgb must be (red, green, blue), not %r" % (background_rgb,))
            r, g, b = (_int(c, "background_rgb", 0, 255) for c in background_rgb)
            o.background_rgb = (r << 16) | (g << 8) | b
        else:
            o.background_rgb = _int(background_rgb, "background_rgb", 0, 0xFFFFFF)
    if png_page is not None:
        o.png_page = 1 if png_page else 0
    return o


def _pixels(pixels: Any, width: Optional[int], height: Optional[int],
            rgb: bool = False) -> Tuple[Any, int, int, int, int, int]:
    """(buffer object, address, width, height, stride, channels) for RGBA (or RGB) pixels: a
    numpy array (H, W, 4) or (H, W, 3) of uint8, a Pillow image, or bytes with width and height.
    channels is 4, or 3 for RGB pixels when rgb is true (the caller saves RGB rows); else RGB
    pixels are made RGBA."""
    rgb = rgb and _SAVE_RGB
    if hasattr(pixels, "tobytes") and hasattr(pixels, "mode") and hasattr(pixels, "size"):  # a Pillow image
        w, h = pixels.size
        if rgb and pixels.mode == "RGB":
            data = pixels.tobytes()
            held = ctypes.c_char_p(data)
            return (data, held), ctypes.cast(held, ctypes.c_void_p).value or 0, w, h, w * 3, 3
        width, height = w, h
        pixels = (pixels if pixels.mode == "RGBA" else pixels.convert("RGBA")).tobytes()
    if _np is not None and isinstance(pixels, _np.ndarray):
        a = pixels
        if a.ndim != 3 or a.shape[2] not in (3, 4):
            raise ValueError("pixels must be an (H, W, 4) or (H, W, 3) array, not %r" % (a.shape,))
        if a.dtype != _np.uint8:
            raise ValueError("pixels must be uint8, not %s" % a.dtype)
        if a.shape[2] == 3 and not rgb:
            a = _np.concatenate([a, _np.full(a.shape[:2] + (1,), 255, _np.uint8)], axis=2)
        a = _np.ascontiguousarray(a)
        return a, a.ctypes.data, a.shape[1], a.shape[0], a.shape[1] * a.shape[2], a.shape[2]
    if not isinstance(pixels, (bytes, bytearray, memoryview)):
        raise TypeError("pixels must be a numpy array, a Pillow image or bytes, not %s" % type(pixels).__name__)
    if width is None or height is None:
        raise TypeError("pixels given as bytes need width= and height=")
    w, h = _int(width, "width", 1), _int(height, "height", 1)
    data = bytes(pixels)  # bytes as they are; a copy of a bytearray or memoryview
    if len(data) < w * h * 4:
        raise ValueError("pixels: %d bytes are fewer than %d x %d RGBA pixels" % (len(data), w, h))
    # The library only reads the pixels: it is handed the bytes object's own memory, kept alive
    # by the pointer held with it.
    held = ctypes.c_char_p(data)
    return (data, held), ctypes.cast(held, ctypes.c_void_p).value or 0, w, h, w * 4, 4


def _result(buf: Any, width: int, height: int, channels: int = 4) -> Pixels:
    if _np is not None and isinstance(buf, _np.ndarray):
        a = buf.reshape(height, width, 4)
        return a if channels == 4 else _np.ascontiguousarray(a[:, :, :3])
    if channels == 4:
        return bytes(buf)
    out = bytearray(width * height * 3)
    for c in range(3):
        out[c::3] = buf[c::4]
    return bytes(out)


def _format(name: Optional[str], path: Optional[bytes]) -> bytes:
    if name is None:
        if path is None:
            raise TypeError("format= is needed: one of %s" % ", ".join(FORMATS))
        ext = os.path.splitext(os.fsdecode(path))[1].lower()
        if ext not in EXTENSIONS:
            raise ValueError("%s: the name does not say the format (.png, .bmp, .ico or .cur); give format= "
                             "(one of %s)" % (os.fsdecode(path), ", ".join(FORMATS)))
        name = EXTENSIONS[ext]
    if not isinstance(name, str) or name not in FORMATS:
        raise ValueError("format must be one of %s, not %r" % (", ".join(FORMATS), name))
    return name.encode("ascii")


def _page(page: Any, argument: str = "page") -> int:
    # A page number no file has is the library's ERR_BAD_PAGE, as bmpf_describe answers it; also
    # a ValueError, for it is the caller's argument.
    v = _int(page, argument)
    if not 1 <= v <= 0x7FFFFFFF:
        raise ArgumentError(ERR_BAD_PAGE, "%s must be %s, not %d (ERR_BAD_PAGE %d)"
                            % (argument, "at least 1" if v < 1 else "at most 2147483647", v, ERR_BAD_PAGE))
    return v


def _checked_page(info: Dict[str, Any], page: int, where: str) -> Dict[str, Any]:
    # The filter answers the nearest page for one it does not have; a caller asking for page 9
    # of three is told so instead of getting page 3.
    if info["page"] != page and not (page == 1 and info["pages"] <= 1):
        count = max(info["pages"], 1)
        raise Error(ERR_BAD_PAGE, "%s: there is no page %d, the file has %d page%s (ERR_BAD_PAGE %d)"
                    % (where, page, count, "" if count == 1 else "s", ERR_BAD_PAGE))
    return info


def describe(path: StrPath, page: int = 1, *, check: bool = True) -> Dict[str, Any]:
    """The description of page `page` (from 1) of a file, the fields `bmpf info --json` shows:
    width and height in pixels, bits_per_pixel, page and pages, hotspot_x and hotspot_y (a
    cursor's, in pixels; 0 for other files), x_dpi and y_dpi (dots per inch), format,
    compression and orientation. A PNG file is one 32-bit page. truncated (the pixel data ends
    before the last row) and faults (the faults of data read anyway: "past_row_end" and
    "past_last_row" for RLE codes outside the picture, "index_past_palette"), as `bmpf info`
    finds them by loading the page where its data could be damaged; None both when the page
    does not load, or with check=False, which loads nothing.

    Raises NotFoundError or AccessError when the file cannot be opened, Error (code
    ERR_BAD_PAGE, -310) for a page the file does not have, Error for a file that is not a
    bitmap, icon, cursor or PNG."""
    name, page = _path(path), _page(page)
    streamed, _ = _stream(name)
    if streamed is not None:
        return describe_bytes(streamed, page, check=check)
    info = _describe_file(name, page)
    info.update(_check(name, page) if check else _report_dict(None))
    return info


def _describe_file(name: bytes, page: int) -> Dict[str, Any]:
    ctx, info = _ctx(), _Info()
    ctx.check(_lib.bmpf_describe(ctx.handle, name, page, ctypes.byref(info)), name)
    return _checked_page(_info_dict(info), page, os.fsdecode(name))


#: The most read from a pipe or other stream that describe() and load() are given by name.
MAX_STREAM_BYTES = 1 << 31


def _stream(name: bytes) -> Tuple[Optional[bytes], Optional[Tuple[int, int, int, int]]]:
    """The bytes of a pipe, socket or device given by name (read once, as the command spools
    them: the library would read such a file twice), or None for a regular file; and the
    file's identity (device, inode, size and modification time)."""
    try:
        st = os.stat(name)
    except OSError:
        return None, None  # the library's own open says why
    if _stat.S_ISREG(st.st_mode) or _stat.S_ISDIR(st.st_mode):
        return None, (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns)
    with open(name, "rb") as f:
        data = f.read(MAX_STREAM_BYTES + 1)
    if len(data) > MAX_STREAM_BYTES:
        raise Error(-11, "%s: the stream holds more than %d bytes, the most read from a stream (ERR_TOO_LARGE -11)"
                    % (os.fsdecode(name), MAX_STREAM_BYTES))
    return data, None


def describe_bytes(data: Union[bytes, bytearray, memoryview], page: int = 1, *,
                   check: bool = True) -> Dict[str, Any]:
    """describe() over a file's bytes."""
    ctx, info, data, page = _ctx(), _Info(), bytes(data), _page(page)
    ctx.check(_lib.bmpf_describe_memory(ctx.handle, data, len(data), page, ctypes.byref(info)))
    described = _checked_page(_info_dict(info), page, "<bytes>")
    if not check:
        described.update(_report_dict(None))
        return described
    with _spooled(data) as name:
        described.update(_check(name, page))
    return described


# Pictures above this many bytes are not given a buffer: the library is asked with none, and
# answers its own refusal (it takes no bitmap above 1 GiB) rather than Python running out.
_MAX_BUFFER = 1 << 30


# A picture this large whose file holds fewer than one byte per this many pixels is first
# loaded without a buffer, so the library refuses or accepts it before Python allocates.
_LARGE, _PIXELS_PER_BYTE = 16 << 20, 256


def _load_into(width: int, height: int, call: Callable[[_Context, Optional[int], int, int], Any],
               name: Optional[bytes] = None, source_size: Callable[[], Optional[int]] = lambda: None) -> Any:
    """Runs call(context, address, stride, size) over a fresh RGBA buffer for width x height."""
    ctx = _ctx()
    w, h = max(width, 0), abs(height)
    size = w * h * 4
    if size > _MAX_BUFFER or w == 0 or h == 0:
        status = call(ctx, None, w * 4, 0)
        if status == _ERR_BUFFER and size > _MAX_BUFFER:
            raise Error(ERR_NOMEM, "%s: the page is %d x %d pixels, more than the module loads (1 GiB of RGBA) "
                        "(ERR_NOMEM %d)" % (os.fsdecode(name) if name else "<bytes>", w, h, ERR_NOMEM))
        ctx.check(status, name)
    known = source_size() if size > _LARGE else None
    if known is not None and known * _PIXELS_PER_BYTE < w * h:
        # The data cannot hold such a picture by any ordinary compression: the library's own
        # limits answer first (BMPF_ERR_BUFFER means it loads).
        status = call(ctx, None, w * 4, 0)
        if status != _ERR_BUFFER:
            ctx.check(status, name)
    if _np is not None:
        # The library writes every byte of the page it loads (load() checks afterwards that the
        # page is still the size described). Above 32 MiB the C allocator maps fresh pages, which
        # the system zeroes: no pass over the memory first; below, zeros cost little.
        array = (_np.empty if size > (32 << 20) else _np.zeros)(size, _np.uint8)
        ctx.check(call(ctx, array.ctypes.data, w * 4, size), name)
        return array
    buf = bytearray(size)
    addr = (ctypes.c_char * len(buf)).from_buffer(buf)
    try:
        ctx.check(call(ctx, ctypes.addressof(addr), w * 4, len(buf)), name)
    finally:
        del addr
    return buf


def _mode(mode: Any) -> str:
    if mode not in MODES:
        raise ValueError("mode must be one of %s, not %r" % (", ".join(MODES), mode))
    return str(mode)


@overload
def load(path: StrPath, page: int = ..., mode: Literal["rgba", "rgb"] = ..., *, strict: bool = ...) -> Pixels: ...
@overload
def load(path: StrPath, page: int = ..., *, mode: Literal["native"], strict: bool = ...) -> Union[Pixels, Indexed]: ...
@overload
def load(path: StrPath, page: int, mode: Literal["native"], *, strict: bool = ...) -> Union[Pixels, Indexed]: ...


def load(path: StrPath, page: int = 1, mode: str = "rgba", *, strict: bool = False) -> Union[Pixels, Indexed]:
    """Page `page` (from 1) of a file (a bitmap, icon, cursor or PNG file), rows top first.

    mode "rgba": numpy (H, W, 4) uint8, or bytes without numpy. Icon and cursor pages carry
    their transparency in the alpha (the AND mask as 0 or 255, or the page's own alpha).
    mode "rgb": (H, W, 3), the alpha left out. mode "native": the page as stored, an Indexed
    (indices, palette, alpha) for palette pages (bitmaps of 1, 4 and 8 bits, uncompressed or
    RLE, OS/2 included, and icon and cursor pages of 1, 4 and 8 bits); the RGBA array for
    every other page.

    A page whose pixel data ends early or has faults is read with a DataWarning (the rest
    blank, RLE codes outside the picture dropped, indices past the palette black); with
    strict=True it raises Error (ERR_READ) instead.

    Raises what describe() raises, and Error when the pixels cannot be read."""
    name, page, mode = _path(path), _page(page), _mode(mode)
    if mode != "native" and _LOAD_ALLOC:
        # One call does it all for a file that loads; any other goes the described way below,
        # which words its failure (a pipe is refused by the library before it is opened).
        reading = _Reading(strict)
        with reading:
            whole = _load_whole(name, page, mode)
            reading.warn = whole is not None
        if whole is not None:
            return whole
    streamed, _ = _stream(name)
    if streamed is not None:
        return load_bytes(streamed, page, mode, strict=strict)  # type: ignore[call-overload,no-any-return]
    with _Reading(strict):
        return _load_file(name, page, mode)


class _Block:
    """A block of pixels the library allocated, freed with the last array that looks at it."""

    __slots__ = ("address", "_free")

    def __init__(self, address: int) -> None:
        self.address, self._free = address, _lib.bmpf_free

    def __del__(self) -> None:
        if self.address:
            self._free(self.address)
            self.address = 0


def _load_whole(name: bytes, page: int, mode: str) -> Optional[Pixels]:
    """The page loaded in one library call (one open of the file, one decode, straight into a
    block of the library's that the array then looks at); None when the load fails, and the
    described load then answers, with the sentences it has always had."""
    ctx, block, got_w, got_h = _ctx(), ctypes.c_void_p(), ctypes.c_int32(), ctypes.c_int32()
    status = _lib.bmpf_load_rgba_alloc(ctx.handle, name, page, ctypes.byref(block), ctypes.byref(got_w),
                                       ctypes.byref(got_h))
    if status != 0 or not block.value:
        return None
    owner, w, h = _Block(block.value), got_w.value, got_h.value
    size = w * h * 4
    if _np is None:
        data = ctypes.string_at(owner.address, size)
        del owner
        return _result(data, w, h, 3 if mode == "rgb" else 4)
    view = (ctypes.c_uint8 * size).from_address(owner.address)
    view._owner = owner  # type: ignore[attr-defined]  # the block lives as long as the view
    return _result(_np.frombuffer(view, _np.uint8), w, h, 3 if mode == "rgb" else 4)


def _load_file(name: bytes, page: int, mode: str) -> Union[Pixels, Indexed]:
    info = _describe_file(name, page)
    if mode == "native":
        indexed = _native(name, info)
        if indexed is not None:
            return indexed
    # The load answers the size it gave: a file replaced between the description and the load
    # is loaded again at its new size rather than handed out in part.
    width, height = info["width"], abs(info["height"])
    for _ in range(3):
        got_w, got_h = ctypes.c_int32(), ctypes.c_int32()
        try:
            buf = _load_into(width, height, lambda ctx, a, stride, size: _lib.bmpf_load_rgba_sized(
                ctx.handle, name, page, a, stride, size, ctypes.byref(got_w), ctypes.byref(got_h)), name,
                lambda: _size_of(name))
        except Error as e:
            if e.code != _ERR_BUFFER or (got_w.value, got_h.value) in ((width, height), (0, 0)):
                raise
        if (got_w.value, got_h.value) == (width, height):
            return _result(buf, width, height, 3 if mode == "rgb" else 4)
        width, height = got_w.value, got_h.value
    raise Error(ERR_READ, "%s: the file changed while it was read, again and again (ERR_READ %d)"
                % (os.fsdecode(name), ERR_READ))


def _size_of(name: bytes) -> Optional[int]:
    try:
        return os.stat(name).st_size if os.path.isfile(name) else None
    except OSError:
        return None


@overload
def load_bytes(data: Union[bytes, bytearray, memoryview], page: int = ...,
               mode: Literal["rgba", "rgb"] = ..., *, strict: bool = ...) -> Pixels: ...
@overload
def load_bytes(data: Union[bytes, bytearray, memoryview], page: int = ..., *,
               mode: Literal["native"], strict: bool = ...) -> Union[Pixels, Indexed]: ...
@overload
def load_bytes(data: Union[bytes, bytearray, memoryview], page: int,
               mode: Literal["native"], *, strict: bool = ...) -> Union[Pixels, Indexed]: ...


def load_bytes(data: Union[bytes, bytearray, memoryview], page: int = 1,
               mode: str = "rgba", *, strict: bool = False) -> Union[Pixels, Indexed]:
    """load() over a file's bytes."""
    data, page, mode = bytes(data), _page(page), _mode(mode)
    info = describe_bytes(data, page, check=False)
    with _Reading(strict, "<bytes>"):
        if mode == "native":  # the indices are read from a file: a private copy
            with _spooled(data) as name:
                return _load_file(name, page, "native")
        buf = _load_into(info["width"], info["height"], lambda ctx, a, stride, size: _lib.bmpf_load_rgba_memory(
            ctx.handle, data, len(data), page, a, stride, size), None, lambda: len(data))
        return _result(buf, info["width"], abs(info["height"]), 3 if mode == "rgb" else 4)


class _spooled:
    """A private temporary copy of bytes (mode 0600), removed on exit."""

    def __init__(self, data: bytes) -> None:
        self.data = data

    def __enter__(self) -> bytes:
        fd, name = tempfile.mkstemp(prefix="bmpf-", suffix=".tmp")
        self.name = name
        with os.fdopen(fd, "wb") as f:
            f.write(self.data)
        return os.fsencode(name)

    def __exit__(self, *exc: Any) -> None:
        os.unlink(self.name)


def _native(name: bytes, info: Dict[str, Any]) -> Optional[Indexed]:
    """The indices and palette of a palette page (bitmaps, and icon and cursor pages of 1, 4 or
    8 bits) as the library reads them from the file (bmpf_load_indexed), or None for other
    pages. Icon and cursor pages also give their alpha (the AND mask), from the RGBA load."""
    ctx, page = _ctx(), info["page"]
    for _ in range(3):
        got = _IndexedInfo()
        status = _lib.bmpf_load_indexed(ctx.handle, name, page, None, 0, 0, ctypes.byref(got))
        if status == _ERR_BAD_BPP:
            return None
        if status != _ERR_BUFFER:
            ctx.check(status, name)
        w, h = got.width, got.height
        if w * h > _MAX_BUFFER:
            raise Error(ERR_NOMEM, "%s: the page is %d x %d pixels, more than the module loads (1 GiB of indices) "
                        "(ERR_NOMEM %d)" % (os.fsdecode(name), w, h, ERR_NOMEM))
        buf = bytearray(max(w * h, 1))
        addr = (ctypes.c_char * len(buf)).from_buffer(buf)
        try:
            status = _lib.bmpf_load_indexed(ctx.handle, name, page, ctypes.addressof(addr), w, w * h,
                                            ctypes.byref(got))
        finally:
            del addr
        if status == _ERR_BUFFER and (got.width, got.height) != (w, h):
            continue  # the file was replaced in between: again at its new size
        ctx.check(status, name)
        if (got.width, got.height) != (w, h):
            continue
        break
    else:
        raise Error(ERR_READ, "%s: the file changed while it was read, again and again (ERR_READ %d)"
                    % (os.fsdecode(name), ERR_READ))
    indices, palette = bytes(buf[:w * h]), bytes(got.palette[:3 * got.colours])
    icon = info["format"] in ("ico", "ico-png", "cur")
    alpha: Any = None
    if icon:
        rgba = _load_file(name, page, "rgba")
        alpha = rgba[:, :, 3].copy() if _np is not None and not isinstance(rgba, bytes) else bytes(rgba[3::4])
    if _np is not None:
        return Indexed(_np.frombuffer(indices, _np.uint8).reshape(h, w).copy(),
                       _np.frombuffer(palette, _np.uint8).reshape(-1, 3).copy(), alpha)
    return Indexed(indices, palette, alpha)


def load_raw(path: StrPath, width: int, height: int, bits: int, format: str = "raw", offset: int = 0,
             palette: Optional[bytes] = None, masks: Optional[Tuple[int, int, int]] = None, *,
             strict: bool = False) -> Pixels:
    """Headerless pixel data (a file of rows and nothing else) as RGBA, as `bmpf convert --raw`
    reads it: width and height in pixels (height < 0 when the first row is the top row), bits
    per pixel, format "raw", "raw-rle4", "raw-rle8" or "raw-bitfields", offset in bytes to the
    first row, palette as bytes of blue-green-red-x entries (None: the default palette), masks
    (red, green, blue) for 16-bit bitfields (None: 5-5-5). Data that ends early warns or, with
    strict=True, raises, as load() does."""
    name = _path(path)
    w, h, bits = _int(width, "width", 1), _int(height, "height"), _int(bits, "bits", 1, 32)
    if h == 0:
        raise ValueError("height must not be 0")
    if format not in ("raw", "raw-rle4", "raw-rle8", "raw-bitfields"):
        raise ValueError("format must be raw, raw-rle4, raw-rle8 or raw-bitfields, not %r" % (format,))
    g = _RawGeometry(w, h, bits, _int(offset, "offset", 0), format.encode("ascii"), None, 0, None)
    if palette is not None:
        g.palette = bytes(palette)
        g.colours = len(palette) // 4
    if masks is not None:
        g.masks = (ctypes.c_uint32 * 3)(*(_int(m, "masks", 0, 0xFFFFFFFF) for m in masks))
    with _Reading(strict):
        buf = _load_into(w, h, lambda c, a, stride, size: _lib.bmpf_load_raw_rgba(
            c.handle, name, ctypes.byref(g), a, stride, size), name)
    return _result(buf, w, abs(h))


def save(path: StrPath, pixels: PixelsIn, format: Optional[str] = None, bits: int = 0, *,
         width: Optional[int] = None, height: Optional[int] = None, alpha_threshold: Optional[int] = None,
         hotspot: Optional[Tuple[int, int]] = None, dither_percent: Optional[int] = None,
         background_rgb: Union[None, int, Tuple[int, int, int]] = None, png_page: Optional[bool] = None) -> None:
    """Writes pixels (numpy RGBA or RGB, a Pillow image, or bytes of RGBA rows with width= and
    height= in pixels) as a new file, or in place of an existing one (atomically: a failed save
    leaves it as it was; the new file is flushed to disk before it takes the name). Bitmaps
    without a mask at 16, 24 and 32 bits are written from the pixels as they are (RGBA or RGB
    rows), with no copy of the picture.

    format: one of FORMATS; None takes it from the name (.png, .bmp, .ico, .cur; any other
    name needs format=). bits: the depth in bits per pixel, 0 for the command's choice (32 for
    "bmp" and "ico-png"; for "ico" and "cur" 32 with alpha and the mask for a picture with partly
    transparent pixels, else the smallest exact depth of 1, 4, 8 and 24, and an "ico" picture of
    256 pixels as PNG data; 24 for the others); "bmp-rle" is RLE8 at 8 bits and RLE4 at 4.
    alpha_threshold (0 to 256, default 128): icon and cursor bitmap pages, alpha below it is
    transparent in the AND mask. hotspot (x, y): a cursor's hot spot in pixels. dither_percent
    (0 to 100, default 100): palette outputs of more colours than the palette holds.
    background_rgb (0xRRGGBB or (r, g, b), default white): what transparent pixels are laid over in
    outputs without a mask. png_page: icon pages stored as PNG data.

    Raises ValueError or TypeError for a bad argument (an unknown format, a name that gives
    none), NotFoundError or AccessError when the folder is missing or not writable, Error
    when the library refuses (a depth the format does not take, a picture too large for it)."""
    name = _path(path)
    fmt = _format(format, name)
    o = _options(alpha_threshold, hotspot, dither_percent, background_rgb, png_page)
    keep, addr, w, h, stride, channels = _pixels(pixels, width, height, rgb=True)
    ctx = _ctx()
    call = _lib.bmpf_save_rgb if channels == 3 else _lib.bmpf_save_rgba
    ctx.check(call(ctx.handle, name, fmt, _int(bits, "bits", 0, 32), addr, w, h, stride, ctypes.byref(o)), name,
              writing=True)
    del keep


def save_bytes(pixels: PixelsIn, format: str, bits: int = 0, *, width: Optional[int] = None,
               height: Optional[int] = None, alpha_threshold: Optional[int] = None,
               hotspot: Optional[Tuple[int, int]] = None, dither_percent: Optional[int] = None,
               background_rgb: Union[None, int, Tuple[int, int, int]] = None,
               png_page: Optional[bool] = None) -> bytes:
    """save() into bytes: the file's bytes. format is needed (there is no name to take it from)."""
    fmt = _format(format, None)
    o = _options(alpha_threshold, hotspot, dither_percent, background_rgb, png_page)
    keep, addr, w, h, stride, channels = _pixels(pixels, width, height, rgb=True)
    ctx = _ctx()
    out, n = ctypes.c_void_p(), _sz()
    call = _lib.bmpf_save_rgb_memory if channels == 3 else _lib.bmpf_save_rgba_memory
    ctx.check(call(ctx.handle, fmt, _int(bits, "bits", 0, 32), addr, w, h, stride, ctypes.byref(o),
                   ctypes.byref(out), ctypes.byref(n)))
    try:
        return _bytes_at(out, n.value)
    finally:
        _lib.bmpf_free(out)
        del keep


def _huge_page_setup() -> Optional[Tuple[Any, Any, Any]]:
    """Where CPython on Linux is in use: the calls that make a bytes object of a given size to
    be filled in (its memory advised to take large pages), else None."""
    if not sys.platform.startswith("linux") or not hasattr(ctypes, "pythonapi"):
        return None
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        madvise = libc.madvise
        madvise.argtypes, madvise.restype = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int], ctypes.c_int
        make = ctypes.pythonapi.PyBytes_FromStringAndSize
        make.argtypes, make.restype = [ctypes.c_void_p, ctypes.c_ssize_t], ctypes.py_object
        address = ctypes.pythonapi.PyBytes_AsString
        address.argtypes, address.restype = [ctypes.py_object], ctypes.c_void_p
    except (AttributeError, OSError):
        return None
    return make, address, madvise


_HUGE_PAGES = _huge_page_setup()
_HUGE = 2 << 20
_MADV_HUGEPAGE = 14


def _bytes_at(block: Any, n: int) -> bytes:
    """The n bytes at block as a new bytes object. A large one is made empty and filled in, its
    memory first advised to take large pages: the system then serves a few faults for it rather
    than one per 4 KiB page, which costs more than the copy itself."""
    if _HUGE_PAGES is None or n < 4 * _HUGE:
        return ctypes.string_at(block, n)
    make, address, madvise = _HUGE_PAGES
    out = make(None, n)
    start = address(out)
    first, last = (start + _HUGE - 1) & ~(_HUGE - 1), (start + n) & ~(_HUGE - 1)
    madvise(first, last - first, _MADV_HUGEPAGE)  # advice only: refused, the copy is the same
    ctypes.memmove(start, block, n)
    return out  # type: ignore[no-any-return]


def _pages_of(name: bytes) -> int:
    return max(1, int(describe(name, check=False)["pages"]))


def insert_page(path: StrPath, pixels: PixelsIn, at: int = -1, bits: int = 0, *, width: Optional[int] = None,
                height: Optional[int] = None, alpha_threshold: Optional[int] = None,
                hotspot: Optional[Tuple[int, int]] = None, dither_percent: Optional[int] = None,
                png_page: Optional[bool] = None) -> None:
    """Icons and cursors: pixels inserted as a new page before page `at` (from 1; -1 appends).
    bits: the page's depth, 0 for 32 with png_page, else the icon layout of save(). The file
    is written compact (no unused bytes). Options as save(). Raises Error
    (ERR_BAD_PAGE) for an `at` past the pages there are plus one."""
    name = _path(path)
    at = _int(at, "at")
    if at != -1:
        count = _pages_of(name)
        if not 1 <= at <= count + 1:
            raise Error(ERR_BAD_PAGE, "%s: a page cannot go before page %d, the file has %d page%s (ERR_BAD_PAGE %d)"
                        % (os.fsdecode(name), at, count, "" if count == 1 else "s", ERR_BAD_PAGE))
    o = _options(alpha_threshold, hotspot, dither_percent, None, png_page)
    keep, addr, w, h, stride, _ = _pixels(pixels, width, height)
    ctx = _ctx()
    ctx.check(_lib.bmpf_page_insert(ctx.handle, name, at, addr, w, h, stride, _int(bits, "bits", 0, 32),
                                    ctypes.byref(o)), name, writing="edit")
    del keep


def replace_page(path: StrPath, page: int, pixels: PixelsIn, bits: int = 0, *, width: Optional[int] = None,
                 height: Optional[int] = None, alpha_threshold: Optional[int] = None,
                 hotspot: Optional[Tuple[int, int]] = None, dither_percent: Optional[int] = None,
                 png_page: Optional[bool] = None) -> None:
    """Icons and cursors: page `page` (from 1) replaced by pixels. Options as insert_page().
    Raises Error (ERR_BAD_PAGE) for a page the file does not have."""
    name, page = _path(path), _page(page)
    describe(name, page, check=False)
    o = _options(alpha_threshold, hotspot, dither_percent, None, png_page)
    keep, addr, w, h, stride, _ = _pixels(pixels, width, height)
    ctx = _ctx()
    ctx.check(_lib.bmpf_page_replace(ctx.handle, name, page, addr, w, h, stride, _int(bits, "bits", 0, 32),
                                     ctypes.byref(o)), name, writing="edit")
    del keep


def delete_page(path: StrPath, page: int) -> None:
    """Icons and cursors: page `page` (from 1) removed. Raises Error with code -311
    (ERR_ONLY_PAGE) for the last page, ERR_BAD_PAGE for a page the file does not have."""
    name, page = _path(path), _page(page)
    describe(name, page, check=False)
    ctx = _ctx()
    ctx.check(_lib.bmpf_page_delete(ctx.handle, name, page), name, writing="edit")


def pages(path: StrPath) -> List[Page]:
    """Every page of an icon or cursor in file order, as `bmpf pages --json` lists them: size in
    pixels, depth, how it is stored ("bitmap" or "png"), its bytes in the file and a cursor
    page's hot spot. Raises what describe() raises, and Error (ERR_ARGUMENT) for a bitmap or
    PNG file, which has no pages, as the command does."""
    name = _path(path)
    streamed, _ = _stream(name)
    if streamed is not None:
        with _spooled(streamed) as spooled:
            return _pages_file(spooled, name)
    return _pages_file(name, name)


def _pages_file(name: bytes, shown: bytes) -> List[Page]:
    ctx, count = _ctx(), _sz()
    status = _lib.bmpf_pages(ctx.handle, name, None, 0, ctypes.sizeof(_PageEntry), ctypes.byref(count))
    entries = (_PageEntry * max(count.value, 1))()
    if status == _ERR_BUFFER:
        status = _lib.bmpf_pages(ctx.handle, name, entries, count.value, ctypes.sizeof(_PageEntry),
                                 ctypes.byref(count))
    if status == ERR_ARGUMENT or (status != 0 and shown != name):
        # In the module's words: its own call, and the name given (not a spooled stream's copy).
        sentence = (_lib.bmpf_last_error(ctx.handle) or b"").decode("utf-8", "replace")
        sentence = sentence.replace(os.fsdecode(name), os.fsdecode(shown)).replace("bmpf_describe", "describe()")
        raise _error(status, sentence)
    ctx.check(status, name)
    return [Page(e.page, e.width, e.height, e.bits_per_pixel, e.kind.decode("ascii"), e.bytes,
                 (e.hotspot_x, e.hotspot_y) if e.has_hotspot else None) for e in entries[:count.value]]


def _largest(path: bytes) -> int:
    """The page convert() takes by default: the largest, the deepest among equal sizes."""
    if describe(path, check=False)["pages"] <= 1:
        return 1
    best, key = 1, (-1, -1)
    for p in pages(path):
        k = (p.width * p.height, p.bits_per_pixel)
        if k > key:
            best, key = p.page, k
    return best


def convert(src: StrPath, dst: StrPath, *, page: Optional[int] = None, format: Optional[str] = None,
            bits: int = 0, alpha_threshold: Optional[int] = None, hotspot: Optional[Tuple[int, int]] = None,
            dither_percent: Optional[int] = None, background_rgb: Union[None, int, Tuple[int, int, int]] = None,
            png_page: Optional[bool] = None, strict: bool = False) -> None:
    """Converts src into dst, file to file, as `bmpf convert SRC DST` does: the format follows
    dst's name unless format= says it; bits 0 is the command's choice of depth.

    page None: an icon or cursor written from an icon or cursor keeps every page, each in its own
    form (depth, bitmap or PNG data, hot spot); any other output takes the largest page (the
    deepest among equal sizes). page N: that page only. hotspot (x, y): cursors, every page's
    hot spot in place of its own. Other options as save(); png_page is not looked at (format
    "ico-png" stores every page as PNG data). dst changes once, whole, or not at all.

    A source whose pixel data ends early or has faults is converted with a DataWarning (for the
    first such page, in the command's words), as load() reads it; with strict=True it raises
    Error (ERR_READ) instead and dst is left as it was, as `bmpf convert --strict` does.

    Raises what describe() raises for src, Error (ERR_BAD_PAGE) for a page src does not have,
    ArgumentError for an option the library refuses (a hot spot for a non-cursor output, a depth
    the format does not take), NotFoundError or AccessError when dst cannot be written."""
    del png_page  # the library's conversion decides each page's form
    name, out = _path(src, "src"), _path(dst, "dst")
    target = _format(format, out)
    o = _options(alpha_threshold, hotspot, dither_percent, background_rgb, None)
    if page is not None:
        number = _page(page)
    elif target.decode("ascii") in ("ico", "ico-png", "cur"):
        number = 0
    else:
        number = _largest(name)
    depth = _int(bits, "bits", 0, 32)
    with _Reading(strict) as reading:
        ctx = reading.ctx
        status = _lib.bmpf_convert(ctx.handle, name, out, target, number, depth, ctypes.byref(o))
        sentence = (_lib.bmpf_last_error(ctx.handle) or b"").decode("utf-8", "replace") if status else ""
        if sentence.startswith(os.fsdecode(name) + ":") and not sentence.startswith(os.fsdecode(out) + ":"):
            ctx.check(status, name)  # about the source: it could not be read
        ctx.check(status, out, writing=True)


def convert_many(pairs: Iterable[Tuple[StrPath, StrPath]], jobs: int = 0,
                 progress: Optional[Callable[[int, int, StrPath, Optional[Error]], None]] = None,
                 **options: Any) -> List[Optional[Error]]:
    """Converts every (src, dst) pair with convert() on `jobs` threads (0: one per processor),
    as the command's batch does. progress(done, total, src, error) is called on the calling
    thread after each pair, error None on success. The answer: one entry per pair, in order,
    None for a written dst or the Error that stopped it; one failure does not stop the others.
    options: those of convert(), checked before any file is written."""
    import concurrent.futures

    work = list(pairs)
    jobs = _int(jobs, "jobs", 0) or (os.cpu_count() or 1)
    bad = set(options) - {"page", "format", "bits", "alpha_threshold", "hotspot", "dither_percent", "background_rgb",
                          "png_page", "strict"}
    if bad:
        raise TypeError("convert_many() got an unexpected keyword argument %r" % sorted(bad)[0])

    def one(pair: Tuple[StrPath, StrPath]) -> Optional[Error]:
        try:
            convert(pair[0], pair[1], **options)
            return None
        except Error as e:
            return e

    results: List[Optional[Error]] = [None] * len(work)
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = {pool.submit(one, pair): i for i, pair in enumerate(work)}
        for done, future in enumerate(concurrent.futures.as_completed(futures), 1):
            i = futures[future]
            results[i] = future.result()
            if progress is not None:
                progress(done, len(work), work[i][0], results[i])
    return results


def make_icon(path: StrPath, pictures: Union[PixelsIn, Sequence[PixelsIn]], sizes: Optional[Sequence[int]] = None,
              hotspot: Optional[Tuple[int, int]] = None, bits: int = 0, *, format: Optional[str] = None,
              alpha_threshold: Optional[int] = None, dither_percent: Optional[int] = None,
              background_rgb: Union[None, int, Tuple[int, int, int]] = None) -> None:
    """Writes an icon (.ico) or cursor (.cur; format= "ico", "ico-png" or "cur" for other names)
    whole, as `bmpf convert IN... OUT [--sizes LIST]` does with the pictures as its inputs.

    pictures: one picture or a sequence of them (each as save() takes pixels), one page per
    picture in order. sizes: one square page per size (1 to 256 pixels), resampled from the one
    picture. bits: every page's depth, 0 for the library's choice for each page (pages of 256
    pixels are PNG data). hotspot (x, y): cursors, every page's hot spot, with sizes in the
    picture's pixels and scaled onto each page. Other options as save(). The file changes once,
    with every page, or not at all.

    Raises ValueError or TypeError for bad arguments, ArgumentError for what the library refuses
    (sizes from several pictures, a size out of range, a hot spot outside a page, a cursor page
    of 256 pixels), NotFoundError or AccessError when the file cannot be written."""
    name = _path(path)
    fmt = _format(format, name)
    if fmt.decode("ascii") not in ("ico", "ico-png", "cur"):
        raise ValueError("make_icon(): %s is not an icon or cursor name (.ico or .cur); give format=\"ico\", "
                         "\"ico-png\" or \"cur\"" % os.fsdecode(name))
    many = list(pictures) if isinstance(pictures, (list, tuple)) else [pictures]
    if not many:
        raise ValueError("make_icon(): pictures must hold at least one picture")
    kept, array = [], (_Picture * len(many))()
    for i, picture in enumerate(many):
        keep, addr, w, h, stride, _ = _pixels(picture, None, None)
        kept.append(keep)
        array[i] = _Picture(addr, w, h, stride)
    wanted = [] if sizes is None else [_int(v, "sizes", 1, 256) for v in sizes]
    if sizes is not None and not wanted:
        raise ValueError("make_icon(): sizes must hold at least one size")
    c_sizes = (ctypes.c_int32 * max(len(wanted), 1))(*wanted)
    o = _options(alpha_threshold, hotspot, dither_percent, background_rgb, None)
    ctx = _ctx()
    ctx.check(_lib.bmpf_make_icon(ctx.handle, name, fmt, _int(bits, "bits", 0, 32), array, len(many), c_sizes,
                                  len(wanted), ctypes.byref(o)), name, writing=True)
    del kept
