#!/usr/bin/env bash
# Runs the scale benchmark as built (it builds nothing), under the machine's
# CPU lock: libraries of 10k, 100k and 1M assets, built once into
# BUILD_DIR/bench/scale-libraries and reused, each with and without the
# index asset_ai(status, updated_at).
#   bench/run_scale_bench.sh [BUILD_DIR] [SIZES] [ASSETS]
# Build first: cmake --build build --target scale_bench
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
sizes="${2:-10000,100000,1000000}"
assets="${3:-200}"
bench="$build/bench/scale_bench"
if [[ ! -x "$bench" ]]; then
  echo "run_scale_bench.sh: $bench is not built (cmake --build $build --target scale_bench)" >&2
  exit 1
fi
exec flock /tmp/lorvane-cpu.lock "$bench" --worker "$build/bin/lorvane-worker" \
  --station "$build/bin/lorvane-station-standin" --sizes "$sizes" --assets "$assets" \
  --cache "$build/bench/scale-libraries"
