#!/usr/bin/env python3
"""bmpf at every scale, beside ImageMagick and Pillow (scripts/bench --scale).

    scale-bench.py --bin BUILD/bin --launcher MEASURE --work DIR [--tmpfs DIR] [--cores N]
                   [--quick] [--runs R] [--only SECTION ...]

Sections (all by default; --only picks some):
  batch     folders of 1,000 small files (64 x 64): PNG -> ICO, PNG -> BMP, BMP -> PNG and
            ICO -> PNG with `bmpf convert FILES --out-dir D --to FMT`, against mogrify and a
            Pillow process pool, at 1 process and at every pinned core, on the disk and on a
            tmpfs (--quick: the tmpfs only); bmpf also with its default --jobs
  perfile   the cost per file of a PNG -> ICO batch at --jobs 1 on the tmpfs, at 250, 1,000,
            4,000 and 20,000 files in one folder (--quick: up to 4,000), and one file
            converted into an empty folder against one into a folder of 20,000 files
  palette   4096 x 4096 palette bitmaps (8-bit, RLE8, 4-bit, 1-bit) to PNG: size and time
            (--quick: 2048 x 2048)
  tobmp     4096 x 4096 PNGs (true colour, palette) to BMP: time, memory, output size, with
            the palette PNG also to an 8-bit BMP (--quick: 2048 x 2048)
  memory    peak resident memory of `bmpf convert --max-pixels 0` BMP -> PNG and BMP -> BMP
            (8-bit sources also to RLE8) at 4096 x 4096 (8 and 24 bits), 16384 x 16384 (1, 4, 8,
            24, 32 bits and an RLE8 source) and 65536 x 4096 (8 and 24 bits), the 24-bit ones
            above 4096 x 4096 also as an RGB PNG to BMP (--quick: 4096 x 4096, and 16384 x 16384
            at 8 bits)
  info      `bmpf info`, `bmpf pages` and `bmpf convert --all-pages` (a PNG file a page) of icons
            of 1,000 and 65,535 pages, beside identify
  pngcpu    24-bit bitmaps to PNG on one core (photo-like, screenshot-like, generated; 2048 x
            2048, --quick 1024 x 1024): time, CPU and size; then a batch of 200 photos of
            1024 x 1024 (--quick 24) to PNG on every pinned core
  syscalls  `strace -f -c` of bmpf's 1,000-file PNG -> ICO batch at its default --jobs on the
            tmpfs: the calls that show where a small file's time goes, and the threads started
  pysave    the Python module's bmpf.save at 32 and 24 bits against Pillow's save, in process,
            4096 x 4096 (--quick 2048 x 2048), on the tmpfs

Every row but pysave's is whole processes, timed from the first start to the last exit. The
commands of a row run in turn, A B C A B C, and the figure is the median of the rounds (the
palette and PNG -> BMP rows run one warm-up round first, but in --quick). This process pins
itself to --cores cores (the last ones the machine gives it), and its children inherit that;
the rows "at 1 process" run on one of them. Generated inputs go under --work and --tmpfs, and
are removed with them by the caller.
"""
import argparse
import io
import os
import shutil
import statistics
import struct
import subprocess
import sys
import time

import numpy as np
from PIL import Image

PILLOW_POOL = r"""
import os, sys
from multiprocessing import Pool
from PIL import Image

def one(job):
    src, dst, fmt = job
    im = Image.open(src)
    if fmt == "ico":
        im.save(dst, sizes=[im.size])
    elif fmt == "bmp" and im.mode not in ("1", "L", "P", "RGB", "RGBA"):
        im.convert("RGBA").save(dst)
    else:
        im.save(dst)

def main():
    procs, out, fmt = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    names = [l.rstrip("\n") for l in sys.stdin if l.strip()]
    jobs = [(n, os.path.join(out, os.path.splitext(os.path.basename(n))[0] + "." + fmt), fmt)
            for n in names]
    if procs == 1:
        for j in jobs:
            one(j)
    else:
        with Pool(procs) as pool:
            pool.map(one, jobs, chunksize=max(1, len(jobs) // (procs * 8)))

main()
"""

PILLOW_CONVERT = r"""
import sys
from PIL import Image
im = Image.open(sys.argv[1])
if len(sys.argv) > 3 and sys.argv[3] == "P" and im.mode != "P":
    im = im.quantize(256)
im.save(sys.argv[2])
"""


PYSAVE = r"""
import os, statistics, sys, time
import numpy as np
from PIL import Image
import bmpf

d, size, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
y, x = np.mgrid[0:size, 0:size]
rng = np.random.default_rng(5)
rgb = np.stack([(x * 255 // size), (y * 255 // size), ((x + y) * 127 // size)], axis=2)
rgb = np.clip(rgb + rng.integers(-8, 9, rgb.shape), 0, 255).astype(np.uint8)
alpha = np.clip((x + y) * 255 // (2 * size) + 40, 0, 255).astype(np.uint8)
rgba = np.ascontiguousarray(np.dstack([rgb, alpha]))

def timed(fn):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return statistics.median(times)

for bits, px in ((32, rgba), (24, rgb)):
    mode = "RGBA" if bits == 32 else "RGB"
    ours = os.path.join(d, "bmpf-%d.bmp" % bits)
    theirs = os.path.join(d, "pillow-%d.bmp" % bits)
    t_ours = timed(lambda: bmpf.save(ours, px, format="bmp", bits=bits))
    image = Image.fromarray(px, mode)
    t_theirs = timed(lambda: image.save(theirs, "BMP"))
    print("  %d bits: bmpf.save %.4f s (%.1f MB), Pillow save %.4f s (%.1f MB), ratio %.2f" % (
        bits, t_ours, os.path.getsize(ours) / 1e6, t_theirs, os.path.getsize(theirs) / 1e6,
        t_ours / t_theirs))
"""


def magick(tool):
    path = "/usr/bin/" + tool
    return path if os.path.exists(path) else tool


def median(values):
    return statistics.median(values) if values else None


def fmt_s(s):
    if s is None:
        return "n/a"
    return "%.4f" % s if s < 10 else "%.2f" % s


def ratio(a, b):
    return "%.2f" % (a / b) if a and b else "-"


def row(cols, widths):
    return "  ".join(str(c).ljust(w) if i == 0 else str(c).rjust(w)
                     for i, (c, w) in enumerate(zip(cols, widths)))


def fields(text):
    out = {}
    for word in text.split():
        if "=" in word:
            k, v = word.split("=", 1)
            out[k] = v
    return out


class Bench:
    def __init__(self, args):
        self.args = args
        self.bmpf = os.path.join(os.path.abspath(args.bin), "bmpf")
        self.py = args.python
        self.cores = args.cores_list
        self.one_core = [self.cores[0]]
        self.scripts = os.path.join(args.work, "scripts")
        os.makedirs(self.scripts, exist_ok=True)
        self.pool_py = os.path.join(self.scripts, "pillow-pool.py")
        self.convert_py = os.path.join(self.scripts, "pillow-convert.py")
        with open(self.pool_py, "w") as f:
            f.write(PILLOW_POOL)
        with open(self.convert_py, "w") as f:
            f.write(PILLOW_CONVERT)

    # -- running -----------------------------------------------------------------------------

    def measured(self, argv, cores, cwd=None, timeout=600):
        """One whole process under the launcher: (wall, cpu, peak MB, exit code)."""
        try:
            res = subprocess.run([os.path.abspath(self.args.launcher)] + argv, capture_output=True, cwd=cwd,
                                 timeout=timeout, preexec_fn=lambda: os.sched_setaffinity(0, cores))
        except subprocess.TimeoutExpired:
            return None, None, None, "timeout"
        f = fields(res.stdout.decode())
        if res.returncode != 0 or "wall_s" not in f:
            return None, None, None, res.returncode or 1
        code = int(f["code"])
        if code != 0:
            return None, None, None, code
        return float(f["wall_s"]), float(f.get("cpu_s", "0")), int(f["maxrss_kb"]) / 1024.0, 0

    def group(self, argvs, cores, cwd=None, stdin=None, timeout=900):
        """Several processes started together: wall seconds until the last one ends, or None."""
        start = time.perf_counter()
        procs = []
        for argv in argvs:
            procs.append(subprocess.Popen(argv, cwd=cwd, stdin=subprocess.PIPE if stdin else None,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                          preexec_fn=lambda: os.sched_setaffinity(0, cores)))
        ok = True
        for i, p in enumerate(procs):
            try:
                _, err = p.communicate(stdin[i].encode() if stdin else None, timeout=timeout)
            except subprocess.TimeoutExpired:
                p.kill()
                p.communicate()
                ok = False
                continue
            if p.returncode != 0:
                ok = False
                sys.stderr.write("scale-bench: %s exited %d: %s\n" % (
                    os.path.basename(argvs[i][0]), p.returncode, err.decode()[:300]))
        return time.perf_counter() - start if ok else None

    # -- batches -----------------------------------------------------------------------------

    def batch_commands(self, cwd, names, out, fmt, procs, cores):
        """(label, thunk) for each program converting `names` (in cwd) into `out`: bmpf with
        --jobs procs, procs mogrify processes of a share of the names each, and a pool of procs
        Pillow processes (a plain loop for 1)."""
        chunks = [names[i::procs] for i in range(procs)]
        return [
            ("bmpf", lambda: self.group([[self.bmpf, "convert"] + names +
                                         ["--out-dir", out, "--to", fmt, "--jobs", str(procs)]],
                                        cores, cwd=cwd)),
            ("mogrify", lambda: self.group([[magick("mogrify"), "-path", out, "-format", fmt] + c
                                            for c in chunks if c], cores, cwd=cwd)),
            ("Pillow", lambda: self.group([[self.py, self.pool_py, str(procs), out, fmt]], cores,
                                          cwd=cwd, stdin=["\n".join(names)])),
        ]

    def rounds(self, commands, runs, before=None):
        times = {label: [] for label, _ in commands}
        failed = set()
        for _ in range(runs):
            for label, thunk in commands:
                if label in failed:
                    continue
                if before:
                    before()
                t = thunk()
                if t is None:
                    failed.add(label)
                    times[label] = []
                else:
                    times[label].append(t)
        return {label: median(v) for label, v in times.items()}

    def batch(self, out):
        a = self.args
        n = 1000
        folders = [("disk", a.work)] + ([("tmpfs", a.tmpfs)] if a.tmpfs else [])
        if a.quick and a.tmpfs:
            folders = folders[1:]
        print("", file=out)
        print("Batches of %d files of 64 x 64, whole processes, median of %d; 1 process pinned to "
              "core %d, 'all' to cores %s (%d)" % (n, a.runs, self.one_core[0],
                                                   cores_text(self.cores), len(self.cores)), file=out)
        print("  ms/file: wall time per file; vs_*: against that peer at the same number of "
              "processes, below 1 is faster", file=out)
        widths = [44, 8, 8, 10, 10]
        print(row(["folder / conversion / processes / program", "wall_s", "ms/file", "vs_mogrify",
                   "vs_Pillow"], widths), file=out)
        ahead, behind = 0, []
        for label, base in folders:
            src = os.path.join(base, "batch-in")
            make_batch_inputs(src, n)
            conversions = [("PNG->ICO", "png", "ico"), ("PNG->BMP", "png", "bmp"),
                           ("BMP->PNG", "bmp", "png"), ("ICO->PNG", "ico", "png")]
            for title, inext, fmt in conversions:
                names = ["f%05d.%s" % (i, inext) for i in range(n)]
                dst = os.path.join(base, "batch-out")
                # A fresh output folder for every run, and on the disk nothing left to write back
                # from the run before.
                if label == "tmpfs":
                    clear = lambda: reset_dir(dst)
                else:
                    clear = lambda: (reset_dir(dst), os.sync())
                for procs, cores, plabel in ((1, self.one_core, "1"), (len(self.cores), self.cores, "all")):
                    commands = self.batch_commands(src, names, dst, fmt, procs, cores)
                    if procs > 1:
                        commands.append(("bmpf default --jobs", lambda: self.group(
                            [[self.bmpf, "convert"] + names + ["--out-dir", dst, "--to", fmt]],
                            cores, cwd=src)))
                    med = self.rounds(commands, a.runs, before=clear)
                    for prog, _ in commands:
                        m = med[prog]
                        print(row(["%s %s %s %s" % (label, title, plabel, prog), fmt_s(m),
                                   "%.3f" % (m / n * 1e3) if m else "-",
                                   ratio(m, med.get("mogrify")) if prog.startswith("bmpf") else "-",
                                   ratio(m, med.get("Pillow")) if prog.startswith("bmpf") else "-"],
                                  widths), file=out)
                    b, peers = med.get("bmpf"), [med.get("mogrify"), med.get("Pillow")]
                    if b and all(peers):
                        ahead += b < min(peers)
                        behind += [] if b < min(peers) else ["%s %s %s" % (label, title, plabel)]
                    out.flush()
            shutil.rmtree(os.path.join(base, "batch-out"), ignore_errors=True)
            shutil.rmtree(src, ignore_errors=True)
        print("  bmpf (--jobs as the peers' processes) ahead of both peers in %d of %d rows%s" % (
            ahead, ahead + len(behind), "" if not behind else "; behind in: " + ", ".join(behind)),
            file=out)

    def perfile(self, out):
        a = self.args
        base = a.tmpfs or a.work
        label = "tmpfs" if a.tmpfs else "disk"
        counts = [250, 1000, 4000] + ([] if a.quick else [20000])
        src = os.path.join(base, "perfile-in")
        make_batch_inputs(src, max(counts), kinds=("png",))
        dst = os.path.join(base, "perfile-out")
        print("", file=out)
        print("Cost per file of a PNG -> ICO batch into an empty folder, 1 process (--jobs 1) "
              "pinned to core %d, %s, median of %d (1 run at %s)" % (
                  self.one_core[0], label, a.runs, "4,000" if a.quick else "20,000"),
              file=out)
        widths = [34, 8, 8, 9]
        print(row(["files / program", "wall_s", "ms/file", "vs_250"], widths), file=out)
        first, last = {}, {}
        for n in counts:
            names = ["f%05d.png" % i for i in range(n)]
            commands = self.batch_commands(src, names, dst, "ico", 1, self.one_core)[:2]
            runs = 1 if n >= 20000 or (a.quick and n >= 4000) else a.runs
            med = self.rounds(commands, runs, before=lambda: reset_dir(dst))
            for prog, _ in commands:
                m = med[prog]
                per = m / n * 1e3 if m else None
                first.setdefault(prog, per)
                last[prog] = (n, per)
                print(row(["%d files %s" % (n, prog), fmt_s(m), "%.3f" % per if per else "-",
                           ratio(per, first.get(prog))], widths), file=out)
            out.flush()
        for prog in ("bmpf", "mogrify"):
            n, per = last.get(prog, (0, None))
            print("  %s: the cost per file at %d files is %s times that at 250 (flat: within 1.20)"
                  % (prog, n, ratio(per, first.get(prog))), file=out)
        # One file into an empty folder and into a folder that holds 20,000 files already.
        full = os.path.join(base, "perfile-full")
        reset_dir(full)
        for i in range(20000):
            open(os.path.join(full, "g%05d.ico" % i), "wb").close()
        empty = os.path.join(base, "perfile-empty")
        reset_dir(empty)
        reps = 9 if a.quick else 21
        print("  one PNG -> ICO, median of %d runs:" % reps, file=out)
        for prog in ("bmpf", "mogrify"):
            got = {}
            for where, folder in (("empty folder", empty), ("folder of 20,000 files", full)):
                if prog == "bmpf":
                    argv = [self.bmpf, "convert", "f00000.png", "--out-dir", folder, "--to", "ico",
                            "--jobs", "1"]
                else:
                    argv = [magick("mogrify"), "-path", folder, "-format", "ico", "f00000.png"]
                times = []
                for _ in range(reps):
                    t = self.group([argv], self.one_core, cwd=src)
                    if t is not None:
                        times.append(t)
                got[where] = median(times)
            print("    %-8s empty folder %s s   folder of 20,000 files %s s   ratio %s" % (
                prog, fmt_s(got["empty folder"]), fmt_s(got["folder of 20,000 files"]),
                ratio(got["folder of 20,000 files"], got["empty folder"])), file=out)
        for d in (src, dst, full, empty):
            shutil.rmtree(d, ignore_errors=True)

    # -- single large conversions ------------------------------------------------------------

    def convert_rows(self, out, title, rows, runs, widths_first=40, cores=None):
        """rows: (label, [(program, argv, output path)]). Prints wall, CPU, peak, size."""
        cores = cores or self.cores
        widths = [widths_first, 8, 8, 8, 8, 9, 9, 10]
        print(row([title, "wall_s", "cpu_s", "peak_MB", "out_MB", "size_vs_IM", "size_vs_Pil",
                   "wall_vs_IM"], widths), file=out)
        for label, commands in rows:
            results = {p: [] for p, _, _ in commands}
            failed = {}
            for _ in range(runs + (0 if self.args.quick else 1)):  # a warm-up round, but quick
                for prog, argv, target in commands:
                    if prog in failed:
                        continue
                    wall, cpu, peak, code = self.measured(argv, cores)
                    if code != 0:
                        failed[prog] = code
                        continue
                    results[prog].append((wall, cpu, peak))
            meds, sizes = {}, {}
            for prog, _, target in commands:
                got = results[prog] if self.args.quick else results[prog][1:]
                if prog not in failed and got:
                    meds[prog] = tuple(statistics.median(x[i] for x in got) for i in range(3))
                if os.path.exists(target):
                    sizes[prog] = os.path.getsize(target)
            for prog, _, target in commands:
                name = "%s %s" % (label, prog)
                if prog not in meds:
                    print(row([name, "n/a", "-", "-", "-", "-", "-", "(exit %s)" % failed.get(prog)],
                              widths), file=out)
                    continue
                wall, cpu, peak = meds[prog]
                print(row([name, fmt_s(wall), fmt_s(cpu), "%.1f" % peak,
                           "%.2f" % (sizes.get(prog, 0) / 1e6),
                           ratio(sizes.get(prog), sizes.get("ImageMagick")),
                           ratio(sizes.get(prog), sizes.get("Pillow")),
                           ratio(wall, meds.get("ImageMagick", (None,))[0])], widths), file=out)
            for _, _, target in commands:
                if os.path.exists(target):
                    os.unlink(target)
            out.flush()

    def three(self, src, stem, ext, bmpf_extra=(), im_extra=(), pil_extra=()):
        d = os.path.dirname(src)
        outs = {p: os.path.join(d, "out-%s-%s.%s" % (stem, p, ext))
                for p in ("bmpf", "ImageMagick", "Pillow")}
        return [
            ("bmpf", [self.bmpf, "convert", src, outs["bmpf"]] + list(bmpf_extra), outs["bmpf"]),
            ("ImageMagick", [magick("convert"), src] + list(im_extra) + [outs["ImageMagick"]],
             outs["ImageMagick"]),
            ("Pillow", [self.py, self.convert_py, src, outs["Pillow"]] + list(pil_extra), outs["Pillow"]),
        ]

    def picture_size(self):
        return 2048 if self.args.quick else 4096

    def pictures(self):
        """The inputs of the palette and PNG -> BMP rows (4096 x 4096, --quick 2048), made once."""
        size = self.picture_size()
        d = os.path.join(self.args.tmpfs or self.args.work, "pictures-%d" % size)
        if os.path.exists(os.path.join(d, "done")):
            return d
        reset_dir(d)
        photo = photo_like(size)
        rgb = Image.fromarray(photo, "RGB")
        rgb.save(os.path.join(d, "photo.png"), compress_level=6)
        p8 = rgb.quantize(256)  # median cut, Floyd-Steinberg dithered
        p8.save(os.path.join(d, "palette.png"))
        write_bmp(os.path.join(d, "pal8.bmp"), np.asarray(p8), palette_of(p8, 256), 8)
        p4 = rgb.quantize(16)
        write_bmp(os.path.join(d, "pal4.bmp"), np.asarray(p4), palette_of(p4, 16), 4)
        one = np.asarray(rgb.convert("1")).astype(np.uint8)  # dithered to black and white
        write_bmp(os.path.join(d, "pal1.bmp"), one, [(0, 0, 0), (255, 255, 255)], 1)
        subprocess.run([self.bmpf, "convert", os.path.join(d, "pal8.bmp"), os.path.join(d, "rle8.bmp"),
                        "--format", "bmp-rle", "--bits", "8"], check=True, capture_output=True)
        open(os.path.join(d, "done"), "w").close()
        return d

    def palette(self, out):
        d = self.pictures()
        print("", file=out)
        n = self.picture_size()
        print("Palette bitmaps to PNG, %d x %d (a photo-like picture quantized and dithered), "
              "whole process on %d cores, median of %d; cpu_s: user + system" % (
                  n, n, len(self.cores), self.args.runs), file=out)
        rows = [("%s ->PNG" % k, self.three(os.path.join(d, n), os.path.splitext(n)[0], "png"))
                for k, n in (("8-bit", "pal8.bmp"), ("RLE8", "rle8.bmp"), ("4-bit", "pal4.bmp"),
                             ("1-bit", "pal1.bmp"))]
        self.convert_rows(out, "picture / program", rows, self.args.runs)

    def tobmp(self, out):
        d = self.pictures()
        print("", file=out)
        n = self.picture_size()
        print("PNG to BMP, %d x %d, whole process on %d cores, median of %d; each program's "
              "default, then the palette PNG to an 8-bit bitmap" % (n, n, len(self.cores), self.args.runs),
              file=out)
        photo, pal = os.path.join(d, "photo.png"), os.path.join(d, "palette.png")
        rows = [("RGB PNG->BMP default", self.three(photo, "photo", "bmp")),
                ("palette PNG->BMP default", self.three(pal, "paldef", "bmp")),
                ("palette PNG->8-bit BMP", self.three(pal, "pal8", "bmp", bmpf_extra=["--bits", "8"],
                                                      im_extra=["-type", "Palette", "-compress", "None"],
                                                      pil_extra=["P"]))]
        self.convert_rows(out, "conversion / program", rows, self.args.runs)

    def memory(self, out):
        a = self.args
        d = os.path.join(a.work, "memory")
        # (width, height, bits, RLE8 source)
        sizes = [(4096, 4096, 8, False), (4096, 4096, 24, False), (16384, 16384, 8, False)]
        if not a.quick:
            sizes += [(16384, 16384, bits, False) for bits in (1, 4, 24, 32)]
            sizes += [(16384, 16384, 8, True), (65536, 4096, 8, False), (65536, 4096, 24, False)]
        print("", file=out)
        print("Peak memory of bmpf convert --max-pixels 0 (whole process on %d cores, on disk; "
              "median of %d at 4096 x 4096, else 1 run)" % (len(self.cores), a.runs), file=out)
        widths = [36, 8, 8, 9, 8, 12, 9]
        print(row(["size / conversion", "wall_s", "cpu_s", "peak_MB", "px_MB", "peak_B/pixel",
                   "< 64 MB"], widths), file=out)
        for w, h, bits, rle in sizes:
            reset_dir(d)
            src = os.path.join(d, "in.bmp")
            write_pattern_bmp(src, w, h, bits)
            if rle:
                # The same picture as RLE8 data, made by bmpf itself.
                packed = os.path.join(d, "in-rle.bmp")
                subprocess.run([self.bmpf, "convert", src, packed, "--format", "bmp-rle", "--max-pixels", "0"],
                               check=True, capture_output=True)
                os.replace(packed, src)
            convs = [("BMP->PNG", "out.png", []), ("BMP->BMP", "out.bmp", [])]
            if bits == 8 and not rle:
                convs.append(("BMP->BMP RLE8", "out-rle.bmp", ["--format", "bmp-rle"]))
            if bits == 24 and w * h > 4096 * 4096:
                # The same picture as an RGB PNG, made by bmpf, back to a bitmap.
                png = os.path.join(d, "in.png")
                subprocess.run([self.bmpf, "convert", src, png, "--max-pixels", "0"], check=True, capture_output=True)
                convs.append(("PNG->BMP", "out-png.bmp", [], png))
            runs = a.runs if w * h <= 4096 * 4096 else 1
            for title, name, extra, *given in convs:
                source = given[0] if given else src
                target = os.path.join(d, name)
                got = []
                code = 0
                for _ in range(runs):
                    wall, cpu, peak, code = self.measured(
                        [self.bmpf, "convert", source, target, "--max-pixels", "0"] + extra, self.cores,
                        timeout=1200)
                    if code != 0:
                        break
                    got.append((wall, cpu, peak))
                    os.unlink(target)
                label = "%dx%d %s %s" % (w, h, "RLE8" if rle else "%d-bit" % bits, title)
                if not got:
                    print(row([label, "n/a", "-", "-", "-", "(exit %s)" % code], widths), file=out)
                    continue
                wall, cpu, peak = (statistics.median(x[i] for x in got) for i in range(3))
                print(row([label, fmt_s(wall), fmt_s(cpu), "%.1f" % peak, "%.0f" % (w * h * bits / 8 / 1e6),
                           "%.2f" % (peak * 1024 * 1024 / (w * h)), "yes" if peak < 64 else "no"],
                          widths), file=out)
                out.flush()
        shutil.rmtree(d, ignore_errors=True)

    def pngcpu(self, out):
        a = self.args
        size = 1024 if a.quick else 2048
        d = os.path.join(a.tmpfs or a.work, "pngcpu")
        reset_dir(d)
        photo = photo_like(size)
        kinds = [("photo-like", photo), ("screenshot-like", screenshot_like(size)),
                 ("generated", generated(size))]
        for name, px in kinds:
            write_bmp(os.path.join(d, name + ".bmp"), px, [], 24)
        print("", file=out)
        print("24-bit bitmaps to PNG, %d x %d, whole process on 1 core (core %d), median of %d"
              % (size, size, self.one_core[0], a.runs), file=out)
        rows = [("%s ->PNG" % n, self.three(os.path.join(d, n + ".bmp"), n, "png")) for n, _ in kinds]
        self.convert_rows(out, "picture / program", rows, a.runs, cores=self.one_core)
        # A batch of 1 MP photos: tiles of one large photo-like picture, every one different.
        count = 24 if a.quick else 200
        big = photo_like(4096, seed=11)
        src = os.path.join(d, "photos")
        reset_dir(src)
        for i in range(count):
            ty, tx = divmod(i % 16, 4)
            tile = big[ty * 1024:(ty + 1) * 1024, tx * 1024:(tx + 1) * 1024]
            if i >= 16:
                tile = np.roll(tile, (i * 37) % 1024, axis=1)
            write_bmp(os.path.join(src, "f%05d.bmp" % i), tile, [], 24)
        names = ["f%05d.bmp" % i for i in range(count)]
        dst = os.path.join(d, "photos-out")
        procs = len(self.cores)
        commands = self.batch_commands(src, names, dst, "png", procs, self.cores)
        med = self.rounds(commands, a.runs, before=lambda: reset_dir(dst))
        print("  %d photos of 1024 x 1024, BMP -> PNG, %d processes: %s" % (count, procs, ",  ".join(
            "%s %s s" % (p, fmt_s(med[p])) for p, _ in commands)), file=out)
        print("    bmpf against mogrify %s, against Pillow %s" % (
            ratio(med["bmpf"], med["mogrify"]), ratio(med["bmpf"], med["Pillow"])), file=out)
        shutil.rmtree(d, ignore_errors=True)

    def syscalls(self, out):
        a = self.args
        print("", file=out)
        if not shutil.which("strace"):
            print("System calls: strace is not installed", file=out)
            return
        base = a.tmpfs or a.work
        n = 1000
        src = os.path.join(base, "syscalls-in")
        make_batch_inputs(src, n, kinds=("png",))
        dst = os.path.join(base, "syscalls-out")
        reset_dir(dst)
        log = os.path.join(base, "strace.txt")
        names = ["f%05d.png" % i for i in range(n)]
        argv = ["strace", "-f", "-c", "-o", log, self.bmpf, "convert"] + names + ["--out-dir", dst,
                                                                                  "--to", "ico"]
        subprocess.run(argv, cwd=src, capture_output=True, timeout=900,
                       preexec_fn=lambda: os.sched_setaffinity(0, self.cores))
        calls = {}
        for line in open(log) if os.path.exists(log) else []:
            parts = line.split()
            # % time, seconds, usecs/call, calls, [errors,] syscall
            if len(parts) >= 5 and parts[0][0].isdigit() and parts[-1].isidentifier():
                calls[parts[-1]] = int(parts[3])
        shown = ("getdents64", "fsync", "fdatasync", "syncfs", "rename", "renameat", "renameat2",
                 "newfstatat", "statx", "openat", "unlink", "unlinkat", "clone", "clone3")
        print("System calls of a %d-file PNG -> ICO batch at the default --jobs on %d cores, %s "
              "(strace -f -c; clone and clone3 start the threads):" % (
                  n, len(self.cores), "tmpfs" if a.tmpfs else "disk"), file=out)
        print("  " + ",  ".join("%s %d" % (c, calls[c]) for c in shown if c in calls), file=out)
        print("  all calls: %d" % sum(calls.values()), file=out)
        for d in (src, dst):
            shutil.rmtree(d, ignore_errors=True)
        if os.path.exists(log):
            os.unlink(log)

    def pysave(self, out):
        a = self.args
        size = 2048 if a.quick else 4096
        d = os.path.join(a.tmpfs or a.work, "pysave")
        reset_dir(d)
        lib = os.path.join(os.path.abspath(a.bin), "libbmpf.so.2")
        pydir = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python")
        env = dict(os.environ, BMPF_LIBRARY=lib, PYTHONPATH=pydir)
        print("", file=out)
        print("Python: bmpf.save against Pillow's save, %d x %d gradient with noise (RGBA with "
              "varied alpha at 32 bits), in process on %d cores, median of %d" % (
                  size, size, len(self.cores), max(a.runs, 5)), file=out)
        res = subprocess.run([self.py, "-c", PYSAVE, d, str(size), str(max(a.runs, 5))], env=env,
                             capture_output=True, text=True, timeout=900,
                             preexec_fn=lambda: os.sched_setaffinity(0, self.cores))
        if res.returncode != 0:
            print("  failed: %s" % (res.stderr.strip().splitlines() or ["?"])[-1], file=out)
        else:
            out.write(res.stdout)
        shutil.rmtree(d, ignore_errors=True)

    def info(self, out):
        a = self.args
        d = os.path.join(a.tmpfs or a.work, "info")
        reset_dir(d)
        limit = 5 if a.quick else 120
        print("", file=out)
        print("Describing icons of many pages, whole process on %d cores, median of %d (one run "
              "past 1 s; stopped at %d s)" % (len(self.cores), a.runs, limit), file=out)
        widths = [34, 9, 8]
        print(row(["pages / command", "wall_s", "peak_MB"], widths), file=out)
        for pages in (1000, 65535):
            path = os.path.join(d, "p%d.ico" % pages)
            write_many_page_icon(path, pages)
            pages_out = os.path.join(d, "p%d-pages" % pages)
            reset_dir(pages_out)
            commands = [("bmpf info", [self.bmpf, "info", path]),
                        ("bmpf info --json", [self.bmpf, "info", path, "--json"]),
                        ("bmpf pages", [self.bmpf, "pages", path]),
                        ("identify", [magick("identify"), path]),
                        # every page to a PNG file of its own (into the same folder each run),
                        # on the cores given and on one
                        ("bmpf convert --all-pages", [self.bmpf, "convert", path,
                                                      os.path.join(pages_out, "page.png"), "--all-pages"]),
                        ("bmpf convert --all-pages --jobs 1", [self.bmpf, "convert", path,
                                                               os.path.join(pages_out, "page.png"), "--all-pages",
                                                               "--jobs", "1"])]
            if pages > 1000:  # the same paths as at 1,000 pages, some of them at minutes a run
                commands = commands[:1] + commands[3:] if a.quick else commands[:1] + commands[2:]
            for label, argv in commands:
                got = []
                status = 0
                for _ in range(a.runs):
                    wall, _, peak, status = self.measured(argv, self.cores, timeout=limit)
                    if status != 0:
                        break
                    got.append((wall, peak))
                    if wall > 1:
                        break
                name = "%d pages %s" % (pages, label)
                if not got:
                    what = "> %d s" % limit if status == "timeout" else "(exit %s)" % status
                    print(row([name, what, "-"], widths), file=out)
                else:
                    print(row([name, fmt_s(statistics.median(x[0] for x in got)),
                               "%.1f" % statistics.median(x[1] for x in got)], widths), file=out)
                out.flush()
        shutil.rmtree(d, ignore_errors=True)


# -- inputs ------------------------------------------------------------------------------------


def cores_text(cores):
    return ",".join(str(c) for c in cores) if len(cores) < 4 else "%d-%d" % (cores[0], cores[-1])


def reset_dir(d):
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)


def small_picture(seed):
    """A 64 x 64 icon-like RGBA picture: a shaded disc with a soft edge, a bar, a little noise."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:64, 0:64].astype(np.float32)
    cx, cy, r = 32 + rng.uniform(-6, 6), 32 + rng.uniform(-6, 6), rng.uniform(18, 28)
    d = np.sqrt((x - cx) ** 2 + (y - cy) ** 2)
    alpha = np.clip((r - d) / 2.0 + 0.5, 0, 1)
    base = rng.uniform(40, 220, 3)
    rgb = np.empty((64, 64, 3), np.float32)
    for c in range(3):
        rgb[..., c] = base[c] + 50 * np.cos((x * (c + 1) + y) / 17.0 + seed)
    bar = (np.abs(y - cy) < 4) & (d < r)
    rgb[bar] = rng.uniform(0, 255, 3)
    rgb += rng.normal(0, 3, rgb.shape)
    rgba = np.dstack([np.clip(rgb, 0, 255), alpha * 255]).astype(np.uint8)
    return rgba


def ico_bytes(rgba):
    """A one-page icon: a 32-bit BGRA bitmap page with its AND mask (bit set = transparent)."""
    h, w = rgba.shape[:2]
    bgra = rgba[::-1, :, [2, 1, 0, 3]].tobytes()  # bottom-up rows
    mask_stride = (w + 31) // 32 * 4
    mask = bytearray()
    for row_ in rgba[::-1]:
        bits = np.packbits(row_[:, 3] < 128).tobytes()
        mask += bits + b"\0" * (mask_stride - len(bits))
    header = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 32, 0, len(bgra) + len(mask), 0, 0, 0, 0)
    image = header + bgra + bytes(mask)
    entry = struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(image), 6 + 16)
    return struct.pack("<HHH", 0, 1, 1) + entry + image


def make_batch_inputs(d, n, kinds=("png", "bmp", "ico")):
    """n files of each kind, f00000.png ..., cycling through 64 different pictures."""
    reset_dir(d)
    blobs = {k: [] for k in kinds}
    for seed in range(64):
        rgba = small_picture(seed)
        im = Image.fromarray(rgba, "RGBA")
        if "png" in kinds:
            b = io.BytesIO()
            im.save(b, "PNG")
            blobs["png"].append(b.getvalue())
        if "bmp" in kinds:
            b = io.BytesIO()
            im.convert("RGB").save(b, "BMP")
            blobs["bmp"].append(b.getvalue())
        if "ico" in kinds:
            blobs["ico"].append(ico_bytes(rgba))
    for k in kinds:
        for i in range(n):
            with open(os.path.join(d, "f%05d.%s" % (i, k)), "wb") as f:
                f.write(blobs[k][i % 64])


def photo_like(size, seed=7):
    """Smooth shading, soft discs, texture and noise: a photograph's spread of colours. Built
    at a quarter of the size and enlarged, then given full-resolution noise."""
    rng = np.random.default_rng(seed)
    s = size // 4
    y, x = np.mgrid[0:s, 0:s].astype(np.float32) / s
    img = np.zeros((s, s, 3), np.float32)
    img[..., 0] = 0.55 + 0.35 * np.cos(3.0 * y + 1.1 * x)
    img[..., 1] = 0.50 + 0.30 * np.cos(2.3 * y - 0.7 * x + 0.5)
    img[..., 2] = 0.45 + 0.40 * np.cos(1.7 * y + 2.1 * x + 1.3)
    for scale, weight in ((8, 0.25), (32, 0.12), (128, 0.06)):
        field = (rng.random((scale, scale, 3)) * 255).astype(np.uint8)
        up = np.asarray(Image.fromarray(field).resize((s, s), Image.BICUBIC), np.float32) / 255.0
        img += weight * (up - 0.5)
    for _ in range(40):
        cx, cy, r = rng.random(), rng.random(), 0.02 + 0.12 * rng.random()
        colour = rng.random(3).astype(np.float32)
        a = np.clip(1.5 - np.sqrt((x - cx) ** 2 + (y - cy) ** 2) / r, 0.0, 1.0)[..., None] * 0.8
        img = img * (1 - a) + colour * a
    small = Image.fromarray((np.clip(img, 0, 1) * 255 + 0.5).astype(np.uint8), "RGB")
    big = np.asarray(small.resize((size, size), Image.BICUBIC), np.int16)
    noise = rng.integers(-5, 6, big.shape, dtype=np.int16)
    return np.clip(big + noise, 0, 255).astype(np.uint8)


def screenshot_like(size, seed=5):
    """Flat panels, a title bar gradient, rows of dark glyph-like marks with grey edges, and a
    few icons: few colours in long runs, sharp detail."""
    rng = np.random.default_rng(seed)
    img = np.empty((size, size, 3), np.uint8)
    img[...] = (240, 240, 242)
    img[:, : size // 5] = (46, 52, 64)
    bar = size // 24
    img[:bar] = np.linspace(60, 120, size, dtype=np.uint8)[None, :, None]
    line = max(8, size // 64)
    for top in range(bar + line, size - line, line + line // 2):
        left = size // 5 + line
        while left < size - 4 * line:
            word = int(rng.integers(2, 8)) * (line // 2)
            marks = rng.random((line - 2, word)) < 0.35
            shade = np.where(marks, 30, 240).astype(np.uint8)
            img[top:top + line - 2, left:left + word] = shade[..., None]
            edge = np.roll(marks, 1, axis=1) & ~marks
            img[top:top + line - 2, left:left + word][edge] = (150, 150, 155)
            left += word + line // 2
    for i in range(12):
        y0, x0 = bar + 3 * line * i, line
        img[y0:y0 + 2 * line, x0:x0 + 2 * line] = rng.integers(0, 256, 3)
    return img


def generated(size):
    """Smooth gradients and rings without noise, as a rendering or a chart gives."""
    y, x = np.mgrid[0:size, 0:size].astype(np.float32) / size
    r = np.sqrt((x - 0.5) ** 2 + (y - 0.5) ** 2)
    img = np.stack([255 * x, 255 * y, 127 + 127 * np.cos(r * 40)], axis=2)
    return np.clip(img + 0.5, 0, 255).astype(np.uint8)


def palette_of(p_image, count):
    pal = p_image.getpalette()[:count * 3]
    pal += [0] * (count * 3 - len(pal))
    return [tuple(pal[i * 3:i * 3 + 3]) for i in range(count)]


def bmp_header(w, h, bits, colours, image_bytes):
    off = 14 + 40 + 4 * colours
    return (b"BM" + struct.pack("<IHHI", off + image_bytes, 0, 0, off) +
            struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, 0, image_bytes, 2835, 2835, colours, 0))


def write_bmp(path, pixels, palette, bits):
    """A bottom-up uncompressed bitmap of palette indices (1, 4 or 8 bits) or BGR (24)."""
    h, w = pixels.shape[:2]
    stride = (w * bits + 31) // 32 * 4
    if bits == 24:
        rows = pixels[::-1, :, ::-1].reshape(h, w * 3)
    elif bits == 8:
        rows = pixels[::-1]
    else:
        per = 8 // bits
        p = pixels[::-1].astype(np.uint8)
        pad = (-w) % per
        if pad:
            p = np.pad(p, ((0, 0), (0, pad)))
        p = p.reshape(h, -1, per)
        packed = np.zeros(p.shape[:2], np.uint8)
        for i in range(per):
            packed |= (p[..., i] << (8 - bits * (i + 1))).astype(np.uint8)
        rows = packed
    rows = np.ascontiguousarray(rows)
    if rows.shape[1] < stride:
        rows = np.pad(rows, ((0, 0), (0, stride - rows.shape[1])))
    with open(path, "wb") as f:
        f.write(bmp_header(w, h, bits, len(palette), stride * h))
        f.write(b"".join(bytes((b, g, r, 0)) for r, g, b in palette))
        f.write(rows.tobytes())


def write_pattern_bmp(path, w, h, bits):
    """A large bitmap written band by band: smooth gradients with a fine texture, so that PNG
    compression does real work without taking minutes. 1, 4, 8, 24 or 32 bits (32: opaque)."""
    stride = (w * bits + 31) // 32 * 4
    colours = 1 << bits if bits <= 8 else 0
    x = np.arange(w, dtype=np.uint32)
    with open(path, "wb") as f:
        f.write(bmp_header(w, h, bits, colours, stride * h))
        if bits <= 8:
            step = 255 // (colours - 1)
            f.write(b"".join(bytes(((i * step) & 255, (i * step * 7) & 255, 255 - ((i * step) & 255), 0))
                             for i in range(colours)))
        band = 256
        for y0 in range(0, h, band):
            ys = np.arange(y0, min(h, y0 + band), dtype=np.uint32)[:, None]
            if bits <= 8:
                # Runs of 16 in half of the 64 x 64 squares, a fine texture in the other half.
                texture = ((x[None, :] * 7 + ys * 13) % 5) * ((x[None, :] // 64 + ys // 64) % 2)
                index = ((x[None, :] // 16 + ys // 16 + texture) & (colours - 1)).astype(np.uint8)
                if bits == 8:
                    rows = index
                elif bits == 4:
                    padded = np.pad(index, ((0, 0), (0, w % 2)))
                    rows = (padded[:, 0::2] << 4) | padded[:, 1::2]
                else:
                    rows = np.packbits(index, axis=1)
            else:
                b = (x[None, :] * 255 // max(1, w - 1)) + 0 * ys
                g = (ys * 255 // max(1, h - 1)) + 0 * x[None, :]
                r = ((x[None, :] + ys) // 8 + (x[None, :] * 3 + ys * 5) % 7) & 255
                planes = [b, g, r] if bits == 24 else [b, g, r, 255 + 0 * b]
                rows = np.dstack(planes).astype(np.uint8).reshape(len(ys), w * len(planes))
            if rows.shape[1] < stride:
                rows = np.pad(rows, ((0, 0), (0, stride - rows.shape[1])))
            f.write(np.ascontiguousarray(rows).tobytes())


def write_many_page_icon(path, pages):
    """An icon of `pages` 1 x 1 32-bit pages, each its own bytes, in directory order."""
    image_len = 40 + 4 + 4
    first = 6 + 16 * pages
    with open(path, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, pages))
        for i in range(pages):
            f.write(struct.pack("<BBBBHHII", 1, 1, 0, 0, 1, 32, image_len, first + i * image_len))
        for i in range(pages):
            header = struct.pack("<IiiHHIIiiII", 40, 1, 2, 1, 32, 0, 8, 0, 0, 0, 0)
            f.write(header + bytes((i & 255, (i >> 8) & 255, 128, 255)) + b"\0\0\0\0")


# -- main --------------------------------------------------------------------------------------


SECTIONS = ("batch", "perfile", "palette", "tobmp", "memory", "info", "pngcpu", "syscalls", "pysave")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--launcher", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--tmpfs")
    ap.add_argument("--cores", type=int, default=0, help="cores to pin to (default: up to 7)")
    ap.add_argument("--runs", type=int, default=0, help="rounds per row (default 3, --quick 3)")
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--python", default="/usr/bin/python3")
    ap.add_argument("--only", nargs="*", choices=SECTIONS)
    args = ap.parse_args()
    allowed = sorted(os.sched_getaffinity(0))
    n = args.cores or min(7, len(allowed))
    n = max(1, min(n, len(allowed)))
    args.cores_list = allowed[-n:]
    args.runs = args.runs or 3
    os.sched_setaffinity(0, args.cores_list)
    out = sys.stdout
    load = os.getloadavg()
    print("scale rows: %d of the %d cores this process may use (%s), load average %.1f; %s" % (
        n, len(allowed), cores_text(args.cores_list), load[0], "quick" if args.quick else "full"),
        file=out)
    bench = Bench(args)
    for section in args.only or SECTIONS:
        getattr(bench, section)(out)
        out.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
