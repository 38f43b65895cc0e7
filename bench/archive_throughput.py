#!/usr/bin/env python3
"""Throughput of archive conversion through the Python module (docs/SCALE.md): generates N
bitmaps of SIZE x SIZE at 24 bits (photo-like: smooth gradients with noise, so the 8-bit
output is really quantized), then converts them to RLE8 with 1 process, with P processes and
with a Dask LocalCluster of P workers, and reports files/s and source MB/s per core.
    BMPF_LIBRARY=build/bin/libbmpf.so.2 PYTHONPATH=python bench/archive_throughput.py [N] [SIZE] [P]
"""
import multiprocessing
import os
import sys
import tempfile
import time

import numpy as np

import bmpf
from bmpf import archive


def generate(d, n, size):
    rng = np.random.default_rng(1)
    y, x = np.mgrid[0:size, 0:size]
    paths = []
    for i in range(n):
        rgb = np.stack([(x + i) % 256, (y * 2 + i) % 256, (x + y) // 2 % 256], axis=2)
        rgb = np.clip(rgb + rng.integers(-12, 12, rgb.shape), 0, 255).astype(np.uint8)
        p = os.path.join(d, "src%05d.bmp" % i)
        bmpf.save(p, rgb, format="bmp", bits=24)
        paths.append(p)
    return paths


def timed(label, fn, n, mb, cores):
    t = time.perf_counter()
    fn()
    dt = time.perf_counter() - t
    print("%-28s %6.2f s  %7.1f files/s  %6.1f MB/s  %6.1f files/s/core" % (label, dt, n / dt, mb / dt, n / dt / cores))


def read_only(pairs):
    for s, _ in pairs:
        with open(s, "rb") as f:
            f.read()


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 256
    procs = int(sys.argv[3]) if len(sys.argv) > 3 else 4
    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, "in")
        os.makedirs(src)
        paths = generate(src, n, size)
        mb = sum(os.path.getsize(p) for p in paths) / 1e6
        print("%d files of %dx%d at 24 bits, %.1f MB; %d cores here" % (n, size, size, mb, os.cpu_count()))
        for label, fmt, bits in (("rle8 (quantized)", "bmp-rle", 8), ("bmp 24 (no quantizing)", "bmp", 24)):
            out = os.path.join(d, "out-" + fmt)
            os.makedirs(out)
            pairs = archive.pairs_for(paths, out)
            timed("read only", lambda: read_only(pairs), n, mb, 1)
            timed(label + ", 1 process", lambda: list(archive.convert_partition(pairs, format=fmt, bits=bits)), n, mb, 1)
            with multiprocessing.Pool(procs) as pool:
                timed("%s, %d processes" % (label, procs),
                      lambda: pool.starmap(archive.convert_one, [(p, fmt, bits) for p in pairs], chunksize=32),
                      n, mb, procs)
        try:
            from distributed import Client, LocalCluster
        except ImportError:
            return
        out = os.path.join(d, "out-dask")
        os.makedirs(out)
        pairs = archive.pairs_for(paths, out)
        with LocalCluster(n_workers=procs, threads_per_worker=1, dashboard_address=None) as cluster, \
                Client(cluster) as client:
            timed("rle8, dask %d workers" % procs,
                  lambda: archive.convert_with_dask(pairs, client=client, partition_size=64), n, mb, procs)


if __name__ == "__main__":
    main()
