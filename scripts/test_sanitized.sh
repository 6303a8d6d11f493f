#!/usr/bin/env bash
# Runs the tests once more under AddressSanitizer and UBSan, in a build of its
# own (build-sanitize/, with its own programs, so the worker and the tools the
# tests start are checked too). The first report stops the program that made
# it (the build does not recover, and the options below abort), so the test
# that met it fails, and so does this script.
#   scripts/test_sanitized.sh [CTEST_OPTION ...]
# Warnings are held at zero by the normal build (scripts/test.sh): GCC 12
# warns falsely inside std::regex and std::function under the sanitizers, so
# this build does not make warnings errors.
# Left to scripts/test.sh: the Debian package (packaging_test: it checks the
# package of the normal build, which is what gets installed) and the walk of
# the console's pages in Chromium (console_browser_test: a browser driven by
# node, which the sanitizers would not look into; the console's routes and
# pages are run under them by console_test).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
# -O1 and line tables only: the reports keep their file:line stacks, and a
# clean build takes some 45% less time than at -O2 -g (about 35 minutes on
# two cores).
"$root/scripts/build.sh" --dir build-sanitize -DLORVANE_SANITIZE=ON -DLORVANE_BUILD_BENCH=OFF \
  -DLORVANE_WARNINGS_AS_ERRORS=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
cd "$root/build-sanitize"
# AddressSanitizer's reports (leaks included; the libraries' own long-lived
# allocations stay reachable, so nothing is suppressed) also go to a file
# under sanitizer-reports/, so one made by a program whose end a test does not
# look at (a worker stopped with SIGTERM) fails the run as well. UBSan writes
# to the program's standard error only, and ends it (SIGABRT). The options
# reach every program a test starts (the test harness passes them on to
# children it starts with a clean environment).
reports="$PWD/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:check_initialization_order=1:strict_string_checks=1:detect_stack_use_after_return=1:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"
status=0
ctest --output-on-failure -j"$(nproc)" --timeout 900 -LE '^(packaging_test|console_browser_test)$' "$@" ||
  status=$?
if [ -n "$(ls -A "$reports")" ]; then
  for report in "$reports"/*; do
    echo "=== $report"
    cat "$report"
  done
  echo "test_sanitized: the sanitizers reported (above)" >&2
  exit 1
fi
exit "$status"
