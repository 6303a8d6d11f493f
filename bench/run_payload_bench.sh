#!/usr/bin/env bash
# Builds the payload benchmarks and prints their tables: the payload build
# against the usual Pillow pipeline and a bare libjpeg-turbo decode and
# encode, side by side; the hostile files; then the worker's CPU time and
# memory per asset with the full tagging sequence.
#   bench/run_payload_bench.sh [BUILD_DIR] [ROUNDS] [BUILDS]
# PYTHON names an interpreter that has Pillow (default /usr/bin/python3).
# The worker measured is the one this build makes, in BUILD_DIR/bin.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-payload-bench}"
rounds="${2:-5}"
builds="${3:-3}"
python="${PYTHON:-/usr/bin/python3}"
cmake -S "$root" -B "$build" -DLORVANE_BUILD_BENCH=ON -DLORVANE_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j1 --target payload_bench worker_cpu_bench >/dev/null
samples="$(mktemp -d)"
trap 'rm -rf "$samples"' EXIT
PAYLOAD_SAMPLES_KEEP="$samples" "$python" "$root/bench/payload_compare.py" "$build/bench/payload_bench" "$python" \
  "$rounds" "$builds"
echo
"$python" "$root/bench/worker_cpu_compare.py" "$build/bench/worker_cpu_bench" "$build/bin/lorvane-worker" "$samples" \
  "$(( rounds < 3 ? rounds : 3 ))"
