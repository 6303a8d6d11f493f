#!/usr/bin/env bash
# Runs the several-workers benchmark as built (it builds nothing): 1, 2 and 4
# workers, each with its own station answering after a fixed delay, over one
# queue beside a busy host. Prints throughput, the ratio to one worker and
# the longest host write wait, first with the host's default rollback
# journal, then in WAL mode.
#   bench/run_several_workers.sh [BUILD_DIR] [ASSETS] [DELAY_MS]
# Build first: cmake --build build --target several_workers_bench
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
assets="${2:-200}"
delay_ms="${3:-100}"
bench="$build/bench/several_workers_bench"
if [[ ! -x "$bench" ]]; then
  echo "run_several_workers.sh: $bench is not built (cmake --build $build --target several_workers_bench)" >&2
  exit 1
fi
"$bench" --assets "$assets" --delay-ms "$delay_ms"
echo
"$bench" --assets "$assets" --delay-ms "$delay_ms" --wal
