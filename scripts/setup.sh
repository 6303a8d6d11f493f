#!/usr/bin/env bash
# Installs the Debian packages the worker needs to build, test and run (and
# to build, lint and check its own package and its metrics: dpkg-dev,
# lintian, python3-prometheus-client) and to hold its layout (clang-format).
# Idempotent: asks apt only when a package is missing.
#   scripts/setup.sh                 what building and running need
#   scripts/setup.sh --with-browser  and headless Chromium, for the tests
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  libsqlite3-dev libsqlitecpp-dev sqlite3
  rapidjson-dev libutf8proc-dev
  libcurl4-openssl-dev libcpp-httplib-dev libmicrohttpd-dev
  libvips-dev libjpeg62-turbo-dev libopenblas-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  dpkg-dev lintian python3-prometheus-client
  ccache clang-format
)
# The test suite also takes a screenshot of the gallery page, and walks the
# console's pages with npm's puppeteer-core driving that same chromium.
if [ "${1:-}" = "--with-browser" ]; then
  packages+=(chromium fonts-dejavu-core)
  if ! command -v npm > /dev/null 2>&1; then
    packages+=(nodejs npm)
  fi
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=""
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# puppeteer-core at the version package-lock.json names; it downloads no
# browser (it is pointed at /usr/bin/chromium).
if [ "${1:-}" = "--with-browser" ]; then
  browser_tests="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/tools/console_browser"
  if [ ! -d "$browser_tests/node_modules/puppeteer-core" ]; then
    echo "setup: npm ci in $browser_tests"
    (cd "$browser_tests" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
