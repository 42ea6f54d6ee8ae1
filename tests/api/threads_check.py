#!/usr/bin/env python3
"""Runs threads_host (four threads printing four loans at once, round after round) over a fresh
demo database and reads every PDF back with poppler's pdftotext: each file must hold its own
loan and employee and no other thread's. Under ThreadSanitizer any report fails the run.

Usage: threads_check.py --host THREADS_HOST --kolva KOLVA --work DIR --rounds N"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

LOANS = {"52345678": "V-22-014", "43555666": "E-23-003", "79111222": "C-24-007",
         "80777888": "L-24-021"}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--kolva", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--rounds", type=int, required=True)
    args = ap.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    # The statements' names go into TAV:TMPFILE, which holds 60 characters: a short folder of its
    # own keeps them within it wherever the build tree lies.
    out = tempfile.mkdtemp(prefix="kolva-threads-")
    try:
        check(args, out)
    finally:
        shutil.rmtree(out, ignore_errors=True)


def check(args, out):
    db = os.path.join(args.work, "demo.sqlite")
    subprocess.run([args.kolva, "init", "--demo", "--db", db], check=True,
                   stdout=subprocess.DEVNULL)
    env = dict(os.environ)
    env["TSAN_OPTIONS"] = "halt_on_error=1 exitcode=66 second_deadlock_stack=1"
    # TAV:TMPFILE holds 60 characters: the files are named from the output folder itself ("."),
    # so that the test passes in a build folder of any depth.
    run = subprocess.run([os.path.abspath(args.host), os.path.abspath(db), ".", str(args.rounds)],
                         env=env, text=True, capture_output=True, cwd=out)
    if run.returncode != 0:
        sys.stderr.write(run.stderr)
        what = "ThreadSanitizer reported a fault" if run.returncode == 66 else "a run failed"
        sys.exit(f"threads_check: {what} (exit {run.returncode})")
    written = [line.split() for line in run.stdout.splitlines()]
    expected = 4 * args.rounds
    if len(written) != expected:
        sys.exit(f"threads_check: {len(written)} statements reported, {expected} expected")
    files = sorted(os.listdir(out))
    if len(files) != expected:
        sys.exit(f"threads_check: {len(files)} files written, {expected} expected: {files[:8]}")
    wrong = []
    for path, employee, loan in written:
        text = subprocess.run(["pdftotext", os.path.join(out, path), "-"], check=True,
                              capture_output=True, text=True).stdout
        others = [n for e, n in LOANS.items() if n != loan and n in text]
        if f"Empleado : {employee}" not in text or f"Prestamo No. : {loan}" not in text or others:
            wrong.append(f"{os.path.basename(path)}: expected {employee} {loan}, "
                         f"other loans in it: {others}")
    if wrong:
        sys.exit("threads_check: files that do not hold their own loan:\n" + "\n".join(wrong))
    print(f"threads_check: {expected} statements in 4 threads, each file its own loan")


if __name__ == "__main__":
    main()
