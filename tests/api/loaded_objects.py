#!/usr/bin/env python3
"""What the dynamic loader maps for the library, read from its own log (LD_DEBUG=files):
`ldd libkolva.so.1` and a C host printing a PDF from SQLite map no Qt and no libpq; the same host
on PostgreSQL (when KOLVA_TEST_PG_URL names a server) maps libkolva-pg.so and libpq, still no Qt.

Usage: loaded_objects.py --lib LIBKOLVA --host THREADS_HOST --kolva KOLVA --work DIR"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HEAVY = re.compile(r"libQt|libpq\.|libkolva-qt|libkolva-pg")


def loaded(command, env=None):
    """The objects the loader opened while running `command`, by the names of its log."""
    run_env = dict(os.environ if env is None else env)
    run_env["LD_DEBUG"] = "files"
    run = subprocess.run(command, env=run_env, capture_output=True, text=True)
    if run.returncode != 0:
        # What the command said, without the loader's log.
        said = [l for l in run.stderr.splitlines() if not re.match(r"\s*\d+:", l)]
        sys.stderr.write("\n".join(said[-60:]) + "\n")
        sys.exit(f"loaded_objects: {command[0]} failed (exit {run.returncode})")
    # ldd is a script: only the processes whose log names the library are the loader's.
    # In ldd's tracing run the loader writes its log to standard output.
    by_pid, ours = {}, set()
    for line in (run.stderr + "\n" + run.stdout).splitlines():
        m = re.match(r"\s*(\d+):\s+file=(\S+)\s+\[\d+\];", line)
        if m:
            by_pid.setdefault(m.group(1), set()).add(os.path.basename(m.group(2)))
            if "libkolva.so" in line:
                ours.add(m.group(1))
    names = set()
    for pid in ours:
        names |= by_pid[pid]
    return names


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--lib", required=True)
    ap.add_argument("--host", required=True)
    ap.add_argument("--kolva", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    # TAV:TMPFILE holds 60 characters: the statements go to a short folder of their own.
    out_root = tempfile.mkdtemp(prefix="kolva-ld-")
    try:
        failures = check(args, out_root)
    finally:
        shutil.rmtree(out_root, ignore_errors=True)
    if failures:
        sys.exit("loaded_objects: " + "\nloaded_objects: ".join(failures))


def check(args, out_root):
    failures = []

    ldd = loaded(["ldd", args.lib])
    heavy = sorted(n for n in ldd if HEAVY.search(n))
    if not ldd:
        failures.append("the loader's log of ldd names no object at all")
    if heavy:
        failures.append(f"ldd of the library maps {heavy}")
    print(f"loaded_objects: ldd {os.path.basename(args.lib)}: {len(ldd)} objects")

    db = os.path.join(args.work, "demo.sqlite")
    subprocess.run([args.kolva, "init", "--demo", "--db", db], check=True,
                   stdout=subprocess.DEVNULL)
    os.makedirs(os.path.join(out_root, "out"))
    pdf_run = loaded([args.host, db, os.path.join(out_root, "out"), "1"])
    heavy = sorted(n for n in pdf_run if HEAVY.search(n))
    if not any(n.startswith("libkolva.so") for n in pdf_run):
        failures.append("the host's run did not load libkolva.so.1: the log was not read right")
    if heavy:
        failures.append(f"a C host's PDF run maps {heavy}")
    print(f"loaded_objects: a C host's PDF run (SQLite): {len(pdf_run)} objects")

    url = os.environ.get("KOLVA_TEST_PG_URL")
    if url:
        name = f"kolva_loaded_{os.getpid()}"
        psql = ["psql", "-X", "-q", "-d", url]
        env = dict(os.environ, PGOPTIONS="-c client_min_messages=warning")
        subprocess.run(psql + ["-c", f"DROP DATABASE IF EXISTS {name}", "-c",
                               f"CREATE DATABASE {name}"], check=True, env=env)
        try:
            pg = url.rsplit("/", 1)[0] + "/" + name
            subprocess.run([args.kolva, "init", "--demo", "--db", pg], check=True,
                           stdout=subprocess.DEVNULL)
            out = os.path.join(out_root, "out-pg")
            os.makedirs(out)
            pg_run = loaded([args.host, pg, out, "1"])
            for needed in ("libkolva-pg.so", "libpq.so.5"):
                if needed not in pg_run:
                    failures.append(f"a run on PostgreSQL did not load {needed}")
            qt = sorted(n for n in pg_run if re.search(r"libQt|libkolva-qt", n))
            if qt:
                failures.append(f"a run on PostgreSQL maps {qt}")
            print(f"loaded_objects: the same run on PostgreSQL: {len(pg_run)} objects")
        finally:
            subprocess.run(psql + ["-c", f"DROP DATABASE IF EXISTS {name}"], env=env)
    else:
        print("loaded_objects: KOLVA_TEST_PG_URL unset: the PostgreSQL run is skipped")
    return failures


if __name__ == "__main__":
    main()
