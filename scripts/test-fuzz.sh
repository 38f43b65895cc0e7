#!/usr/bin/env bash
# CI gate for the fuzz targets: builds them with clang into build-fuzz/ and runs each for a
# bounded time (BMPF_FUZZ_SECONDS, 60 by default), failing on any finding.
set -euo pipefail
here="$(dirname "$0")"
exec "$here/fuzz" "${BMPF_FUZZ_SECONDS:-60}"
