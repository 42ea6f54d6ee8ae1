#!/bin/sh
# systemd-analyze verify on the shipped unit with ExecStart= pointing at the built kolva-server.
# verify exits 0 even when it ignores a setting it does not know, so any word it says fails.
# Usage: verify_unit.sh UNIT SERVER_BINARY WORK_DIR
set -eu
unit=$1 server=$2 work=$3
mkdir -p "$work"
sed "s|/usr/bin/kolva-server|$server|" "$unit" >"$work/kolva-server.service"
out=$(systemd-analyze verify "$work/kolva-server.service" 2>&1) || { echo "$out"; exit 1; }
if [ -n "$out" ]; then
    echo "verify_unit: systemd-analyze verify reports:"
    echo "$out"
    exit 1
fi
# Every option ExecStart= passes is one that the server's --help lists.
known=$("$server" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
passed=$(sed -n '/^ExecStart=/,/[^\\]$/p' "$unit" | grep -o -- '--[a-z][a-z-]*' | sort -u)
for option in $passed; do
    if ! printf '%s\n' "$known" | grep -qx -- "$option"; then
        echo "verify_unit: ExecStart= passes $option, which kolva-server does not know"
        exit 1
    fi
done
echo "verify_unit: $unit verified; ExecStart= options:" $passed
