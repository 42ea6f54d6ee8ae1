#!/bin/sh
# Installs the Debian packages that kolva builds and tests with, when they are missing.
# As root it runs apt-get; otherwise it prints the line to run.
set -eu

PACKAGES="cmake ninja-build g++ pkg-config libsqlite3-dev libpq-dev postgresql \
qt6-base-dev libcli11-dev nlohmann-json3-dev libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev \
fonts-liberation2 cups cups-client printer-driver-cups-pdf \
poppler-utils libwmf-bin xvfb xauth xdotool imagemagick libmagickcore-6.q16-6-extra clang-format \
libssl-dev slurm-wlm munge"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -z "$missing" ]; then
    echo "install-deps: every package is installed"
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: missing packages; run as root:"
    echo "  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends$missing"
    exit 1
fi

echo "install-deps: installing$missing"
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
