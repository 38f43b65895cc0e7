#!/usr/bin/env bash
# CI step for the page: builds the WebAssembly module and the page (scripts/web), then runs the
# browser tests in headless chromium against the native bmpf of build/ (built when missing),
# and the JavaScript package's own tests under node --test. Screenshots of the main views are
# left in build/web-artifacts/.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
cd "$BMPF_ROOT"

if [ ! -x build/bin/bmpf ]; then
  ensure_packages "${BMPF_BUILD_PACKAGES[@]}"
  build_release
fi
scripts/web --build-only
(cd web && node --test --test-reporter=dot test/*.test.mjs)
(cd build/web/npm && node --test --test-reporter=dot test/*.test.mjs)
echo "screenshots: build/web-artifacts/"
