#!/usr/bin/env bash
# Configures and builds everything into build/ (programs in build/bin/, which
# the repository's bin/ links to).
#   scripts/build.sh [--dir NAME] [CMAKE_OPTION ...]
# --dir builds into NAME under the repository instead (its own bin/). Where
# ccache is installed, compiles go through it, keyed on paths relative to the
# repository, so another clone or build folder of the same sources reuses them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$root/build"
if [ "${1:-}" = "--dir" ]; then
  dir="$root/$2"
  shift 2
fi
launcher=()
if command -v ccache > /dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
fi
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "$@" > "$dir.log" 2>&1 ||
  { cat "$dir.log"; exit 1; }
cmake --build "$dir" -j"$(nproc)"
