#!/usr/bin/env bash
# Builds payload_bench and prints the payload tables: worker against the
# usual Pillow pipeline, side by side, then the hostile files.
#   bench/run_payload_bench.sh [BUILD_DIR] [ROUNDS] [BUILDS]
# PYTHON names an interpreter that has Pillow (default /usr/bin/python3).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-payload-bench}"
python="${PYTHON:-/usr/bin/python3}"
cmake -S "$root" -B "$build" -DLORVANE_BUILD_BENCH=ON -DLORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j1 --target payload_bench >/dev/null
exec "$python" "$root/bench/payload_compare.py" "$build/bench/payload_bench" "$python" "${2:-5}" "${3:-3}"
