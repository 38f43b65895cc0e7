#!/usr/bin/env bash
# Builds the tests with ThreadSanitizer into build-tsan/ and runs the thread test, each of its
# variants in a process of its own (one keeps the display library loaded for the process, the
# other must start without it), and the C API's test of 16 contexts on 16 threads. Any report
# of the sanitizer fails the run.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
cd "$BMPF_ROOT"

build="$BMPF_ROOT/build-tsan"
cmake -S "$BMPF_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBMPF_TSAN=ON \
  -DBMPF_BENCH=OFF >/dev/null
cmake --build "$build" -j "$BMPF_JOBS" --target bmpf_tests bmpfilter zelview bmpf_capi

status=0
for variant in KeptByHost LoadedByEachCall CApi; do
  log="$build/tsan-$variant.log"
  filter="Display/Threads.*/$variant"
  [ "$variant" = CApi ] && filter="CApiThreads.*"
  start=$(date +%s)
  if TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:report_signal_unsafe=1" \
    "$build/bin/bmpf_tests" --gtest_filter="$filter" >"$log" 2>&1 &&
    ! grep -q 'WARNING: ThreadSanitizer' "$log"; then
    echo "tsan $variant: clean ($(( $(date +%s) - start )) s)"
  else
    echo "tsan $variant: FAILED, see $log" >&2
    grep -m5 -A20 'WARNING: ThreadSanitizer\|Failure' "$log" >&2 || true
    status=1
  fi
done
exit "$status"
