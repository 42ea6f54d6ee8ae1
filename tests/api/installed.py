#!/usr/bin/env python3
"""Tests of the installed library, as a host developer meets it.

    installed.py STEP --build BUILD_DIR --source SOURCE_DIR --work WORK_DIR --kolva KOLVA_BINARY
                 [--sanitize FLAGS]

STEP is one of:
  install        cmake --install into WORK/prefix; a demo database WORK/demo.sqlite with one more
                 employee whose payroll type has no TNM record, and a loan of theirs;
  c-host         builds examples/host.c with `pkg-config --cflags --libs kolva` and runs it;
  python-host    runs examples/host.py on the installed library;
  cmake-package  builds examples/ with find_package(kolva) and runs that host;
  docs-example   builds and runs the C program of docs/embedding.md;
  symbols        `nm -D --defined-only` of the installed library is the header's function list;
  modules        the installed library finds its modules in the installed tree: the Qt face
                 (libkolva-qt.so) and the PostgreSQL backend (libkolva-pg.so);
  header         the installed headers are kolva/kolva.h alone, and it compiles as C89 and C++;
  program        the installed kolva creates a new SQLite file with the demo company and prints
                 a statement from it into a PDF;
  postgres       the installed kolva loads its PostgreSQL module: a refused connection is a
                 connection error, and with $KOLVA_TEST_PG_URL it prints the demo statement from
                 a database of its own on that server.
A library built with sanitizers (FLAGS: its -fsanitize= options, e.g. "-fsanitize=address") needs
their runtime loaded before any other library, so the C hosts are built with the same FLAGS and
the Python host runs with the library's AddressSanitizer runtime preloaded.
Exit status 0 when the step passed; what failed is written to standard error.
"""

import argparse
import os
import re
import shutil
import sqlite3
import subprocess
import sys


def run(cmd, **kw):
    print("+", " ".join(cmd), flush=True)
    done = subprocess.run(cmd, capture_output=True, text=True, **kw)
    sys.stdout.write(done.stdout)
    sys.stderr.write(done.stderr)
    if done.returncode != 0:
        raise SystemExit(f"{cmd[0]} exited with status {done.returncode}")
    return done.stdout


def installed_library(prefix):
    for libdir in ("lib", "lib64", "lib/x86_64-linux-gnu"):
        path = os.path.join(prefix, libdir, "libkolva.so.1")
        if os.path.exists(path):
            return path
    raise SystemExit(f"no libkolva.so.1 under {prefix}")


def pkg_env(prefix):
    lib = os.path.dirname(installed_library(prefix))
    env = dict(os.environ)
    env["PKG_CONFIG_PATH"] = os.path.join(lib, "pkgconfig")
    env["LD_LIBRARY_PATH"] = lib
    return env


# The payroll-type case needs an employee whose TIPO_NOM has no TNM row, and a loan of theirs.
ORPHAN_EMPLOYEE = "99999999"
ORPHAN_LOAN = "S-99-001"


def step_install(a):
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    prefix = os.path.join(a.work, "prefix")
    run(["cmake", "--install", a.build, "--prefix", prefix])
    db = os.path.join(a.work, "demo.sqlite")
    run([a.kolva, "init", "--demo", "--db", db])
    con = sqlite3.connect(db)
    con.execute("INSERT INTO EMP (EMPLEADO, APELLIDOS, NOMBRES, TIPO_NOM, CLASE_NOM) "
                "VALUES (?, 'Sin Nomina', 'Ana', 'ZZZ', 'ADM')", (ORPHAN_EMPLOYEE,))
    con.execute("INSERT INTO MSP (EMPLEADO, N_PRESTAMO, DESCRIPCION, CLASE_PRE, F_INICIO, VALOR, "
                "CUOTA, PLAZO, AMORTIZACION, TIPOANO, FORMAPAGO) SELECT ?, ?, DESCRIPCION, "
                "CLASE_PRE, F_INICIO, VALOR, CUOTA, PLAZO, AMORTIZACION, TIPOANO, FORMAPAGO "
                "FROM MSP LIMIT 1", (ORPHAN_EMPLOYEE, ORPHAN_LOAN))
    con.commit()


def check_pdf(path):
    text = run(["pdftotext", "-layout", path, "-"])
    if "Impresion de Libranzas" not in text or "V-22-014" not in text:
        raise SystemExit(f"{path} is not the statement of V-22-014")


def step_c_host(a):
    prefix = os.path.join(a.work, "prefix")
    env = pkg_env(prefix)
    flags = run(["pkg-config", "--cflags", "--libs", "kolva"], env=env).split()
    exe = os.path.join(a.work, "c-host")
    run(["cc", "-std=c99", "-Wall", "-Wextra", "-pedantic", "-Werror", *a.sanitize,
         os.path.join(a.source, "examples", "host.c"), *flags, "-o", exe], env=env)
    # TAV:TMPFILE holds 60 characters: the hosts write their PDF into the working directory.
    out = run([exe, "demo.sqlite", "c-host.pdf", "52345678", "V-22-014", ORPHAN_EMPLOYEE,
               ORPHAN_LOAN], env=env, cwd=a.work)
    if "all checks passed" not in out:
        raise SystemExit("the C host did not pass its checks")
    check_pdf(os.path.join(a.work, "c-host.pdf"))


def asan_runtime(lib):
    """The AddressSanitizer runtime that the library LIB needs, or None."""
    for line in run(["ldd", lib]).splitlines():
        m = re.match(r"\s*libasan\.so\S*\s+=>\s+(\S+)", line)
        if m:
            return m.group(1)
    return None


def step_python_host(a):
    lib = installed_library(os.path.join(a.work, "prefix"))
    env = dict(os.environ)
    runtime = asan_runtime(lib)
    if runtime:
        # The interpreter is not built with the sanitizer: its runtime comes first, and the
        # interpreter's own memory, never freed at exit, is not reported as leaks (the C hosts
        # check the library for them).
        env["LD_PRELOAD"] = runtime
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    out = run([sys.executable, os.path.join(a.source, "examples", "host.py"), "--lib", lib,
               "demo.sqlite", "python-host.pdf"], cwd=a.work, env=env)
    if "all checks passed" not in out or "is skipped" in out:
        raise SystemExit("the Python host did not pass all its checks")
    check_pdf(os.path.join(a.work, "python-host.pdf"))


MODULES_PROBE = r"""
import ctypes, os, sys
lib = ctypes.CDLL(sys.argv[1])
lib.kolva_last_error.restype = ctypes.c_char_p
lib.kolva_open.argtypes = [ctypes.c_char_p]
if lib.kolva_set_ui(1, 0) != 0:  # KOLVA_UI_QT
    sys.exit("the Qt face: " + lib.kolva_last_error().decode())
# A server that is not there: the backend's own error, not one about loading it.
code = lib.kolva_open(b"postgresql://nobody@127.0.0.1:1/none?connect_timeout=2")
error = lib.kolva_last_error().decode()
if code != 4 or "cannot be loaded" in error:  # KOLVA_E_UNAVAILABLE
    sys.exit(f"the PostgreSQL backend: {code} {error}")
print("modules: the Qt face and the PostgreSQL backend load;", error)
"""


def step_modules(a):
    lib = installed_library(os.path.join(a.work, "prefix"))
    for module in ("libkolva-qt.so", "libkolva-pg.so"):
        path = os.path.join(os.path.dirname(lib), "kolva", module)
        if not os.path.exists(path):
            raise SystemExit(f"{module} is not installed beside the library ({path})")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    runtime = asan_runtime(lib)
    if runtime:
        env["LD_PRELOAD"] = runtime
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    run([sys.executable, "-c", MODULES_PROBE, lib], env=env)


def step_cmake_package(a):
    prefix = os.path.join(a.work, "prefix")
    build = os.path.join(a.work, "examples-build")
    shutil.rmtree(build, ignore_errors=True)
    run(["cmake", "-S", os.path.join(a.source, "examples"), "-B", build,
         f"-DCMAKE_PREFIX_PATH={prefix}", f"-DCMAKE_C_FLAGS={' '.join(a.sanitize)}",
         f"-DCMAKE_EXE_LINKER_FLAGS={' '.join(a.sanitize)}"])
    run(["cmake", "--build", build])
    # No LD_LIBRARY_PATH: the imported target's location is enough.
    out = run([os.path.join(build, "host"), "demo.sqlite", "cmake-host.pdf"], cwd=a.work)
    if "all checks passed" not in out:
        raise SystemExit("the host built with find_package(kolva) did not pass its checks")
    check_pdf(os.path.join(a.work, "cmake-host.pdf"))


def step_docs_example(a):
    prefix = os.path.join(a.work, "prefix")
    env = pkg_env(prefix)
    page = open(os.path.join(a.source, "docs", "embedding.md")).read()
    blocks = re.findall(r"```c\n(.*?)```", page, flags=re.S)
    if not blocks:
        raise SystemExit("docs/embedding.md has no C example")
    source = os.path.join(a.work, "docs-example.c")
    with open(source, "w") as f:
        f.write(blocks[0])
    flags = run(["pkg-config", "--cflags", "--libs", "kolva"], env=env).split()
    exe = os.path.join(a.work, "docs-example")
    run(["cc", "-std=c99", "-Wall", "-Wextra", "-pedantic", "-Werror", *a.sanitize, source, *flags,
         "-o", exe], env=env)
    out = run([exe, "demo.sqlite", "docs-example.pdf"], env=env, cwd=a.work)
    if "statement written to docs-example.pdf" not in out:
        raise SystemExit("the example of docs/embedding.md did not write its statement")
    check_pdf(os.path.join(a.work, "docs-example.pdf"))


def header_functions(path):
    text = open(path).read()
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return set(re.findall(r"^[A-Za-z_][\w \*]*?\b(kolva_\w+|KOLVA)\s*\(", text, flags=re.M))


def step_symbols(a):
    prefix = os.path.join(a.work, "prefix")
    lib = installed_library(prefix)
    out = run(["nm", "-D", "--defined-only", lib])
    exported = {line.split()[-1].split("@")[0] for line in out.splitlines() if line.strip()}
    declared = header_functions(os.path.join(prefix, "include", "kolva", "kolva.h"))
    if len(declared) < 10:
        raise SystemExit(f"too few functions found in the header: {sorted(declared)}")
    if exported != declared:
        raise SystemExit(f"exported but not declared: {sorted(exported - declared)}; "
                         f"declared but not exported: {sorted(declared - exported)}")
    soname = run(["readelf", "-d", lib])
    if "Library soname: [libkolva.so.1]" not in soname:
        raise SystemExit("libkolva.so.1 has no SONAME libkolva.so.1")
    version = run(["pkg-config", "--modversion", "kolva"], env=pkg_env(prefix)).strip()
    if not re.fullmatch(r"\d+\.\d+\.\d+", version):
        raise SystemExit(f"kolva.pc has no version: {version!r}")
    print(f"{len(exported)} symbols, SONAME libkolva.so.1, version {version}")


def step_header(a):
    include = os.path.join(a.work, "prefix", "include")
    headers = sorted(os.path.relpath(os.path.join(d, f), include)
                     for d, _, files in os.walk(include) for f in files)
    if headers != ["kolva/kolva.h"]:
        raise SystemExit(f"installed headers: {headers}; only kolva/kolva.h belongs there")
    for compiler, std, lang in (("cc", "-std=c89", "c"), ("c++", "-std=c++11", "c++")):
        subprocess.run([compiler, std, "-pedantic", "-Wall", "-Wextra", "-Werror", "-x", lang,
                        "-fsyntax-only", "-I", include, "-"],
                       input="#include <kolva/kolva.h>\nint main(void) { KOLVA(); return 0; }\n",
                       text=True, check=True)


def installed_program(a, name="kolva"):
    path = os.path.join(a.work, "prefix", "bin", name)
    if not os.access(path, os.X_OK):
        raise SystemExit(f"{path} is not installed")
    return path


def print_demo(kolva, db, work, pdf):
    run([kolva, "init", "--demo", "--db", db], cwd=work)
    run([kolva, "print", "--db", db, "--employee", "52345678", "--loan", "V-22-014",
         "--dest", "Disco", "--file", pdf, "--as-of", "2026-12-31T18:00"], cwd=work)
    check_pdf(os.path.join(work, pdf))


def step_program(a):
    kolva = installed_program(a)
    version = run([kolva, "--version"]).strip()
    if not re.fullmatch(r"kolva \d+\.\d+\.\d+", version):
        raise SystemExit(f"the installed kolva --version says {version!r}")
    db = os.path.join(a.work, "program.sqlite")
    if os.path.exists(db):
        os.remove(db)
    print_demo(kolva, db, a.work, "program.pdf")
    loans = run([kolva, "loans", "--db", db])
    if "V-22-014" not in loans:
        raise SystemExit("the installed kolva does not list the demo loans")


def refused_port():
    """A loopback port that nothing listens on (bound and released again)."""
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def step_postgres(a):
    kolva = installed_program(a)
    url = f"postgresql://kolva@127.0.0.1:{refused_port()}/kolva?connect_timeout=5"
    done = subprocess.run([kolva, "loans", "--db", url], capture_output=True, text=True)
    print(done.stderr, end="")
    if done.returncode != 1 or "cannot connect to PostgreSQL" not in done.stderr \
            or "cannot be loaded" in done.stderr:
        raise SystemExit(f"a refused connection gave status {done.returncode} and "
                         f"{done.stderr.strip()!r}, not a connection error")
    server = os.environ.get("KOLVA_TEST_PG_URL")
    if not server:
        print("KOLVA_TEST_PG_URL is not set: no server to print from")
        return
    # A database of this test's own on the test server, dropped again afterwards.
    name = f"kolva_installed_{os.getpid()}"
    run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", server, "-c", f"CREATE DATABASE {name}"])
    try:
        own = re.sub(r"^(postgres(?:ql)?://[^/?]*)/[^?]*", rf"\1/{name}", server)
        print_demo(kolva, own, a.work, "postgres.pdf")
    finally:
        run(["psql", "-X", "-q", server, "-c", f"DROP DATABASE IF EXISTS {name}"])


def main():
    p = argparse.ArgumentParser()
    p.add_argument("step")
    p.add_argument("--build", required=True)
    p.add_argument("--source", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--kolva", required=True)
    p.add_argument("--sanitize", default="", help="the -fsanitize= options of the build")
    a = p.parse_args()
    a.sanitize = a.sanitize.split()
    steps = {"install": step_install, "c-host": step_c_host, "python-host": step_python_host,
             "cmake-package": step_cmake_package, "docs-example": step_docs_example,
             "symbols": step_symbols, "modules": step_modules, "header": step_header,
             "program": step_program, "postgres": step_postgres}
    if a.step not in steps:
        p.error(f"unknown step {a.step}")
    steps[a.step](a)
    return 0


if __name__ == "__main__":
    sys.exit(main())
