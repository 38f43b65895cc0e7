"""The few header fields the module reads itself: where a bitmap's palette and pixels are, and
an icon or cursor directory. Pure functions over bytes; nothing here opens a file.

All offsets are in bytes from the start of the file; every read is checked against the bytes
given, so a short or hostile header gives None, never an exception.
"""

from __future__ import annotations

import struct
from typing import List, NamedTuple, Optional, Tuple

# Bitmap compression codes as stored in an information header.
NONE, RLE8, RLE4, BITFIELDS = 0, 1, 2, 3


class Bitmap(NamedTuple):
    """The first picture of a "BM" file, or of an OS/2 bitmap array ("BA")."""

    array: bool  # inside an OS/2 bitmap array
    header_size: int  # the information header's own size field (12 core, 16..64 OS/2, 40, 52...)
    width: int
    height: int  # as stored: negative when the top row comes first
    bits: int
    compression: int
    palette_offset: int  # the first palette entry
    colours: int  # palette entries the header names (0 for pages without a palette)
    entry_size: int  # bytes per palette entry: 3 in a core header, else 4
    pixel_offset: int  # the file header's offset of the pixel data
    masks: Optional[Tuple[int, ...]]  # (red, green, blue, alpha) of bit-field pages, else None


def _u16(b: bytes, at: int) -> int:
    return int(struct.unpack_from("<H", b, at)[0])


def _u32(b: bytes, at: int) -> int:
    return int(struct.unpack_from("<I", b, at)[0])


def _i32(b: bytes, at: int) -> int:
    return int(struct.unpack_from("<i", b, at)[0])


def read_bitmap(head: bytes) -> Optional[Bitmap]:
    """The first picture's header fields from the first bytes of a file (at least 14 + the
    header's size + 16, more to reach the palette), or None when they are not a bitmap's."""
    start, array = 0, False
    if head[:2] == b"BA":
        start, array = 14, True  # the array's own 14-byte header, then the first file header
    if len(head) < start + 18 or head[start:start + 2] not in (b"BM", b"CI", b"IC", b"CP", b"PT"):
        return None
    if array and head[start:start + 2] != b"BM":
        return None
    pixel_offset = _u32(head, start + 10)
    at = start + 14
    size = _u32(head, at)
    if size == 12:
        if len(head) < at + 12:
            return None
        width, height = _u16(head, at + 4), struct.unpack_from("<h", head, at + 6)[0]
        bits, compression, colours_used, entry = _u16(head, at + 10), NONE, 0, 3
    elif 16 <= size <= 124:
        if len(head) < at + min(size, 40):
            return None
        width, height, bits = _i32(head, at + 4), _i32(head, at + 8), _u16(head, at + 14)
        compression = _u32(head, at + 16) if size >= 20 else NONE
        colours_used = _u32(head, at + 32) if size >= 36 else 0
        entry = 4
    else:
        return None
    masks: Optional[Tuple[int, ...]] = None
    palette_offset = at + size
    if compression == BITFIELDS and bits in (16, 32):
        if size == 40:
            if len(head) < at + 52:
                return None
            masks = tuple(struct.unpack_from("<III", head, at + 40)) + (0,)
            palette_offset += 12
        elif size >= 52:
            if len(head) < at + 56:
                return None
            masks = tuple(struct.unpack_from("<IIII" if size >= 56 else "<III", head, at + 40))
            if len(masks) == 3:
                masks = masks + (0,)
    colours = 0
    if bits <= 8:
        colours = colours_used or (1 << bits)
    return Bitmap(array, size, width, int(height), bits, compression, palette_offset, colours, entry,
                  pixel_offset, masks)


def read_palette(data: bytes, bitmap: Bitmap) -> Optional[bytes]:
    """The palette as red-green-blue triples, as many entries as the header names (at most
    2 ** bits), or None when the file ends inside it."""
    count = min(bitmap.colours, 1 << bitmap.bits) if bitmap.bits <= 8 else 0
    end = bitmap.palette_offset + count * bitmap.entry_size
    if count == 0 or end > len(data):
        return None
    out = bytearray(count * 3)
    src = data[bitmap.palette_offset:end]
    step = bitmap.entry_size
    out[0::3] = src[2::step]
    out[1::3] = src[1::step]
    out[2::3] = src[0::step]
    return bytes(out)


class Entry(NamedTuple):
    """One icon or cursor directory entry, in file order."""

    position: int  # from 0, in file order
    width: int  # the directory's (0 there is 256)
    height: int
    colours: int
    planes: int  # a cursor's hot spot x
    bits: int  # a cursor's hot spot y
    size: int  # bytes of the page's data
    offset: int


def read_directory(head: bytes) -> Optional[List[Entry]]:
    """The entries of an icon (type 1) or cursor (type 2) directory, or None."""
    if len(head) < 6 or head[:2] != b"\0\0" or _u16(head, 2) not in (1, 2):
        return None
    count = _u16(head, 4)
    if len(head) < 6 + 16 * count:
        return None
    out = []
    for i in range(count):
        at = 6 + 16 * i
        w, h, colours = head[at], head[at + 1], head[at + 2]
        out.append(Entry(i, w or 256, h or 256, colours, _u16(head, at + 4), _u16(head, at + 6),
                         _u32(head, at + 8), _u32(head, at + 12)))
    return out


def is_cursor(head: bytes) -> bool:
    return head[:4] == b"\0\0\2\0"


PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
