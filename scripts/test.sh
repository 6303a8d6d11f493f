#!/usr/bin/env bash
# Sets everything up, builds, and runs the whole test suite.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" --with-browser
"$root/scripts/build.sh" -DLORVANE_WARNINGS_AS_ERRORS=ON
cd "$root/build"
ctest --output-on-failure -j"$(nproc)" --timeout 600

# The tests once more under AddressSanitizer and UBSan, in a build of its own
# (with its own programs, so the worker and the tools the tests start are
# checked too); the Debian package and the browser walk are left to the run
# above.
"$root/scripts/build.sh" --dir build-sanitize -DLORVANE_SANITIZE=ON -DLORVANE_BUILD_BENCH=OFF \
  -DLORVANE_WARNINGS_AS_ERRORS=ON > "$root/build-sanitize-output.log" 2>&1 ||
  { tail -100 "$root/build-sanitize-output.log"; exit 1; }
cd "$root/build-sanitize"
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j"$(nproc)" --timeout 900 -LE '^(packaging_test|console_browser_test)$'
