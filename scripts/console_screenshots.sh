#!/usr/bin/env bash
# Takes the README's screenshots of the console's pages (docs/console-*.png):
# runs the console's browser test, which walks every page in headless
# Chromium on a small library, with LORVANE_CONSOLE_SCREENSHOTS set.
#
#   scripts/console_screenshots.sh [BUILD_DIR]
#
# Needs a build (scripts/build.sh) and scripts/setup.sh --with-browser.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
LORVANE_CONSOLE_SCREENSHOTS="$root/docs" "$build/tests/console_browser_test" \
  --gtest_filter='ConsoleBrowser.*' --gtest_brief=1
ls "$root"/docs/console-*.png
