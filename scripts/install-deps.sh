#!/bin/sh
# Installs the Debian packages that kolva builds and tests with, when they are missing.
# As root it runs apt-get; otherwise it prints the line to run.
set -eu

PACKAGES="cmake ninja-build g++ pkg-config libsqlite3-dev libpq-dev postgresql \
qt6-base-dev qt6-charts-dev libqt6opengl6-dev qt6-tools-dev qt6-l10n-tools qt6-translations-l10n libcli11-dev nlohmann-json3-dev libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev \
fonts-liberation2 cups cups-client printer-driver-cups-pdf \
libcairo2-dev libfreetype-dev libfontconfig-dev libcups2-dev qpdf \
poppler-utils python3 libwmf-bin xvfb xauth xdotool imagemagick libmagickcore-6.q16-6-extra \
clang-format locales clang libclang-rt-14-dev sqlite3 libssl-dev slurm-wlm munge \
libboost1.81-dev prometheus-cpp-dev curl openssl wrk nodejs npm \
systemd haproxy python3-yaml strace \
dpkg-dev debhelper fakeroot lintian autopkgtest help2man"

# Locales with a decimal comma, under which the tests check that numbers are written and read
# the same as in the C locale.
LOCALES="de_DE.UTF-8 es_CO.UTF-8"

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
