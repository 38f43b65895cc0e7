"""The Dask example for real: a local cluster of 2 worker processes converts 200 generated files,
and every output is checked. Skipped when dask or distributed is not installed."""
import os
import tempfile
import unittest

import numpy as np

import bmpf
import support

try:
    import dask  # noqa: F401
    from distributed import Client, LocalCluster
except ImportError as e:  # pragma: no cover
    Client = None
    REASON = "dask.distributed is not installed (%s); Debian: python3-dask python3-distributed" % e


@unittest.skipIf(Client is None, globals().get("REASON", ""))
class DaskTest(unittest.TestCase):
    def test_two_workers_convert_two_hundred_files(self):
        from bmpf import archive

        with tempfile.TemporaryDirectory() as d:
            src_dir, out_dir = os.path.join(d, "in"), os.path.join(d, "out")
            os.makedirs(src_dir)
            os.makedirs(out_dir)
            sources = []
            for i in range(200):
                path = os.path.join(src_dir, "img%03d.bmp" % i)
                bmpf.save(path, support.pattern(8 + i % 17, 5 + i % 11), format="bmp", bits=24)
                sources.append(path)
            with open(os.path.join(src_dir, "broken.bmp"), "wb") as f:
                f.write(b"BM not really")
            sources.append(os.path.join(src_dir, "broken.bmp"))

            pairs = archive.pairs_for(sources, out_dir)
            with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
                    Client(cluster) as client:
                results = archive.convert_with_dask(pairs, client=client, partition_size=25)

            self.assertEqual(len(results), 201)
            failed = [r for r in results if r[2] is not None]
            self.assertEqual([os.path.basename(r[0]) for r in failed], ["broken.bmp"])
            self.assertIn("ERR_", failed[0][2])
            self.assertFalse(os.path.exists(failed[0][1]))
            for src, dst, error in results:
                if error is None:
                    self.assertEqual(bmpf.describe(dst)["compression"], "rle8")
                    self.assertTrue(np.array_equal(bmpf.load(dst), bmpf.load(src)), dst)


if __name__ == "__main__":
    unittest.main()
