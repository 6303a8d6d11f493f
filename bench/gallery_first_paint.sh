#!/usr/bin/env bash
# How soon a browser shows a gallery page of full-size photos.
#
#   bench/gallery_first_paint.sh [BUILD_DIR] [COUNT] [ROUNDS]
#
# Builds gallery_bench_library and lorvane-gallery (BUILD_DIR, default
# build/), makes a library of COUNT done assets (default 300), each a
# 4000x3000 JPEG with three tags, boxes and outlines, writes its gallery page
# (linked images, and with --embed), and opens each page in headless
# Chromium (window 1280x1600) ROUNDS times (default 5), each time in a fresh
# browser driven through its DevTools endpoint (bench/page_timing.py), so
# images off screen stay lazy as on a screen. Prints, in milliseconds from the start of navigation, the first
# paint, first contentful paint, largest contentful paint (the visible photos
# shown), the load event, and how many images had arrived 5 s after the
# start, for each round, and their medians. Needs Debian's chromium.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
count="${2:-300}"
rounds="${3:-5}"
browser="$(command -v chromium || command -v chromium-browser || true)"
if [ -z "$browser" ]; then
  echo "gallery_first_paint: chromium is not installed (apt-get install chromium)" >&2
  exit 3
fi
cmake --build "$build" --target gallery_bench_library lorvane-gallery >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/bench/gallery_bench_library" "$work" "$count"

# One round in a fresh browser with an empty profile: the page's timings
# as one JSON line (bench/page_timing.py).
one_round() {
  local profile port pid
  profile="$(mktemp -d)"
  port=$(( 20000 + RANDOM % 20000 ))
  "$browser" --headless --no-sandbox --disable-gpu --hide-scrollbars --no-first-run \
    --user-data-dir="$profile" --force-device-scale-factor=1 --window-size=1280,1600 \
    --remote-debugging-port="$port" about:blank >/dev/null 2>&1 &
  pid=$!
  timeout 120 python3 "$root/bench/page_timing.py" "$port" "file://$1" 5 || true
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$profile"
}

measure() {
  local label="$1" page="$2"
  echo "$label: $(du -h "$page" | cut -f1) page"
  for _ in $(seq "$rounds"); do
    one_round "$page"
  done | python3 -c '
import json, statistics, sys
rows = [json.loads(line) for line in sys.stdin if line.strip()]
keys = ["first-paint", "first-contentful-paint", "largest-contentful-paint", "load", "images"]
nan = float("nan")
def show(label, values):
    print(label + "  ".join("%s %6.0f" % (k, v if v is not None else nan) for k, v in zip(keys, values)))
for r in rows:
    show("  ", [r.get(k) for k in keys])
show("  median ", [statistics.median(r.get(k) or nan for r in rows) for k in keys])
'
}

start=$(date +%s.%N)
"$build/bin/lorvane-gallery" --db "$work/library.sqlite3" --out "$work/linked.html" --limit 0 >/dev/null
linked=$(date +%s.%N)
"$build/bin/lorvane-gallery" --db "$work/library.sqlite3" --out "$work/embedded.html" --limit 0 --embed >/dev/null
embedded=$(date +%s.%N)
printf 'lorvane-gallery wrote the linked page in %.2f s, the embedded one in %.2f s\n' \
  "$(echo "$linked - $start" | bc)" "$(echo "$embedded - $linked" | bc)"
measure "$count linked full-size photos" "$work/linked.html"
measure "$count embedded reduced copies" "$work/embedded.html"
