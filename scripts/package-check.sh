#!/bin/bash
# The packages step of scripts/test.sh: builds the Debian packages into OUT (scripts/package.sh:
# the tests that need no server, lintian), installs them with apt, runs the smoke test of the
# installed programs (debian/tests/smoke, then the same as an autopkgtest on this machine), purges
# them and checks that no file of kolva is left.
#
#   scripts/package-check.sh OUT
#
# Run it under scripts/with-services.sh so that the smoke test reaches a PostgreSQL server. It needs
# root (apt-get) and refuses to run while a kolva package is installed already.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
[ $# -eq 1 ] || { echo "usage: $0 OUT" >&2; exit 2; }
mkdir -p "$1"
out="$(cd "$1" && pwd)"
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -q "$@"; }

./scripts/package.sh "$out"

debs=("$out"/*.deb)
packages=()
for deb in "${debs[@]}"; do packages+=("$(dpkg-deb -f "$deb" Package)"); done
for p in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "installed"; then
        echo "package-check: $p is installed already; purge it first" >&2
        exit 1
    fi
done

purge() { apt_get purge "${packages[@]}" >/dev/null || true; }
trap purge EXIT
echo "package-check: apt-get install ${debs[*]##*/}"
apt_get install --no-install-recommends "${debs[@]}" >/dev/null
listed="$out/installed-files.txt"
for p in "${packages[@]}"; do dpkg -L "$p"; done | sort -u >"$listed"

rc=0
echo "package-check: debian/tests/smoke"
debian/tests/smoke || rc=1
if command -v autopkgtest >/dev/null; then
    echo "package-check: autopkgtest (null runner)"
    # The packages are installed already: the tests run from a clean copy of the tree, built not
    # again (--no-built-binaries), against what apt installed.
    tree=$(mktemp -d)
    git archive --format=tar HEAD | tar -x -C "$tree"
    autopkgtest --no-built-binaries --env="KOLVA_TEST_PG_URL=${KOLVA_TEST_PG_URL:-}" "$tree/" \
        -- null || rc=1
    rm -rf "$tree"
else
    echo "package-check: autopkgtest is not installed; the smoke test ran directly only" >&2
    rc=1
fi

echo "package-check: apt-get purge ${packages[*]}"
trap - EXIT
apt_get purge "${packages[@]}" >/dev/null
# Nothing of kolva stays: no file the packages listed (folders shared with others may), and none
# of the places a kolva package could leave data in.
left=$(while read -r f; do [ -e "$f" ] && [ ! -d "$f" ] && echo "$f"; done <"$listed" || true)
left+=$(ls -d /etc/kolva* /var/lib/kolva* /var/log/kolva* /var/cache/kolva* /usr/lib/kolva \
    /usr/lib/*/kolva /usr/share/doc/kolva* /usr/share/doc/libkolva* 2>/dev/null || true)
if [ -n "$left" ]; then
    echo "package-check: left after apt-get purge:" >&2
    echo "$left" >&2
    rc=1
else
    echo "package-check: $(wc -l <"$listed") files installed, none left after purge"
fi
exit "$rc"
