#!/bin/sh
# Runs the browser tests of the employee's page (self_service.test.mjs):
#   run.sh OUT_DIR KOLVA KOLVA_SERVER
# installs the pinned modules of package-lock.json into OUT_DIR/node (npm ci, no browser
# download; again only when the lock file changed) and leaves the screenshots in
# OUT_DIR/screenshots.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=$1
modules=$out/node
mkdir -p "$modules"
for tool in node npm; do
    command -v "$tool" >/dev/null 2>&1 || { echo "run.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
[ -x "${CHROMIUM:-/usr/bin/chromium}" ] ||
    { echo "run.sh: ${CHROMIUM:-/usr/bin/chromium} is missing (scripts/install-deps.sh)" >&2; exit 1; }
if ! cmp -s "$here/package-lock.json" "$modules/package-lock.json" ||
   [ ! -d "$modules/node_modules/playwright-core" ] || [ ! -d "$modules/node_modules/axe-core" ]; then
    cp "$here/package.json" "$here/package-lock.json" "$modules/"
    (cd "$modules" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi
KOLVA=$2 KOLVA_SERVER=$3 KOLVA_NODE_MODULES=$modules KOLVA_SCREENSHOTS=$out/screenshots \
    exec node --test --test-reporter=spec "$here/self_service.test.mjs"
