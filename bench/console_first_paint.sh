#!/usr/bin/env bash
# How soon the console shows its pages on a large library, and how much
# memory it holds while it is browsed.
#
#   bench/console_first_paint.sh [BUILD_DIR] [COUNT] [ROUNDS]
#
# Builds gallery_bench_library and lorvane-console (BUILD_DIR, default
# build/), makes a library of COUNT assets (default 100000): PHOTOS of them
# (default 600) done, the newest, each a 4000x3000 JPEG with three tags,
# boxes and outlines (the files are links to a few pictures); the others
# added in one transaction, 70% done, 20% pending, 10% failed, changed over
# the last two days, without files. Then it starts the console on it and:
#   1. the overview and the first assets page, each opened ROUNDS times
#      (default 3) in a fresh headless Chromium (1280x1600) through its
#      DevTools endpoint (bench/page_timing.py): first paint, first
#      contentful paint, largest contentful paint and load, in milliseconds
#      from the start of navigation, and their medians;
#   2. the 60 thumbnails of one assets page, made cold (a page the browser
#      has not shown), fetched six at a time as a browser does: seconds for
#      all of them;
#      then the same from the cache, one after another on one kept-alive
#      connection;
#   3. the console's peak resident memory (VmHWM) after 20 pages of assets
#      with their thumbnails.
# Needs Debian's chromium, curl and sqlite3.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
count="${2:-100000}"
rounds="${3:-3}"
photos="${PHOTOS:-600}"
browser="$(command -v chromium || command -v chromium-browser || true)"
if [ -z "$browser" ]; then
  echo "console_first_paint: chromium is not installed (apt-get install chromium)" >&2
  exit 3
fi
cmake --build "$build" --target gallery_bench_library lorvane-console >/dev/null
work="$(mktemp -d)"
console_pid=""
cleanup() {
  if [ -n "$console_pid" ]; then kill "$console_pid" 2>/dev/null || true; wait "$console_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
start=$(date +%s.%N)
"$build/bench/gallery_bench_library" "$work" "$photos" >/dev/null
sqlite3 "$work/library.sqlite3" <<SQL
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $count - $photos)
INSERT INTO assets (id, project_id, original_name, mime_type, storage_path, storage_url, sha256)
SELECT 'filler-' || i, 'project-' || (i % 20), 'IMG_' || i || '.jpg', 'image/jpeg',
       '/nonexistent/' || i || '.jpg', '/files/' || i, 'abcdef' || i FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $count - $photos)
INSERT INTO asset_ai (asset_id, status, caption, tags_json, model_version, updated_at)
SELECT 'filler-' || i,
       CASE WHEN i % 10 < 7 THEN 'done' WHEN i % 10 < 9 THEN 'pending' ELSE 'failed' END,
       'a caption ' || i, CASE WHEN i % 13 = 0 THEN '[]' ELSE '["tree", "sky"]' END, 'lorvane_station',
       strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-' || (60 + i % 172800) || ' seconds') FROM n;
COMMIT;
SQL
printf 'made a library of %s assets in %.1f s\n' "$count" "$(echo "$(date +%s.%N) - $start" | bc)"

"$build/bin/lorvane-console" --db "$work/library.sqlite3" --listen 127.0.0.1:0 > "$work/console.out" &
console_pid=$!
for _ in $(seq 100); do
  grep -q 'http://' "$work/console.out" 2>/dev/null && break
  sleep 0.1
done
base="$(grep -o 'http://127.0.0.1:[0-9]*' "$work/console.out")"
echo "console at $base"

one_round() {
  local profile port pid
  profile="$(mktemp -d)"
  port=$(( 20000 + RANDOM % 20000 ))
  "$browser" --headless --no-sandbox --disable-gpu --hide-scrollbars --no-first-run \
    --user-data-dir="$profile" --force-device-scale-factor=1 --window-size=1280,1600 \
    --remote-debugging-port="$port" about:blank >/dev/null 2>&1 &
  pid=$!
  timeout 120 python3 "$root/bench/page_timing.py" "$port" "$1" 8 ${2:+"$2"} || true
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$profile" 2>/dev/null || true
}

measure() {
  local label="$1" url="$2" warm="${3:-}"
  echo "$label"
  for _ in $(seq "$rounds"); do
    one_round "$url" "$warm"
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

measure "overview of $count assets, in a fresh browser" "$base/"
measure "overview of $count assets, from another page of the console (the failures)" "$base/" "$base/failures"
measure "first assets page (60 of $count), in a fresh browser" "$base/assets"
measure "first assets page (60 of $count), from the overview" "$base/assets" "$base/"

# A page the browser has not shown: its thumbnails are all made now,
# fetched as a browser fetches them: six at a time over kept-alive
# connections, from one process.
page=5
curl -s "$base/assets?page=$page" | grep -o '/thumb?id=[^"]*' | sed 's/&amp;/\&/g' > "$work/thumbs.txt"
start=$(date +%s.%N)
curl -s -Z --parallel-max 6 $(sed "s|^|$base|; s|$| -o /dev/null|" "$work/thumbs.txt")
printf '%s thumbnails of 4000x3000 photos made and served in %.2f s (six at a time)\n' \
  "$(wc -l < "$work/thumbs.txt")" "$(echo "$(date +%s.%N) - $start" | bc)"

# The same again from the cache, one after another on one kept-alive
# connection, as a browser reuses its connections.
start=$(date +%s.%N)
curl -s $(sed "s|^|$base|; s|$| -o /dev/null|" "$work/thumbs.txt")
printf 'the same %s from the cache on one kept-alive connection in %.2f s\n' \
  "$(wc -l < "$work/thumbs.txt")" "$(echo "$(date +%s.%N) - $start" | bc)"

for p in $(seq 10 29); do
  curl -s "$base/assets?page=$p" | grep -o '/thumb?id=[^"]*' | sed 's/&amp;/\&/g' |
    xargs -P 6 -I{} curl -s -o /dev/null "$base{}"
done
echo "console memory after 20 more pages: $(grep -E 'VmHWM|VmRSS' /proc/$console_pid/status | tr -s ' \t' ' ' | tr '\n' ' ')"
