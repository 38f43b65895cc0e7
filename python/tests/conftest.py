"""Where the tests find the build: BMPF_LIBRARY (libbmpf), BMPF_BIN (the bmpf command) and
BMPF_CORPUS (the shared corpus); scripts/test-python.sh sets all three from build/."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
os.environ.setdefault("BMPF_LIBRARY", os.path.join(ROOT, "build", "bin", "libbmpf.so.2"))
os.environ.setdefault("BMPF_BIN", os.path.join(ROOT, "build", "bin", "bmpf"))
os.environ.setdefault("BMPF_CORPUS", os.path.join(os.path.dirname(ROOT), "shared", "corpus"))
