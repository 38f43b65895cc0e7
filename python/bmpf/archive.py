"""Converting an archive of many files with an engine that spreads work over cores and machines.

The unit of work is one file: convert_one(src, dst) loads page 1 through bmpf and writes dst
(atomically: a worker lost half-way leaves no partial dst, so the engine can simply run the task
again). convert_with_dask() maps it over a dask.bag of (src, dst) pairs; the same function serves
Spark's mapPartitions (see docs/SCALE.md).
"""

from __future__ import annotations

import os
from typing import Any, Iterable, Iterator, List, Optional, Tuple

import bmpf

Result = Tuple[str, str, Optional[str]]


def convert_one(pair: Tuple[str, str], format: str = "bmp-rle", bits: int = 8, **options: Any) -> Result:
    """(src, dst, None) when dst was written, or (src, dst, "sentence") when it failed."""
    src, dst = pair
    try:
        bmpf.save(dst, bmpf.load(src), format=format, bits=bits, **options)
        return src, dst, None
    except bmpf.Error as e:
        return src, dst, str(e)


def convert_partition(pairs: Iterable[Tuple[str, str]], format: str = "bmp-rle", bits: int = 8,
                      **options: Any) -> Iterator[Result]:
    """Every pair of a partition (Spark's mapPartitions, or any iterator)."""
    for pair in pairs:
        yield convert_one(pair, format=format, bits=bits, **options)


def pairs_for(sources: Iterable[str], out_dir: str, extension: str = ".bmp") -> List[Tuple[str, str]]:
    """(src, out_dir/name) for each source, the name keeping the source's stem."""
    return [(s, os.path.join(out_dir, os.path.splitext(os.path.basename(s))[0] + extension)) for s in sources]


def convert_with_dask(pairs: List[Tuple[str, str]], client: Any = None, partition_size: int = 64,
                      format: str = "bmp-rle", bits: int = 8, **options: Any) -> List[Result]:
    """Converts the pairs with dask.bag (on client's cluster when given, else dask's default
    scheduler); the list of (src, dst, error) results."""
    import importlib

    db: Any = importlib.import_module("dask.bag")

    bag = db.from_sequence(pairs, partition_size=partition_size)
    results = bag.map(convert_one, format=format, bits=bits, **options)
    if client is not None:
        return client.compute(results).result()  # type: ignore[no-any-return]
    return results.compute()  # type: ignore[no-any-return]
