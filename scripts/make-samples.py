#!/usr/bin/env python3
"""Writes the small sample files of samples/: bitmaps of every depth, OS/2 bitmaps, a bitmap
array, RLE files, a multi-page icon (one page stored as PNG data) and a cursor. Every byte is
laid out here by hand with struct (and zlib for the PNG page); nothing is copied from elsewhere.

Usage: scripts/make-samples.py [OUTPUT_DIR]   (default: samples/ beside this script's folder)
"""
import os
import struct
import sys
import zlib

W, H = 24, 16  # size of the bitmap samples


def colour(x, y):
    """A picture that shows orientation: red grows to the right, green downwards, and the
    top-left 4x4 corner is white."""
    if x < 4 and y < 4:
        return (255, 255, 255)
    return (x * 255 // (W - 1), y * 255 // (H - 1), 128)


def stride(width, bits):
    return (width * bits + 31) // 32 * 4


def file_header(size, off_bits):
    return struct.pack('<2sIHHI', b'BM', size, 0, 0, off_bits)


def info_header(width, height, bits, compression=0, size_image=0, clr_used=0, ppm=2835):
    return struct.pack('<IiiHHIIiiII', 40, width, height, 1, bits, compression, size_image,
                       ppm, ppm, clr_used, 0)


def rgbquad(entries):
    return b''.join(struct.pack('<BBBB', b, g, r, 0) for (r, g, b) in entries)


# Palettes: 2 colours, 16 colours, and a 256-entry ramp.
PAL2 = [(0, 0, 0), (255, 255, 255)]
PAL16 = [((i * 17) & 255, (255 - i * 17) & 255, (i * 64) & 255) for i in range(16)]
PAL256 = [(i, (i * 3) & 255, 255 - i) for i in range(256)]


def index_of(x, y, count):
    return (x + 2 * y) % count


def pack_indices(indices, bits):
    out = bytearray()
    if bits == 8:
        out += bytes(indices)
    else:
        per_byte = 8 // bits
        for i in range(0, len(indices), per_byte):
            v = 0
            for k in range(per_byte):
                idx = indices[i + k] if i + k < len(indices) else 0
                v |= idx << (8 - bits * (k + 1))
            out.append(v)
    return bytes(out)


def pad(row, length):
    return row + b'\0' * (length - len(row))


def rows_bottom_up(height):
    return range(height - 1, -1, -1)


def palette_pixels(width, height, bits, count):
    s = stride(width, bits)
    data = b''
    for y in rows_bottom_up(height):
        data += pad(pack_indices([index_of(x, y, count) for x in range(width)], bits), s)
    return data


def truecolour_pixels(width, height, bits):
    s = stride(width, bits)
    data = b''
    for y in rows_bottom_up(height):
        row = bytearray()
        for x in range(width):
            r, g, b = colour(x, y)
            if bits == 24:
                row += bytes((b, g, r))
            elif bits == 32:
                row += bytes((b, g, r, 0))
            elif bits == 16:  # 5-6-5
                row += struct.pack('<H', ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3))
        data += pad(bytes(row), s)
    return data


def bmp(bits, palette=None, compression=0, pixels=None, extra=b'', height=H):
    pal = rgbquad(palette) if palette else b''
    pixels = pixels if pixels is not None else (
        palette_pixels(W, abs(height), bits, len(palette)) if palette else
        truecolour_pixels(W, abs(height), bits))
    off = 14 + 40 + len(extra) + len(pal)
    header = info_header(W, height, bits, compression, len(pixels) if compression else 0,
                         len(palette) if palette else 0)
    return file_header(off + len(pixels), off) + header + extra + pal + pixels


def os2_core():
    """12-byte BITMAPCOREHEADER, 8 bits, RGBTRIPLE palette."""
    pal = b''.join(struct.pack('<BBB', b, g, r) for (r, g, b) in PAL256)
    pixels = palette_pixels(W, H, 8, 256)
    off = 14 + 12 + len(pal)
    return file_header(off + len(pixels), off) + struct.pack('<IHHHH', 12, W, H, 1, 8) + pal + pixels


def os2_v2():
    """64-byte BITMAPINFOHEADER2, 4 bits."""
    pal = rgbquad(PAL16)
    pixels = palette_pixels(W, H, 4, 16)
    header = struct.pack('<IiiHHIIiiII', 64, W, H, 1, 4, 0, 0, 3780, 3780, 16, 0) + b'\0' * 24
    off = 14 + 64 + len(pal)
    return file_header(off + len(pixels), off) + header + pal + pixels


def bitmap_array():
    """An OS/2 bitmap array holding one 8-bit bitmap with a 40-byte header."""
    pal = rgbquad(PAL256)
    pixels = palette_pixels(W, H, 8, 256)
    off = 14 + 14 + 40 + len(pal)
    array_header = struct.pack('<2sIIHH', b'BA', 14, 0, 0, 0)
    return (array_header + file_header(off + len(pixels), off) + info_header(W, H, 8, 0, 0, 256) +
            pal + pixels)


def rle8():
    data = bytearray()
    for y in rows_bottom_up(H):
        # A run of the row's colour, a literal of 4 indices, then a run to the end of the row.
        data += bytes((8, y & 0xFF))
        data += bytes((0, 4, 1, 2, 3, 4))
        data += bytes((W - 12, (y + 100) & 0xFF))
        data += bytes((0, 0))  # end of line
    data += bytes((0, 1))  # end of bitmap
    return bmp(8, PAL256, compression=1, pixels=bytes(data))


def rle4():
    data = bytearray()
    for y in rows_bottom_up(H):
        a, b = y % 16, (y + 5) % 16
        data += bytes((10, (a << 4) | b))           # 10 pixels alternating a, b
        data += bytes((0, 6, 0x12, 0x34, 0x56, 0))  # literal of 6 pixels, padded to a word
        data += bytes((W - 16, 0xFF))               # the rest in colour 15
        data += bytes((0, 0))
    data += bytes((0, 1))
    return bmp(4, PAL16, compression=2, pixels=bytes(data))


def png_chunk(kind, body):
    return (struct.pack('>I', len(body)) + kind + body +
            struct.pack('>I', zlib.crc32(kind + body) & 0xFFFFFFFF))


def png_rgba(width, height, pixel):
    raw = b''.join(b'\0' + b''.join(bytes(pixel(x, y)) for x in range(width))
                   for y in range(height))
    return (b'\x89PNG\r\n\x1a\n' +
            png_chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0)) +
            png_chunk(b'pHYs', struct.pack('>IIB', 3780, 3780, 1)) +
            png_chunk(b'IDAT', zlib.compress(raw, 9)) + png_chunk(b'IEND', b''))


def circle_inside(x, y, size):
    c = (size - 1) / 2
    return (x - c) ** 2 + (y - c) ** 2 <= (size / 2 - 1) ** 2


def icon_dib(size, bits):
    """One icon page in bitmap form: header with the doubled height, palette, colour rows and
    the AND mask (set bit = transparent), both bottom row first."""
    mask_stride = stride(size, 1)
    colour_rows = b''
    mask_rows = b''
    palette = b''
    if bits == 4:
        palette = rgbquad(PAL16)
    for y in rows_bottom_up(size):
        inside = [circle_inside(x, y, size) for x in range(size)]
        if bits == 4:
            row = pack_indices([(x // 2) % 16 if inside[x] else 0 for x in range(size)], 4)
        else:  # 32 bits with alpha
            row = b''.join(bytes((255 - x * 8 & 255, y * 8 & 255, 200, 255 if inside[x] else 0))
                           for x in range(size))
        colour_rows += pad(row, stride(size, bits))
        mask = bytearray(mask_stride)
        for x in range(size):
            if not inside[x]:
                mask[x // 8] |= 0x80 >> (x % 8)
        mask_rows += bytes(mask)
    header = info_header(size, 2 * size, bits, 0, 0, 16 if bits == 4 else 0, ppm=0)
    return header + palette + colour_rows + mask_rows


def icon_file(kind, images, hotspots=None):
    """images: list of (width, height, colour count, bits, data)."""
    out = struct.pack('<HHH', 0, kind, len(images))
    offset = 6 + 16 * len(images)
    for i, (w, h, colours, bits, data) in enumerate(images):
        planes, bitcount = (1, bits) if kind == 1 else hotspots[i]
        out += struct.pack('<BBBBHHII', w & 0xFF, h & 0xFF, colours, 0, planes, bitcount,
                           len(data), offset)
        offset += len(data)
    for image in images:
        out += image[4]
    return out


def multi_icon():
    png = png_rgba(48, 48, lambda x, y: (x * 5, 255 - y * 5, 90,
                                         255 if circle_inside(x, y, 48) else 0))
    return icon_file(1, [
        (16, 16, 16, 4, icon_dib(16, 4)),
        (32, 32, 0, 32, icon_dib(32, 32)),
        (48, 48, 0, 32, png),
    ])


def cursor():
    """A 32x32 1-bit arrow with its hot spot at (1, 1)."""
    size = 32
    palette = rgbquad(PAL2)
    colour_rows = b''
    mask_rows = b''
    for y in rows_bottom_up(size):
        inside = [x <= y and x + y < 40 for x in range(size)]
        colour_rows += pad(pack_indices([1 if inside[x] and x > 0 and x < y else 0
                                         for x in range(size)], 1), 4)
        mask = bytearray(4)
        for x in range(size):
            if not inside[x]:
                mask[x // 8] |= 0x80 >> (x % 8)
        mask_rows += bytes(mask)
    data = info_header(size, 2 * size, 1, 0, 0, 2, ppm=0) + palette + colour_rows + mask_rows
    return icon_file(2, [(32, 32, 2, 1, data)], hotspots=[(1, 1)])


SAMPLES = {
    'rgb1.bmp': lambda: bmp(1, PAL2),
    'pal4.bmp': lambda: bmp(4, PAL16),
    'pal8.bmp': lambda: bmp(8, PAL256),
    'pal8-topdown.bmp': lambda: bmp(8, PAL256, pixels=b''.join(
        pad(bytes(index_of(x, y, 256) for x in range(W)), stride(W, 8)) for y in range(H)),
        height=-H),
    'rgb16-565.bmp': lambda: bmp(16, compression=3,
                                 extra=struct.pack('<III', 0xF800, 0x07E0, 0x001F)),
    'rgb24.bmp': lambda: bmp(24),
    'rgb32.bmp': lambda: bmp(32),
    'os2-core.bmp': os2_core,
    'os2-v2.bmp': os2_v2,
    'array.bmp': bitmap_array,
    'rle8.bmp': rle8,
    'rle4.bmp': rle4,
    'multi.ico': multi_icon,
    'arrow.cur': cursor,
}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', 'samples')
    os.makedirs(out, exist_ok=True)
    for name, make in SAMPLES.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(make())
    print('wrote %d files to %s' % (len(SAMPLES), os.path.normpath(out)))


if __name__ == '__main__':
    main()
