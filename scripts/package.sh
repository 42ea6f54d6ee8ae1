#!/bin/bash
# Builds the Debian packages of kolva into OUT from a clean copy of the committed tree (HEAD, as
# `git archive` gives it: nothing of the working folder's build/ or of uncommitted changes), with
# `dpkg-buildpackage -b -us -uc`; the package build runs the tests that need no server first. Then
# lintian checks the packages: an error or a warning fails the script.
#
#   scripts/package.sh OUT
#
# KOLVA_JOBS sets the build's and the tests' parallelism (default: the number of cores). A compiler
# cache in the environment (CMAKE_CXX_COMPILER_LAUNCHER=ccache) is used and keeps hitting across
# runs: the copy is always built under the same path.
set -euo pipefail
if [ $# -ne 1 ]; then
    echo "usage: $0 OUT" >&2
    exit 2
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
mkdir -p "$1"
out="$(cd "$1" && pwd)"
jobs=${KOLVA_JOBS:-$(nproc)}

version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
upstream=${version%-*}
# One fixed place per user, emptied first: the same paths give the compiler cache the same
# command lines.
work="${TMPDIR:-/tmp}/kolva-package-$(id -u)"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
tree="$work/kolva-$upstream"
git -C "$root" archive --format=tar --prefix="kolva-$upstream/" HEAD | tar -x -C "$work"
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
    echo "package.sh: uncommitted changes are not packaged (building HEAD $(git -C "$root" rev-parse --short HEAD))" >&2
fi

export CCACHE_BASEDIR="$work"
(cd "$tree" && dpkg-buildpackage -b -us -uc -j"$jobs")

# Earlier packages of kolva in OUT make way for these.
rm -f "$out"/kolva_*.changes "$out"/kolva_*.buildinfo "$out"/kolva*_*.deb "$out"/libkolva*_*.deb
changes="$work/kolva_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).changes"
# The .changes names every file the build made; they all go to OUT.
files=$(sed -n '/^Files:/,/^[^ ]/s/^ [0-9a-f]\{32\} [0-9]* [^ ]* [^ ]* //p' "$changes")
for f in $files; do
    cp "$work/$f" "$out/"
done
cp "$changes" "$out/"
echo "package.sh: lintian"
lintian --fail-on error,warning --info "$out/$(basename "$changes")"
echo "package.sh: packages in $out:"
(cd "$out" && ls -l ./*.deb)
