#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) with clang, libFuzzer, AddressSanitizer and
# UBSan, and runs each one for a while.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# SECONDS is the run time of each target (default 600). TARGETs default to
# all of them: fuzz_tag_rules fuzz_response_readers. The build goes to
# build-fuzz under the repository root, or to $LORVANE_FUZZ_BUILD; the
# corpus that a run grows stays in the build directory, seeded from
# fuzz/corpus/<name>. A finding stops the run with a non-zero status and
# leaves the input as <build>/artifacts/<target>-crash-... .
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-600}"
shift || true
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  targets=(fuzz_tag_rules fuzz_response_readers)
fi
build="${LORVANE_FUZZ_BUILD:-$root/build-fuzz}"
jobs="${LORVANE_FUZZ_JOBS:-1}"

cmake -S "$root/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$jobs" --target "${targets[@]}"

mkdir -p "$build/artifacts"
for target in "${targets[@]}"; do
  name="${target#fuzz_}"
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$build/artifacts/$target-")
  if [ -f "$root/fuzz/$name.dict" ]; then
    options+=(-dict="$root/fuzz/$name.dict")
  fi
  echo "== $target for ${seconds}s"
  "$build/$target" "${options[@]}" "$corpus" "$root/fuzz/corpus/$name"
done
