#!/usr/bin/env bash
# The Python module and the Pillow plugin over the Release tree's libbmpf: `pip install ./python`
# into a fresh venv (offline: no index, no build isolation; numpy, Pillow and dask come from
# Debian through --system-site-packages), `mypy --strict` on a program over every public call
# against the installed package, then the tests (pytest, else unittest) against the corpus, with
# the bmpf command as the reference; test_install.py installs it the other ways a user may (a
# bare venv without `wheel` or numpy, the user's site outside a venv, a Python that is not the
# system's). Skipped, saying why, when the system's python3 lacks numpy or Pillow.
#   BMPF_SKIP_PYTHON=1   read by scripts/test: skip this step (never skipped in CI)
set -euo pipefail
source "$(dirname "$0")/setup.sh"
cd "$BMPF_ROOT"

ensure_packages "${BMPF_PYTHON_PACKAGES[@]}"
# The system's python3, whose packages Debian installed (a python3 earlier on PATH may be another).
PY=/usr/bin/python3
[ -x "$PY" ] || PY=$(command -v python3)
if ! "$PY" -c 'import numpy, PIL' 2>/dev/null; then
  echo "test-python: skipped: $PY lacks numpy or Pillow (Debian: python3-numpy python3-pil)"
  exit 0
fi
[ -e build/bin/libbmpf.so.2 ] || build_release

venv="$BMPF_ROOT/build/python-venv"
rm -rf "$venv"
"$PY" -m venv --system-site-packages "$venv"
# pip builds in the folder it installs from: a copy, so the source tree stays as it is.
rm -rf "$BMPF_ROOT/build/python-src"
cp -r python "$BMPF_ROOT/build/python-src"
"$venv/bin/python" -m pip install -q --no-index --no-build-isolation "$BMPF_ROOT/build/python-src"
# The installed package, not the source tree's, answers an import from elsewhere.
installed=$(cd / && BMPF_LIBRARY="$BMPF_ROOT/build/bin/libbmpf.so.2" "$venv/bin/python" -c \
  'import bmpf, bmpf.pillow; print(bmpf.__file__)')
case "$installed" in
  "$venv"/*) echo "test-python: installed as $installed" ;;
  *) echo "test-python: bmpf imported from $installed, not from the venv" >&2; exit 1 ;;
esac

export BMPF_LIBRARY="$BMPF_ROOT/build/bin/libbmpf.so.2" BMPF_BIN="$BMPF_ROOT/build/bin/bmpf"
# The hints as a strictly typed program sees them: the installed package (its py.typed), from a
# folder that holds no source of it.
(cd "$BMPF_ROOT/build" && mypy --strict --no-incremental --cache-dir "$BMPF_ROOT/build/mypy-cache" \
  --config-file "$BMPF_ROOT/python/pyproject.toml" --python-executable "$venv/bin/python" \
  "$BMPF_ROOT/python/tests/typing_check.py")
(cd / && "$venv/bin/python" "$BMPF_ROOT/python/tests/typing_check.py" "$BMPF_ROOT/samples" >/dev/null)
export BMPF_CORPUS="$BMPF_ROOT/../shared/corpus"
if "$venv/bin/python" -c 'import pytest' 2>/dev/null; then
  "$venv/bin/python" -m pytest -q -p no:cacheprovider python/tests
else
  (cd python/tests && "$venv/bin/python" -m unittest -v)
fi
