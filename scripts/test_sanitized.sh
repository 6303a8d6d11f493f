#!/usr/bin/env bash
# Runs the tests under AddressSanitizer and UBSan, in a build of its own
# (build-sanitize/, with its own programs, so the worker and the tools the
# tests start are checked too); the Debian package and the browser walk are
# left to scripts/test.sh. Warnings are held at zero by the normal build: GCC
# 12 warns falsely inside std::regex and std::function under the sanitizers.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" --dir build-sanitize -DLORVANE_SANITIZE=ON -DLORVANE_BUILD_BENCH=OFF
cd "$root/build-sanitize"
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j"$(nproc)" --timeout 900 -LE '^(packaging_test|console_browser_test)$'
