#!/usr/bin/env python3
"""One version everywhere: the CMake project's VERSION is what `kolva --version`,
`kolva-desktop --version`, `kolva-server --version`, the library's kolva_version() and debian/changelog (its upstream part)
say.

    version.py --project VERSION --kolva KOLVA --desktop KOLVA_DESKTOP --server KOLVA_SERVER
               --probe PROBE --changelog debian/changelog

PROBE is a C host that prints kolva_version(). Exit status 0 when all agree; each disagreement is
named on standard error.
"""

import argparse
import re
import subprocess
import sys


def output(cmd):
    done = subprocess.run(cmd, capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"{' '.join(cmd)} exited with status {done.returncode}: {done.stderr}")
    return done.stdout.strip()


def upstream(debian_version):
    """The upstream part of a Debian version: no epoch, no Debian revision."""
    version = debian_version.split(":", 1)[-1]
    return version.rsplit("-", 1)[0] if "-" in version else version


def main():
    p = argparse.ArgumentParser()
    for name in ("project", "kolva", "desktop", "server", "probe", "changelog"):
        p.add_argument(f"--{name}", required=True)
    a = p.parse_args()
    if not re.fullmatch(r"\d+\.\d+\.\d+", a.project):
        raise SystemExit(f"the project's version {a.project!r} is not MAJOR.MINOR.PATCH")
    said = {
        "kolva --version": output([a.kolva, "--version"]),
        "kolva-desktop --version": output([a.desktop, "--version"]),
        "kolva-server --version": output([a.server, "--version"]),
        "kolva_version()": output([a.probe]),
        "debian/changelog": upstream(output(["dpkg-parsechangelog", "-l", a.changelog,
                                             "-S", "Version"])),
    }
    expected = {
        "kolva --version": f"kolva {a.project}",
        "kolva-desktop --version": f"kolva-desktop {a.project}",
        "kolva-server --version": f"kolva-server {a.project}",
        "kolva_version()": a.project,
        "debian/changelog": a.project,
    }
    wrong = [f"{where} says {said[where]!r}, the project is {a.project} (expected "
             f"{expected[where]!r})" for where in said if said[where] != expected[where]]
    for line in wrong:
        print(line, file=sys.stderr)
    if not wrong:
        print(f"version {a.project} everywhere: " + ", ".join(said))
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
