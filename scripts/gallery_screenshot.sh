#!/usr/bin/env bash
# Takes a screenshot of a gallery page (or any local HTML page) with headless
# Chromium, the way a browser shows it: images, outlines and boxes drawn.
#
#   scripts/gallery_screenshot.sh PAGE.html OUT.png [WIDTHxHEIGHT]
#
# The window defaults to 1280x1600 at scale 1. Needs Debian's chromium
# package (apt-get install chromium); exits 3 when it is not installed, 1
# when the screenshot fails (Chromium's messages then go to standard error).
# Chromium runs with a throw-away profile, no sandbox (so it works as root)
# and no network use beyond the file itself.
set -euo pipefail

if [ "$#" -lt 2 ] || [ "$#" -gt 3 ]; then
  sed -n '5,6s/^# \{0,1\}//p' "${BASH_SOURCE[0]}" >&2
  exit 2
fi
page="$1"
out="$2"
size="${3:-1280x1600}"
if ! [[ "$size" =~ ^[0-9]+x[0-9]+$ ]]; then
  echo "gallery_screenshot: size must be WIDTHxHEIGHT, not '$size'" >&2
  exit 2
fi
if [ ! -f "$page" ]; then
  echo "gallery_screenshot: no such page: $page" >&2
  exit 1
fi

browser=""
for candidate in chromium chromium-browser; do
  if command -v "$candidate" > /dev/null 2>&1; then
    browser="$(command -v "$candidate")"
    break
  fi
done
if [ -z "$browser" ]; then
  echo "gallery_screenshot: chromium is not installed (apt-get install chromium)" >&2
  exit 3
fi

page_abs="$(cd "$(dirname "$page")" && pwd)/$(basename "$page")"
out_dir="$(cd "$(dirname "$out")" && pwd)"
out_abs="$out_dir/$(basename "$out")"
profile="$(mktemp -d)"
log="$(mktemp)"
trap 'rm -rf "$profile" "$log"' EXIT

rm -f "$out_abs"
if ! timeout 120 "$browser" --headless --no-sandbox --disable-gpu --hide-scrollbars \
    --no-first-run --no-default-browser-check --disable-extensions --disable-sync \
    --user-data-dir="$profile" --force-device-scale-factor=1 \
    --window-size="${size/x/,}" --screenshot="$out_abs" "file://$page_abs" > "$log" 2>&1 \
    || [ ! -s "$out_abs" ]; then
  echo "gallery_screenshot: chromium made no screenshot of $page_abs:" >&2
  cat "$log" >&2
  exit 1
fi
echo "$out_abs"
