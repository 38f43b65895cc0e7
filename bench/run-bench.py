#!/usr/bin/env python3
"""Runs bmpf-bench and the peer harnesses side by side and prints one table (scripts/bench).

    run-bench.py --bin BUILD/bin --peers PEERDIR --images DIR --size N [--small-images DIR
                 --small-size M] [--runs 5] [--png-images DIR --png-size K [--png-dirs DIR...]]

Every decode row is whole-process: the wall time of the process from fork to reaping (median of
the counted runs, after one warm-up run), its peak resident memory (ru_maxrss from wait4, taken
by the small launcher bench/peers/measure.c),
and MB/s of decoded pixel bytes (the file's rows at its own depth: bytes per line × height). The
commands of one kind run in turn, A B C A B C, so drift of the machine hits them alike.

The PNG rows are whole-process conversions by bmpf, ImageMagick's convert and Pillow: a bitmap
to PNG (with the PNG's size against ImageMagick's), and a PNG (the one ImageMagick wrote from the
same bitmap) back to a 24-bit bitmap. They run in each folder of --png-dirs (a disk folder and a
tmpfs, say), reading and writing there.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

KINDS = [
    # name, file, depth, RLE
    ("1-bit", "bpp1.bmp", 1, False),
    ("4-bit", "bpp4.bmp", 4, False),
    ("8-bit", "bpp8.bmp", 8, False),
    ("RLE4", "rle4.bmp", 4, True),
    ("RLE8", "rle8.bmp", 8, True),
    ("16-bit 5-5-5", "bf555.bmp", 16, False),
    ("16-bit 5-6-5", "bf565.bmp", 16, False),
    ("24-bit", "bpp24.bmp", 24, False),
    ("32-bit", "bpp32.bmp", 32, False),
    # Bit fields beyond 5-5-5 and 5-6-5: the masks the plain 32-bit path takes, masks that only
    # the filter's opt-in additions read (n/a where bmpf-bench does not ask for them), narrow
    # 16-bit fields and alpha masks in a 108-byte header.
    ("32-bit bf 8-8-8", "bf32-888.bmp", 32, False),
    ("32-bit bf 10-10-10", "bf32-101010.bmp", 32, False),
    ("32-bit bf B-G-R", "bf32-bgr.bmp", 32, False),
    ("16-bit bf 2-3-1", "bf16-231.bmp", 16, False),
    ("32-bit V4 8-8-8-8", "v4-8888.bmp", 32, False),
    ("16-bit V4 4-4-4-4", "v4-4444.bmp", 16, False),
]

# Kinds whose bmpfilter decode time is set against the 8-8-8 bit-field path's.
MASK_KINDS = ("32-bit bf 10-10-10", "32-bit bf B-G-R", "16-bit bf 2-3-1", "32-bit V4 8-8-8-8",
              "16-bit V4 4-4-4-4")

EXTERNAL = ("FreeImage", "SDL2_image", "stb_image", "Pillow")


def stride(width, bits):
    return (width * bits + 31) // 32 * 4


def run_measured(launcher, argv):
    """Runs argv once under the launcher (bench/peers/measure.c); answers (wall seconds, peak
    resident memory in MB, exit code)."""
    res = subprocess.run([launcher] + argv, capture_output=True, timeout=600)
    f = parse_fields(res.stdout.decode())
    if res.returncode != 0 or "wall_s" not in f:
        return 0.0, 0.0, res.returncode or 1
    return float(f["wall_s"]), int(f["maxrss_kb"]) / 1024.0, int(f["code"])


def fmt_time(s):
    return "%.4f" % s if s < 10 else "%.2f" % s


def ratio(a, b):
    return "%.2f" % (a / b) if a and b else "-"


def decode_commands(args, path):
    b = args.bin
    p = args.peers
    return [
        ("read-loop", [os.path.join(p, "peer-loops"), "decode", path]),
        ("bmpfilter", [os.path.join(b, "bmpf-bench"), "decode", path]),
        ("bmpfilter --store", [os.path.join(b, "bmpf-bench"), "decode", path, "1", "--store"]),
        ("FreeImage", [os.path.join(p, "peer-freeimage"), "decode", path]),
        ("SDL2_image", [os.path.join(p, "peer-sdl2image"), "decode", path]),
        ("stb_image", [os.path.join(p, "peer-stb"), "decode", path]),
        ("Pillow", [args.python, os.path.join(args.peer_src, "pillow.py"), "decode", path]),
    ]


def measure(args, commands, runs):
    """Runs the commands in turn, one warm-up round then `runs` counted rounds."""
    results = {name: {"wall": [], "rss": [], "code": 0} for name, _ in commands}
    for round_ in range(runs + 1):
        for name, argv in commands:
            if results[name]["code"] != 0:
                continue
            wall, rss, code = run_measured(args.launcher, argv)
            if code != 0:
                results[name]["code"] = code
                continue
            if round_ > 0:
                results[name]["wall"].append(wall)
                results[name]["rss"].append(rss)
    return results


def pixel_sums(commands):
    env = dict(os.environ, BENCH_SUM="1")
    sums = {}
    for name, argv in commands:
        if name == "read-loop":
            continue
        try:
            out = subprocess.run(argv, capture_output=True, env=env, timeout=120).stdout.decode()
        except subprocess.TimeoutExpired:
            continue
        for word in out.split():
            if word.startswith("sum="):
                sums[name] = int(word[4:])
            elif word.startswith("sum_scaled16="):
                sums[name + " scaled16"] = int(word[len("sum_scaled16="):])
    return sums


def header_line(cols, widths):
    return "  ".join(c.ljust(w) if i == 0 else c.rjust(w) for i, (c, w) in enumerate(zip(cols, widths)))


def decode_table(args, images, size, runs, out):
    cols = ["kind / reader", "wall_s", "MB/s", "peak_MB", "vs_fastest_peer", "vs_read_loop", "sum"]
    widths = [38, 8, 8, 8, 15, 12, 22]
    print("Decode, %d x %d, whole process, median of %d (MB/s of decoded pixel bytes at the "
          "file's depth; vs_*: wall time ratio, below 1 is faster;" % (size, size, runs), file=out)
    print("sum: R+G+B over every pixel against the fastest peer's; =X: equal to peer X's instead;", file=out)
    print("(v*255/max): equal once 5/6-bit fields are widened as that peer widens them, not by bit replication)", file=out)
    print(header_line(cols, widths), file=out)
    summary = {}
    for kind, name, bits, rle in KINDS:
        path = os.path.join(images, name)
        commands = decode_commands(args, path)
        results = measure(args, commands, runs)
        sums = pixel_sums(commands) if args.sums else {}
        pixel_bytes = stride(size, bits) * size
        medians = {n: statistics.median(r["wall"]) for n, r in results.items() if r["wall"]}
        peers = [medians[n] for n in EXTERNAL if n in medians]
        fastest = min(peers) if peers else None
        fastest_name = min((n for n in EXTERNAL if n in medians), key=lambda n: medians[n], default=None)
        loop = medians.get("read-loop")
        ref_sum = sums.get(fastest_name)
        for n, argv in commands:
            r = results[n]
            label = "%s %s" % (kind, n)
            if not r["wall"]:
                print(header_line([label, "n/a", "-", "-", "-", "-", "(exit %d)" % r["code"]], widths), file=out)
                continue
            m = medians[n]
            s = "-"
            if n in sums and ref_sum is not None:
                s = "agrees" if sums[n] == ref_sum else "differs"
                if sums[n] != ref_sum:
                    same = [p for p in EXTERNAL if p != n and sums.get(p) == sums[n]]
                    if sums.get(n + " scaled16") == ref_sum:
                        s = "agrees (v*255/max)"
                    elif same:
                        s = "=" + ",".join(same)
            if n == fastest_name:
                s = "reference"
            print(header_line([label, fmt_time(m), "%.0f" % (pixel_bytes / m / 1e6),
                               "%.1f" % statistics.median(r["rss"]), ratio(m, fastest),
                               ratio(m, loop), s], widths), file=out)
        summary[kind] = (medians, fastest_name, sums)
        out.flush()
    base = summary.get("32-bit bf 8-8-8", ({},))[0].get("bmpfilter")
    if base:
        parts = []
        for kind in MASK_KINDS:
            m = summary.get(kind, ({},))[0].get("bmpfilter")
            parts.append("%s %s" % (kind, ratio(m, base) if m else "n/a"))
        print("  bmpfilter decode time against the 32-bit 8-8-8 bit-field path: " + ", ".join(parts),
              file=out)
    return summary


def memory_rows(args, images, size, runs, out):
    print("", file=out)
    print("Streaming decode peak memory, %d x %d (whole process, median of %d)" % (size, size, runs), file=out)
    for kind, name, bits, rle in KINDS:
        path = os.path.join(images, name)
        commands = decode_commands(args, path)[:2]
        results = measure(args, commands, runs)
        r = results["bmpfilter"]
        loop = results["read-loop"]
        if r["wall"]:
            print("  %-14s bmpfilter %6.1f MB   read-loop %5.1f MB   wall %s s" % (
                kind, statistics.median(r["rss"]), statistics.median(loop["rss"]) if loop["rss"] else 0,
                fmt_time(statistics.median(r["wall"]))), file=out)
    out.flush()


def parse_fields(text):
    fields = {}
    for word in text.split():
        if "=" in word:
            k, v = word.split("=", 1)
            fields[k] = v
    return fields


def encode_table(args, images, size, runs, out):
    print("", file=out)
    print("Encode, %d x %d, the save alone inside the process (image loaded untimed), median of %d"
          % (size, size, runs), file=out)
    cols = ["source / mode / writer", "save_s", "MB/s", "ns/pixel", "out_MB", "vs_FreeImage", "vs_write_loop"]
    widths = [36, 8, 8, 9, 8, 12, 13]
    print(header_line(cols, widths), file=out)
    b, p = args.bin, args.peers
    # RLE sources are the RLE files' own pixels (runs of every length); plain sources the
    # uncompressed files. FreeImage writes no RLE4: asked for it, it writes plain 4-bit.
    cases = [("8-bit runs", "rle8.bmp", 8, "rle"), ("4-bit runs", "rle4.bmp", 4, "rle"),
             ("8-bit noise", "bpp8.bmp", 8, "rle"),
             ("8-bit", "bpp8.bmp", 8, "plain"), ("24-bit", "bpp24.bmp", 24, "plain"),
             ("32-bit", "bpp32.bmp", 32, "plain")]
    per_pixel = {}
    for label, name, bits, mode in cases:
        path = os.path.join(images, name)
        writers = [("bmpfilter", [os.path.join(b, "bmpf-bench"), "encode", path, mode, str(runs)]),
                   ("FreeImage", [os.path.join(p, "peer-freeimage"), "encode", path, mode, str(runs)])]
        if mode == "plain":
            writers.append(("Pillow", [args.python, os.path.join(args.peer_src, "pillow.py"), "encode",
                                       path, mode, str(runs)]))
            writers.append(("write-loop", [os.path.join(p, "peer-loops"), "encode", path, mode, str(runs)]))
        times = {}
        sizes = {}
        for w, argv in writers:
            res = subprocess.run(argv, capture_output=True, timeout=600)
            f = parse_fields(res.stdout.decode())
            if res.returncode == 0 and "median_s" in f:
                times[w] = float(f["median_s"])
                sizes[w] = int(f.get("out_bytes", "0"))
        pixel_bytes = stride(size, bits) * size
        for w, _ in writers:
            row = "%s %s %s" % (label, "RLE%d" % bits if mode == "rle" else mode, w)
            if w not in times:
                print(header_line([row, "n/a", "-", "-", "-", "-", "-"], widths), file=out)
                continue
            t = times[w]
            ns = t / (size * size) * 1e9
            if w == "bmpfilter" and mode == "rle" and "runs" in label:
                per_pixel[bits] = ns
            print(header_line([row, fmt_time(t), "%.0f" % (pixel_bytes / t / 1e6), "%.2f" % ns,
                               "%.1f" % (sizes[w] / 1e6), ratio(t, times.get("FreeImage")),
                               ratio(t, times.get("write-loop"))], widths), file=out)
        out.flush()
    if 4 in per_pixel and 8 in per_pixel:
        print("  RLE4 / RLE8 encode time per pixel: %.2f" % (per_pixel[4] / per_pixel[8]), file=out)


def info_rows(args, images, out):
    print("", file=out)
    print("Info query (fltInfo on a file the caller keeps open, 2000 calls)", file=out)
    files = [os.path.join(images, n) for n in ("bpp8.bmp", "rle8.bmp", "bpp32.bmp")]
    corpus = args.corpus
    if corpus and os.path.isdir(corpus):
        # Icons of 1, 2, 3, 4, 5 and 9 pages, to show the cost growing with the directory.
        for rel in ("icons/generated/icotool-1bit.ico", "icons/generated/icotool-2page-hotspots.cur",
                    "icons/pillow/python.ico", "icons/generated/icotool-multi-png256.ico",
                    "icons/generated/imagemagick-autoresize.ico",
                    "icons/image-rs/images/multiple_entries_with_different_bit_depth.ico"):
            if os.path.exists(os.path.join(corpus, rel)):
                files.append(os.path.join(corpus, rel))
        for extra in args.icons:
            files.append(extra)
    for path in files:
        res = subprocess.run([os.path.join(args.bin, "bmpf-bench"), "info", path, "2000"],
                             capture_output=True, timeout=120)
        f = parse_fields(res.stdout.decode())
        if res.returncode == 0:
            print("  %-40s pages %-3s median %8s us  best %8s us  reads/call %s  seeks/call %s" % (
                os.path.basename(path), f.get("pages", "-"), f.get("median_us"), f.get("best_us"),
                f.get("reads_per_call"), f.get("seeks_per_call")), file=out)
        else:
            print("  %-40s failed: %s" % (os.path.basename(path), res.stderr.decode().strip()), file=out)


def magick():
    """ImageMagick's own convert: the Debian binary, not a wrapper found earlier on the path."""
    return "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else "convert"


def png_table(args, out):
    print("", file=out)
    print("PNG, %d x %d, whole process (bmpf convert, ImageMagick convert, Pillow open+save), "
          "median of %d; vs_*: wall time ratio, below 1 is faster; size_vs_IM: output size "
          "against ImageMagick's" % (args.png_size, args.png_size, args.runs), file=out)
    cols = ["folder / conversion / program", "wall_s", "peak_MB", "out_MB", "size_vs_IM",
            "vs_ImageMagick", "vs_Pillow"]
    widths = [44, 8, 8, 8, 10, 14, 10]
    print(header_line(cols, widths), file=out)
    kinds = [("24-bit", "bpp24.bmp"), ("8-bit", "bpp8.bmp"), ("RLE8", "rle8.bmp"),
             ("1-bit", "bpp1.bmp"), ("16-bit 5-6-5", "bf565.bmp"), ("32-bit", "bpp32.bmp")]
    for folder in args.png_dirs or [args.png_images]:
        label = "tmpfs" if folder.startswith("/dev/shm") else "disk"
        names = [n for _, n in kinds]
        for n in names:
            src = os.path.join(args.png_images, n)
            if os.path.abspath(os.path.dirname(src)) != os.path.abspath(folder):
                subprocess.run(["cp", src, os.path.join(folder, n)], check=True)
        # The PNG input: ImageMagick's own PNG of the 24-bit bitmap, written untimed.
        png_in = os.path.join(folder, "in-bpp24.png")
        subprocess.run([magick(), os.path.join(folder, "bpp24.bmp"), png_in], check=True)
        rows = [("%s BMP->PNG" % k, os.path.join(folder, n), "png") for k, n in kinds]
        rows.append(("24-bit PNG->BMP", png_in, "bmp"))
        for title, src, ext in rows:
            stem = os.path.splitext(os.path.basename(src))[0]
            outs = {name: os.path.join(folder, "out-%s-%s.%s" % (stem, name, ext))
                    for name in ("bmpf", "ImageMagick", "Pillow")}
            target = ["--format", "bmp", "--bits", "24"] if ext == "bmp" else []
            commands = [
                ("bmpf", [os.path.join(args.bin, "bmpf"), "convert", src, outs["bmpf"]] + target),
                ("ImageMagick", [magick(), src] + (["-type", "TrueColor"] if ext == "bmp" else []) +
                 [outs["ImageMagick"]]),
                ("Pillow", [args.python, os.path.join(args.peer_src, "pillow.py"), "convert", src,
                            outs["Pillow"]]),
            ]
            results = measure(args, commands, args.runs)
            medians = {n: statistics.median(r["wall"]) for n, r in results.items() if r["wall"]}
            sizes = {n: os.path.getsize(p) for n, p in outs.items() if os.path.exists(p)}
            for n, _ in commands:
                row = "%s %s %s" % (label, title, n)
                if n not in medians:
                    print(header_line([row, "n/a", "-", "-", "-", "-", "(exit %d)" % results[n]["code"]],
                                      widths), file=out)
                    continue
                m = medians[n]
                print(header_line([row, fmt_time(m), "%.1f" % statistics.median(results[n]["rss"]),
                                   "%.2f" % (sizes.get(n, 0) / 1e6),
                                   ratio(sizes.get(n), sizes.get("ImageMagick")),
                                   ratio(m, medians.get("ImageMagick")), ratio(m, medians.get("Pillow"))],
                                  widths), file=out)
            for p in outs.values():
                if os.path.exists(p):
                    os.unlink(p)
            out.flush()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--peers", required=True)
    ap.add_argument("--peer-src", required=True)
    ap.add_argument("--images", required=True)
    ap.add_argument("--size", type=int, required=True)
    ap.add_argument("--small-images")
    ap.add_argument("--small-size", type=int)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--python", default="/usr/bin/python3")
    ap.add_argument("--launcher", required=True)
    ap.add_argument("--corpus")
    ap.add_argument("--icons", nargs="*", default=[])
    ap.add_argument("--no-sums", dest="sums", action="store_false")
    ap.add_argument("--png-images", help="bitmaps for the PNG rows (bmpf-benchgen output)")
    ap.add_argument("--png-size", type=int)
    ap.add_argument("--png-dirs", nargs="*", default=[],
                    help="folders to run the PNG rows in (default: --png-images)")
    ap.add_argument("--only-png", action="store_true", help="the PNG rows alone")
    args = ap.parse_args()
    out = sys.stdout
    if args.only_png:
        png_table(args, out)
        return 0
    decode_table(args, args.images, args.size, args.runs, out)
    memory_rows(args, args.images, args.size, args.runs, out)
    if args.small_images:
        memory_rows(args, args.small_images, args.small_size, args.runs, out)
    encode_table(args, args.images, args.size, args.runs, out)
    info_rows(args, args.images, out)
    if args.png_images:
        png_table(args, out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
