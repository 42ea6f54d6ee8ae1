#!/bin/bash
# scripts/install-deps.sh on a machine where nothing is installed, as a user who is not root: it
# names what to install. Building and running need no server; --test adds the servers and tools
# of the tests and the locales they run under.
set -euo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
# Nothing is installed, no locale is generated, the user is not root.
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/locale"
printf '#!/bin/sh\necho 1000\n' >"$work/bin/id"
chmod +x "$work/bin/"*

fail() {
    echo "install_deps_test: $*" >&2
    exit 1
}

# The packages of the apt-get line the script prints.
packages() {
    local out status=0
    out=$(PATH="$work/bin:$PATH" sh "$script" "$@" 2>&1) || status=$?
    [ "$status" -eq 1 ] || fail "install-deps.sh $* exited $status, not 1: $out"
    echo "$out" >"$work/said"
    grep -o 'install -y --no-install-recommends.*' <<<"$out" | cut -d' ' -f4- | tr ' ' '\n' |
        sed '/^$/d' | sort
}

build=$(packages)
tests=$(packages --test)
grep -q "generate: de_DE.UTF-8 es_CO.UTF-8" "$work/said" || fail "--test names no locales"

for p in cmake g++ ninja-build qt6-base-dev libharfbuzz-dev libcups2-dev libpq-dev libsqlite3-dev \
    libgtest-dev fonts-liberation2; do
    grep -qx "$p" <<<"$build" || fail "building needs $p"
done
for p in postgresql slurm-wlm munge clang cups xvfb poppler-utils libwmf-bin clang-format \
    locales; do
    grep -qx "$p" <<<"$build" && fail "$p is for the tests, not for building"
    grep -qx "$p" <<<"$tests" || fail "--test does not install $p"
done
# --test installs everything building needs too.
missing=$(comm -23 <(echo "$build") <(echo "$tests"))
[ -z "$missing" ] || fail "--test leaves out: $missing"
PATH="$work/bin:$PATH" sh "$script" --bogus >/dev/null 2>&1 && fail "an unknown option is accepted"
echo "install_deps_test: ok ($(wc -l <<<"$build") packages to build, $(wc -l <<<"$tests") with the tests)"
