#!/usr/bin/env bash
# Sets everything up, builds, and runs the whole test suite.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" --with-browser
"$root/scripts/build.sh" -DLORVANE_WARNINGS_AS_ERRORS=ON
cd "$root/build"
ctest --output-on-failure -j"$(nproc)" --timeout 600
