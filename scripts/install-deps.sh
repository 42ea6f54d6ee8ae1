#!/bin/sh
# Installs the Debian packages that kolva needs, when they are missing.
#   install-deps.sh          what building and running kolva need (the README's first command)
#   install-deps.sh --test   that, and the servers and tools the tests use (scripts/test.sh)
# As root it runs apt-get; otherwise it prints the line to run.
set -eu

usage() {
    echo "usage: install-deps.sh [--test]" >&2
    exit 2
}
with_tests=0
for arg in "$@"; do
    case $arg in
        --test) with_tests=1 ;;
        -h | --help)
            sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//'
            exit 0
            ;;
        *) usage ;;
    esac
done

# Building (compiler, build tools, the libraries' headers, the test and benchmark frameworks the
# default build compiles) and running (the fonts the statement is set in, Qt's translations).
BUILD_PACKAGES="cmake g++ libbenchmark-dev libcli11-dev libcups2-dev libdeflate-dev \
libfmt-dev libfontconfig-dev libfreetype-dev libgmock-dev libgtest-dev libharfbuzz-dev libboost1.81-dev libpq-dev \
libqt6opengl6-dev libsqlite3-dev libssl-dev ninja-build nlohmann-json3-dev pkg-config \
prometheus-cpp-dev \
qt6-base-dev qt6-charts-dev qt6-l10n-tools qt6-tools-dev qt6-translations-l10n \
fonts-liberation2"

# The tests: a PostgreSQL server, a CUPS daemon with a PDF queue, a Slurm cluster of one node,
# an X server for the windows, the readers of what the program writes (poppler, libwmf, qpdf,
# ImageMagick, groff), the sanitizer and fuzzing compiler, the format check, the shell tools; for
# the statement service its HTTP clients (curl, openssl s_client), wrk for bench/, Node for the
# OpenAPI validator, systemd-analyze, HAProxy, YAML and strace for its deployment files; ReportLab
# for the floor of a Python peer in bench/peer_floor.sh; the tools that build, check and try the
# Debian packages.
TEST_PACKAGES="clang clang-format cups cups-client curl groff-base haproxy imagemagick \
libclang-rt-14-dev libmagickcore-6.q16-6-extra libwmf-bin locales munge nodejs openssl \
poppler-utils postgresql printer-driver-cups-pdf python3 python3-reportlab python3-yaml qpdf \
slurm-wlm sqlite3 strace systemd wrk xauth xdotool xvfb \
autopkgtest debhelper dpkg-dev fakeroot help2man lintian"

# The browser tests of the employee's page: Debian's chromium, driven through node by the pinned
# modules of tests/browser/package-lock.json (npm ci). A node that brings its own npm needs no
# Debian npm.
TEST_PACKAGES="$TEST_PACKAGES chromium"
command -v npm >/dev/null 2>&1 || TEST_PACKAGES="$TEST_PACKAGES npm"

PACKAGES="$BUILD_PACKAGES"
[ "$with_tests" -eq 1 ] && PACKAGES="$PACKAGES $TEST_PACKAGES"

# Locales with a decimal comma, under which the tests check that numbers are written and read
# the same as in the C locale.
LOCALES=""
[ "$with_tests" -eq 1 ] && LOCALES="de_DE.UTF-8 es_CO.UTF-8"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

# A locale is there when `locale -a` lists it (it spells UTF-8 as utf8).
has_locale() {
    want=$(echo "$1" | sed 's/UTF-8$/utf8/')
    locale -a 2>/dev/null | grep -qx "$want"
}

missing_locales=""
for l in $LOCALES; do
    has_locale "$l" || missing_locales="$missing_locales $l"
done

if [ -z "$missing" ] && [ -z "$missing_locales" ]; then
    echo "install-deps: every package and locale is installed"
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: missing packages or locales; run as root:"
    [ -n "$missing" ] &&
        echo "  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends$missing"
    [ -n "$missing_locales" ] && echo "  then this script again to generate:$missing_locales"
    exit 1
fi

if [ -n "$missing" ]; then
    echo "install-deps: installing$missing"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
fi

# Generate the locales: uncomment them in /etc/locale.gen (added when absent), then locale-gen.
# Running it again changes nothing.
if [ -n "$missing_locales" ]; then
    echo "install-deps: generating locales$missing_locales"
    for l in $missing_locales; do
        line="$l UTF-8"
        if grep -q "^# *$line\$" /etc/locale.gen; then
            sed -i "s/^# *$line\$/$line/" /etc/locale.gen
        elif ! grep -q "^$line\$" /etc/locale.gen; then
            echo "$line" >> /etc/locale.gen
        fi
    done
    locale-gen
fi
