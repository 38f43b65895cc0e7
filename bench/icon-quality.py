#!/usr/bin/env python3
"""How close the pages of an icon come to the source, for bmpf and three peers.

    bench/icon-quality.py [--bmpf build/bin/bmpf] [--keep DIR] [--picture SHEET.png]

Three 512 x 512 sources are built here: a logo whose circle has an 8-pixel soft edge, a
flat-colour logo with hard edges (alpha only 0 or 255), and a photo-like picture with a soft
drop shadow. Each becomes an icon of 16, 24, 32, 48, 64, 128 and 256 pixels by

  bmpf         bmpf convert SRC --sizes 16,24,32,48,64,128,256 app.ico
  ImageMagick  convert SRC -define icon:auto-resize=256,128,64,48,32,24,16 app.ico
  icotool      icotool -c of pages resized by ImageMagick (convert SRC -resize NxN), the 256
               page stored as PNG data (--raw)
  Pillow       Image.save(app.ico, sizes=[...])

Every page is decoded by the small reader below (the same for all four), and compared with a
Lanczos reference: the source premultiplied by its alpha, resized with Pillow's Lanczos filter
in floating point, and divided back. For each page the table gives its form (bits, or png),
the mean alpha error (0 to 255, lower is better), and the PSNR in dB of the colour composited
over white and over black (higher is better). Below each table, bmpf's icon is read back by
Pillow, ImageMagick, `icotool -x` and bmpf itself, each page set against the reader above
(alpha everywhere, colour where alpha is not 0), and `icotool -l` says whether it warns. The last
lines say, per source, at which sizes bmpf is at least as good as ImageMagick on all three
figures. A cursor of 32, 48 and 64 pixels with the hot spot 5,7 that bmpf writes from the same
source is read back the same way (Pillow reads one page of a cursor, and without its AND
mask, so it differs wherever the page is transparent), with the hot spots that
`icotool -l` lists.
"""
import argparse
import io
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image, ImageFilter

SIZES = (16, 24, 32, 48, 64, 128, 256)
TOOLS = ("bmpf", "ImageMagick", "icotool", "Pillow")
N = 512


# -- sources -----------------------------------------------------------------------------------


def grid():
    y, x = np.mgrid[0:N, 0:N].astype(np.float64)
    return x + 0.5, y + 0.5


def soft_logo():
    """A disc whose edge ramps from opaque to transparent over 8 pixels, filled with a radial
    gradient, with a smaller anti-aliased disc of another colour inside."""
    x, y = grid()
    d = np.hypot(x - 256, y - 256)
    alpha = np.clip((200 - d) / 8.0 + 0.5, 0, 1)
    t = np.clip(d / 200, 0, 1)
    rgb = np.stack([30 + 40 * t, 120 + 90 * t, 220 - 60 * t], axis=2)
    inner = np.clip(90 - np.hypot(x - 230, y - 220) + 0.5, 0, 1)[..., None]
    rgb = rgb * (1 - inner) + np.array([250, 200, 40]) * inner
    return to_rgba(rgb, alpha)


def flat_logo():
    """A rounded square, a triangle and a bar in four flat colours; every pixel fully opaque
    or fully transparent."""
    x, y = grid()
    qx, qy = np.clip(np.abs(x - 256) - 160, 0, None), np.clip(np.abs(y - 256) - 160, 0, None)
    square = np.hypot(qx, qy) <= 60
    rgb = np.zeros((N, N, 3))
    rgb[...] = (200, 40, 60)
    tri = (y > 120) & (y < 330) & (np.abs(x - 256) < (y - 120) * 0.6)
    rgb[tri] = (255, 255, 255)
    bar = (y > 360) & (y < 400) & (np.abs(x - 256) < 150)
    rgb[bar] = (20, 20, 90)
    dot = np.hypot(x - 256, y - 250) < 30
    rgb[dot] = (250, 190, 0)
    return to_rgba(rgb, square.astype(np.float64))


def photo_with_shadow():
    """A photo-like picture in a rounded rectangle over a soft drop shadow (50 % black, blurred
    over some 12 pixels, offset down and right)."""
    rng = np.random.default_rng(3)
    x, y = grid()
    u, v = x / N, y / N
    rgb = np.stack([150 + 80 * np.cos(5 * u + 2 * v), 120 + 70 * np.cos(3 * v - 4 * u + 1),
                    100 + 90 * np.cos(2 * u * v * 9 + 2)], axis=2)
    for _ in range(12):
        cx, cy, r = rng.uniform(80, 430), rng.uniform(80, 430), rng.uniform(20, 90)
        a = np.clip((r - np.hypot(x - cx, y - cy)) / 20, 0, 1)[..., None] * 0.7
        rgb = rgb * (1 - a) + rng.uniform(0, 255, 3) * a
    rgb += rng.normal(0, 6, rgb.shape)

    def rounded(cx, cy, half, radius):
        qx = np.clip(np.abs(x - cx) - (half - radius), 0, None)
        qy = np.clip(np.abs(y - cy) - (half - radius), 0, None)
        return np.clip(radius - np.hypot(qx, qy) + 0.5, 0, 1)

    shape = rounded(240, 240, 200, 40)
    shadow = Image.fromarray((rounded(262, 262, 200, 40) * 255).astype(np.uint8), "L")
    shadow = np.asarray(shadow.filter(ImageFilter.GaussianBlur(12)), np.float64) / 255 * 0.5
    alpha = shape + shadow * (1 - shape)
    colour = rgb * shape[..., None]  # premultiplied; the shadow is black
    with np.errstate(invalid="ignore", divide="ignore"):
        out = np.where(alpha[..., None] > 0, colour / alpha[..., None], 0)
    return to_rgba(out, alpha)


def to_rgba(rgb, alpha):
    a = np.clip(alpha * 255 + 0.5, 0, 255).astype(np.uint8)
    c = np.clip(rgb + 0.5, 0, 255).astype(np.uint8)
    return np.dstack([c, a])


SOURCES = [("soft-edged logo", soft_logo), ("flat logo, hard edges", flat_logo),
           ("photo with soft shadow", photo_with_shadow)]


# -- reference and figures ----------------------------------------------------------------------


def lanczos_reference(rgba, size):
    """(premultiplied colour 0..255, alpha 0..1) of the source resized to size x size."""
    a = rgba[..., 3].astype(np.float32) / 255

    def resize(channel):
        im = Image.fromarray(channel.astype(np.float32), "F")
        return np.asarray(im.resize((size, size), Image.LANCZOS), np.float64)

    alpha = np.clip(resize(a), 0, 1)
    colour = np.stack([resize(rgba[..., c] * a) for c in range(3)], axis=2)
    colour = np.clip(colour, 0, 255 * alpha[..., None])
    return colour, alpha


def reference_rgba(rgba, size):
    colour, alpha = lanczos_reference(rgba, size)
    with np.errstate(invalid="ignore", divide="ignore"):
        c = np.where(alpha[..., None] > 0, colour / alpha[..., None], 0)
    return to_rgba(c, alpha)


def figures(page, reference):
    colour_ref, alpha_ref = reference
    a = page[..., 3].astype(np.float64) / 255
    c = page[..., :3].astype(np.float64) * a[..., None]
    alpha_err = float(np.mean(np.abs(a - alpha_ref)) * 255)
    out = []
    for bg in (255.0, 0.0):
        mine = c + bg * (1 - a[..., None])
        ref = colour_ref + bg * (1 - alpha_ref[..., None])
        mse = float(np.mean((mine - ref) ** 2))
        out.append(99.0 if mse == 0 else 10 * math.log10(255 ** 2 / mse))
    return alpha_err, out[0], out[1]


# -- a small icon reader, the same for every writer ---------------------------------------------


def read_icon(path):
    """{size: (RGBA array, form)} of the square pages of an icon file."""
    pages = {}
    for rgba, form in read_icon_pages(path):
        if rgba.shape[0] == rgba.shape[1]:
            pages[rgba.shape[0]] = (rgba, form)
    return pages


def read_icon_in_order(path):
    return [rgba for rgba, _ in read_icon_pages(path)]


def read_icon_pages(path):
    """[(RGBA array, form)] of every page, in directory order."""
    data = open(path, "rb").read()
    _, kind, count = struct.unpack_from("<HHH", data, 0)
    pages = []
    for i in range(count):
        _, _, _, _, _, _, length, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        blob = data[offset:offset + length]
        if blob[:8] == b"\x89PNG\r\n\x1a\n":
            im = Image.open(io.BytesIO(blob)).convert("RGBA")
            rgba, form = np.asarray(im), "png"
        else:
            rgba, form = read_bitmap_page(blob)
        pages.append((rgba, form))
    return pages


def read_bitmap_page(blob):
    (hsize, w, h2, _, bits, comp, _, _, _, used, _) = struct.unpack_from("<IiiHHIIiiII", blob, 0)
    if comp != 0:
        raise ValueError("compressed icon page")
    h = abs(h2) // 2
    colours = (used or (1 << bits)) if bits <= 8 else 0
    pal = np.frombuffer(blob, np.uint8, colours * 4, hsize).reshape(-1, 4)[:, [2, 1, 0]] if colours else None
    stride = (w * bits + 31) // 32 * 4
    start = hsize + colours * 4
    rows = np.frombuffer(blob, np.uint8, stride * h, start).reshape(h, stride)
    if bits == 32:
        px = rows[:, :w * 4].reshape(h, w, 4)
        rgb, alpha = px[..., [2, 1, 0]], px[..., 3].copy()
    elif bits == 24:
        rgb, alpha = rows[:, :w * 3].reshape(h, w, 3)[..., ::-1], None
    else:
        per = 8 // bits
        idx = np.zeros((h, stride * per), np.uint8)
        for k in range(per):
            idx[:, k::per] = (rows >> (8 - bits * (k + 1))) & ((1 << bits) - 1)
        rgb, alpha = pal[idx[:, :w]], None
    mstride = (w + 31) // 32 * 4
    mask_rows = np.frombuffer(blob, np.uint8, mstride * h, start + stride * h).reshape(h, mstride)
    transparent = np.unpackbits(mask_rows, axis=1)[:, :w].astype(bool)
    if alpha is None or not alpha.any():  # no alpha, or all zero: the AND mask says it
        alpha = np.where(transparent, 0, 255).astype(np.uint8)
    rgba = np.dstack([rgb, alpha])
    if h2 > 0:
        rgba = rgba[::-1]
    return np.ascontiguousarray(rgba), "%d" % bits


# -- other readers of bmpf's icon ---------------------------------------------------------------


def same_pixels(a, b):
    if a.shape != b.shape:
        return False
    if not np.array_equal(a[..., 3], b[..., 3]):
        return False
    seen = a[..., 3] > 0
    return bool(np.array_equal(a[..., :3][seen], b[..., :3][seen]))


def read_back(bmpf, icon, work):
    """{reader: [RGBA of each page, in directory order] or the reason it has none}"""
    out = {}
    try:
        if icon.endswith(".cur"):  # Pillow reads one page of a cursor
            out["Pillow"] = [np.asarray(Image.open(icon).convert("RGBA"))]
        else:
            from PIL import IcoImagePlugin
            f = IcoImagePlugin.IcoFile(open(icon, "rb"))
            out["Pillow"] = [np.asarray(f.frame(i).convert("RGBA")) for i in range(len(f.entry))]
    except Exception as e:  # a reader's refusal is a finding, not a failure of this script
        out["Pillow"] = "failed: %s" % e
    d = os.path.join(work, "readback")
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    r = subprocess.run([magick(), icon, "PNG32:" + os.path.join(d, "im-%03d.png")], capture_output=True,
                       text=True)
    ims = sorted(n for n in os.listdir(d) if n.startswith("im-"))
    out["ImageMagick"] = ([np.asarray(Image.open(os.path.join(d, n)).convert("RGBA")) for n in ims]
                          if r.returncode == 0 else "failed: " + r.stderr.strip()[:60])
    if shutil.which("icotool"):
        x = os.path.join(d, "icotool")
        os.makedirs(x)
        r = subprocess.run(["icotool", "-x", "-o", x, icon], capture_output=True, text=True)
        names = sorted(os.listdir(x), key=lambda n: int(n.rsplit("_", 2)[1]))
        out["icotool -x"] = ([np.asarray(Image.open(os.path.join(x, n)).convert("RGBA")) for n in names]
                             if r.returncode == 0 else "failed: " + r.stderr.strip()[:60])
        r = subprocess.run(["icotool", "-l", icon], capture_output=True, text=True)
        out["icotool -l"] = r.stderr.strip() or "no warning"
    b = os.path.join(d, "bmpf")
    os.makedirs(b)
    r = subprocess.run([bmpf, "convert", icon, "--all-pages", os.path.join(b, "p.png")],
                       capture_output=True, text=True)
    pages = sorted((n for n in os.listdir(b)), key=lambda n: int(n[2:-4]))
    out["bmpf"] = ([np.asarray(Image.open(os.path.join(b, n)).convert("RGBA")) for n in pages]
                   if r.returncode == 0 else "failed: " + r.stderr.strip()[:60])
    return out


def readback_line(bmpf, icon, work):
    mine = read_icon_in_order(icon)
    parts = []
    got = read_back(bmpf, icon, work)
    for reader in ("Pillow", "ImageMagick", "icotool -x", "bmpf"):
        pages = got.get(reader)
        if pages is None:
            continue
        if isinstance(pages, str):
            parts.append("%s %s" % (reader, pages))
            continue
        # Readers may list the pages in another order (Pillow sorts them by size): a page the
        # reader gives counts as read right when a page of the file has its pixels.
        same = sum(1 for b in pages if any(same_pixels(a, b) for a in mine))
        parts.append("%s %d/%d" % (reader, same, len(pages)) + ("" if len(pages) == len(mine) else
                                                                 " (of %d pages)" % len(mine)))
    line = "  bmpf's %s read back, pages equal to the reader above: " % (
        "cursor" if icon.endswith(".cur") else "icon") + ", ".join(parts)
    if "icotool -l" in got:
        line += "; icotool -l: " + got["icotool -l"].splitlines()[0][:80]
    return line


def cursor_line(bmpf, src, work, hotspot=(5, 7), sizes=(32, 48, 64)):
    """A cursor bmpf writes from src: how the other readers read it, and the hot spots that
    icotool -l lists for its pages."""
    cur = os.path.join(work, "bmpf.cur")
    r = subprocess.run([bmpf, "convert", src, "--sizes", ",".join(map(str, sizes)), "--hotspot",
                        "%d,%d" % hotspot, cur], capture_output=True, text=True)
    if r.returncode != 0:
        return "  bmpf's cursor: failed: " + r.stderr.strip()[:80]
    line = readback_line(bmpf, cur, work)
    if shutil.which("icotool"):
        listing = subprocess.run(["icotool", "-l", cur], capture_output=True, text=True).stdout
        spots = []
        for entry in listing.splitlines():
            f = dict(w.lstrip("-").split("=", 1) for w in entry.split() if "=" in w)
            spots.append("%s,%s" % (f.get("hotspot-x", "?"), f.get("hotspot-y", "?")))
        line += "; hot spots by icotool -l: %s (asked %d,%d)" % (" ".join(spots), hotspot[0], hotspot[1])
    return line


# -- the writers -------------------------------------------------------------------------------


def magick():
    return "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else "convert"


def write_icons(bmpf, src, work):
    """{tool: path of its icon, or the reason it has none}"""
    run = lambda argv: subprocess.run(argv, capture_output=True, text=True)
    out = {}
    sizes = ",".join(str(s) for s in SIZES)
    target = os.path.join(work, "bmpf.ico")
    r = run([bmpf, "convert", src, "--sizes", sizes, target])
    out["bmpf"] = target if r.returncode == 0 else "failed: " + r.stderr.strip()[:60]
    target = os.path.join(work, "im.ico")
    r = run([magick(), src, "-define", "icon:auto-resize=" + ",".join(str(s) for s in SIZES[::-1]), target])
    out["ImageMagick"] = target if r.returncode == 0 else "failed: " + r.stderr.strip()[:60]
    if shutil.which("icotool"):
        pngs = []
        for s in SIZES:
            p = os.path.join(work, "im-%d.png" % s)
            run([magick(), src, "-resize", "%dx%d" % (s, s), "PNG32:" + p])
            pngs.append(p)
        target = os.path.join(work, "icotool.ico")
        r = run(["icotool", "-c", "-o", target] + pngs[:-1] + ["--raw=" + pngs[-1]])
        out["icotool"] = target if r.returncode == 0 else "failed: " + r.stderr.strip()[:60]
    else:
        out["icotool"] = "not installed (icoutils)"
    target = os.path.join(work, "pillow.ico")
    Image.open(src).save(target, sizes=[(s, s) for s in SIZES])
    out["Pillow"] = target
    return out


# -- a picture to look at ----------------------------------------------------------------------

SHEET_SIZES = (16, 24, 32, 48)
ZOOM = 4


def checkerboard(w, h, cell=8):
    y, x = np.mgrid[0:h, 0:w]
    v = np.where(((x // cell) + (y // cell)) % 2 == 0, 204, 153).astype(np.uint8)
    return np.dstack([v, v, v])


def sheet(rows, out):
    """rows: [(label, {size: RGBA page})]. Each page magnified ZOOM times (nearest neighbour)
    over a checkerboard, one line per writer, the label on the left."""
    from PIL import ImageDraw
    label_w, pad = 150, 6
    cell = max(SHEET_SIZES) * ZOOM
    width = label_w + len(SHEET_SIZES) * (cell + pad)
    height = len(rows) * (cell + pad) + pad
    canvas = Image.new("RGB", (width, height), "white")
    draw = ImageDraw.Draw(canvas)
    for r, (label, pages) in enumerate(rows):
        top = pad + r * (cell + pad)
        draw.text((4, top + cell // 2 - 6), label, fill="black")
        for c, s in enumerate(SHEET_SIZES):
            left = label_w + c * (cell + pad)
            page = pages.get(s)
            if page is None:
                continue
            big = np.repeat(np.repeat(page[..., :3].astype(np.float64), ZOOM, 0), ZOOM, 1)
            a = np.repeat(np.repeat(page[..., 3:4].astype(np.float64) / 255, ZOOM, 0), ZOOM, 1)
            bg = checkerboard(big.shape[1], big.shape[0]).astype(np.float64)
            tile = (big * a + bg * (1 - a) + 0.5).astype(np.uint8)
            canvas.paste(Image.fromarray(tile, "RGB"), (left, top))
    canvas.save(out)


# -- the table ---------------------------------------------------------------------------------


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--bmpf", default=os.path.join(here, "..", "build", "bin", "bmpf"))
    ap.add_argument("--keep", help="a folder to keep the sources and icons in")
    ap.add_argument("--picture", help="write a sheet of the 16 to 48 pixel pages of every writer, "
                                      "magnified on a checkerboard, to this PNG file")
    args = ap.parse_args()
    work = args.keep or tempfile.mkdtemp(prefix="icon-quality.")
    os.makedirs(work, exist_ok=True)
    print("Icon pages against a Lanczos reference (premultiplied). Per writer: the page's form "
          "(bits or png), mean alpha error (0-255, lower is better), colour PSNR in dB over white "
          "and over black (higher is better; 99: exact)")
    verdicts = []
    sheet_rows = []
    try:
        for title, make in SOURCES:
            rgba = make()
            d = os.path.join(work, title.split(",")[0].replace(" ", "-"))
            os.makedirs(d, exist_ok=True)
            src = os.path.join(d, "source.png")
            Image.fromarray(rgba, "RGBA").save(src)
            icons = write_icons(args.bmpf, src, d)
            pages = {}
            for tool in TOOLS:
                path = icons[tool]
                if os.path.exists(path):
                    try:
                        pages[tool] = read_icon(path)
                    except (ValueError, struct.error) as e:
                        icons[tool] = "unreadable: %s" % e
            print("")
            print("%s (512 x 512)" % title)
            for tool in TOOLS:
                if tool not in pages:
                    print("  %s: %s" % (tool, icons[tool]))
            head = "  size " + "".join("| %-23s" % t for t in TOOLS)
            print(head)
            print("       " + "| form a_err  white  black " * len(TOOLS))
            short = title.split(",")[0]
            sheet_rows.append(("%s\nLanczos" % short, {s: reference_rgba(rgba, s) for s in SHEET_SIZES}))
            for tool in TOOLS:
                if tool in pages:
                    sheet_rows.append(("%s\n%s" % (short, tool), {s: p[0] for s, p in pages[tool].items()}))
            good = []
            for s in SIZES:
                ref = lanczos_reference(rgba, s)
                cells, got = [], {}
                for tool in TOOLS:
                    page = pages.get(tool, {}).get(s)
                    if page is None:
                        cells.append("| %-23s" % "-")
                        continue
                    f = figures(page[0], ref)
                    got[tool] = f
                    cells.append("| %-4s %5.2f %6.2f %6.2f " % (page[1], f[0], f[1], f[2]))
                print("  %4d " % s + "".join(cells))
                b, m = got.get("bmpf"), got.get("ImageMagick")
                if b and m and b[0] <= m[0] + 1e-9 and b[1] >= m[1] - 1e-9 and b[2] >= m[2] - 1e-9:
                    good.append(s)
            if "bmpf" in pages:
                print(readback_line(args.bmpf, icons["bmpf"], d))
            print(cursor_line(args.bmpf, src, d))
            verdicts.append((title, good))
        if args.picture:
            sheet(sheet_rows, args.picture)
        print("")
        for title, good in verdicts:
            missing = [s for s in SIZES if s not in good]
            print("%s: bmpf at least as good as ImageMagick at %d of %d sizes%s" % (
                title, len(good), len(SIZES),
                "" if not missing else " (not at %s)" % ",".join(str(s) for s in missing)))
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
