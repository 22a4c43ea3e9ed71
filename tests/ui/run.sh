#!/usr/bin/env bash
# Browser tests of the HTML interface (ui/). Installs the npm packages from
# the committed lock file when they are missing, then runs every
# tests/ui/*.test.js in Debian's chromium. The last line is "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")"

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "node and npm are needed (Debian packages nodejs, npm)"; echo "0 passed, 1 failed"; exit 1
fi
if [ ! -x "${SCREEN_CHROMIUM:-/usr/bin/chromium}" ]; then
  echo "chromium is needed (Debian package chromium)"; echo "0 passed, 1 failed"; exit 1
fi
if ! command -v ffmpeg >/dev/null; then
  echo "ffmpeg is needed to make the preview clip"; echo "0 passed, 1 failed"; exit 1
fi
if [ ! -d node_modules/playwright-core ]; then
  # The browser itself comes from Debian: never let the package fetch one.
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error || {
    echo "npm ci failed"; echo "0 passed, 1 failed"; exit 1; }
fi
exec node runner.js "$@"
