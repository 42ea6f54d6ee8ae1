#!/bin/bash
# Runs a command with the services the tests need, started privately and stopped afterwards:
#   - a throwaway PostgreSQL 15 cluster on a loopback port  -> KOLVA_TEST_PG_URL
#   - a private CUPS daemon on a Unix socket                -> CUPS_SERVER and KOLVA_TEST_CUPS_*
#   - headless Qt                                           -> QT_QPA_PLATFORM=offscreen
# Usage: scripts/with-services.sh COMMAND [ARGS...]
set -u
HERE="$(cd "$(dirname "$0")" && pwd)"

export QT_QPA_PLATFORM=offscreen
XDG_RUNTIME_DIR="$(mktemp -d)"; chmod 700 "$XDG_RUNTIME_DIR"; export XDG_RUNTIME_DIR

cleanup() {
    [ -n "${KOLVA_CUPS_STOP:-}" ] && "$KOLVA_CUPS_STOP" >/dev/null 2>&1
    [ -n "${KOLVA_PG_STOP:-}" ] && "$KOLVA_PG_STOP" >/dev/null 2>&1
    rm -rf "$XDG_RUNTIME_DIR"
}
trap cleanup EXIT

# shellcheck source=scripts/pg-cluster.sh
[ -f "$HERE/pg-cluster.sh" ] && . "$HERE/pg-cluster.sh"
# shellcheck source=scripts/cups-daemon.sh
[ -f "$HERE/cups-daemon.sh" ] && . "$HERE/cups-daemon.sh"

"$@"
