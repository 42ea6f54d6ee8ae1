#!/usr/bin/env python3
"""A host of the kolva library in Python, through ctypes.

It takes the loan's schedule as JSON from the library and checks it against its own query of the
ledger, fills the MSP record buffer from its own query of the database (Python's sqlite3), loads
the company lines, fixes the run's moment, calls KOLVA, checks GlobalResponse and reads the PDF
back with pdftotext; then it ends three calls early for missing master data (loan class,
employee, payroll type) and checks that the module's messages arrived through its own callbacks.

    host.py --lib /prefix/lib/libkolva.so.1 DATABASE OUT.pdf

DATABASE is an SQLite file made with `kolva init --demo`. The loan without a payroll type is
looked for in the database (an employee whose TIPO_NOM has no TNM row); without one, that check
is skipped. Exit status 0 when every check passed.
"""

import argparse
import ctypes
import json
import sqlite3
import struct
import subprocess
import sys

KOLVA_OK = 0
KOLVA_RUN_COMPLETED = 1
KOLVA_RUN_EARLY_EXIT = 2
KOLVA_STOP_END = 0
KOLVA_PROGRESS_VALUE = 3
KOLVA_SCHEDULE_EXPLAIN = 1

# The MSP buffer as include/kolva/kolva.h lays it out: (column, offset, type, width).
MSP_SIZE = 204
MSP_FIELDS = [
    ("EMPLEADO", 0, "text", 21), ("N_PRESTAMO", 21, "text", 13),
    ("DESCRIPCION", 34, "text", 31), ("F_PRESTAMO", 65, "date", 4),
    ("F_APROBADO", 69, "date", 4), ("CLASE_PRE", 73, "text", 5),
    ("F_INICIO", 78, "date", 4), ("VALOR", 82, "real", 8), ("VLRSALDO", 90, "real", 8),
    ("VLRABONADO", 98, "real", 8), ("PLAZO", 106, "long", 4), ("AMORTIZACION", 110, "long", 4),
    ("MODALIDAD", 127, "text", 2), ("I", 129, "real", 8), ("VLRNOEXENTO", 137, "real", 8),
    ("DIASINTERES", 145, "long", 4), ("CUOTA", 167, "real", 8), ("FACTOR", 175, "real", 8),
    ("TIPOANO", 185, "text", 2), ("FORMAPAGO", 187, "text", 17),
]

MESSAGE = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p)
STOP = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_char_p)
PROGRESS = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_char_p)
DIALOG = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)
QUESTION = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_int)


class Callbacks(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t), ("context", ctypes.c_void_p),
        ("message", MESSAGE), ("stop", STOP), ("clipboard", MESSAGE), ("warning", MESSAGE),
        ("error", MESSAGE), ("progress", PROGRESS), ("device_dialog", DIALOG),
        ("print_question", QUESTION),
    ]


def load(path):
    lib = ctypes.CDLL(path)
    lib.kolva_version.restype = ctypes.c_char_p
    lib.kolva_last_error.restype = ctypes.c_char_p
    lib.kolva_open.argtypes = [ctypes.c_char_p]
    lib.kolva_record.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_size_t)]
    lib.kolva_record.restype = ctypes.POINTER(ctypes.c_ubyte)
    lib.kolva_record_validate.argtypes = [ctypes.c_char_p]
    lib.kolva_global_set_text.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    lib.kolva_global_get_text.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_size_t]
    lib.kolva_global_set_number.argtypes = [ctypes.c_char_p, ctypes.c_double]
    lib.kolva_set_callbacks.argtypes = [ctypes.POINTER(Callbacks)]
    lib.kolva_set_clock.argtypes = [ctypes.c_char_p]
    lib.kolva_schedule_json.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int,
                                        ctypes.POINTER(ctypes.c_void_p)]
    lib.kolva_free.argtypes = [ctypes.c_void_p]
    return lib


def schedule(lib, employee, loan, flags=0):
    """The loan's schedule as the library gives it (the JSON of `kolva schedule`), or None."""
    out = ctypes.c_void_p()
    if lib.kolva_schedule_json(employee.encode(), loan.encode(), flags, ctypes.byref(out)) != 0:
        return None
    try:
        return json.loads(ctypes.string_at(out.value).decode())
    finally:
        lib.kolva_free(out)


def pack_msp(row):
    """The bytes of an MSP buffer for one row of the MSP table (a dict by column)."""
    buf = bytearray(MSP_SIZE)
    for name, offset, kind, width in MSP_FIELDS:
        value = row[name]
        if value is None or value == "":
            continue  # the cleared field: empty text, no date, zero
        if kind == "text":
            data = str(value).encode("utf-8")
            if len(data) >= width:
                raise ValueError(f"MSP.{name}: {value!r} does not fit in {width - 1} bytes")
            buf[offset:offset + len(data)] = data
        elif kind == "date":
            year, month, day = (int(p) for p in str(value).split("-"))
            struct.pack_into("<BBH", buf, offset, day, month, year)
        elif kind == "real":
            struct.pack_into("<d", buf, offset, float(value))
        else:
            struct.pack_into("<i", buf, offset, int(value))
    return bytes(buf)


class Host:
    def __init__(self, lib):
        self.lib = lib
        self.failures = 0
        self.messages = []
        self.progress_values = []
        self.questions = 0
        # ctypes keeps the callbacks alive only while these references live.
        self._cb = Callbacks(
            size=ctypes.sizeof(Callbacks), context=None,
            message=MESSAGE(lambda _c, text: self.messages.append(text.decode())),
            stop=STOP(self.on_stop), clipboard=MESSAGE(0), warning=MESSAGE(0),
            error=MESSAGE(lambda _c, text: print("host.py: module error:", text.decode(),
                                                 file=sys.stderr)),
            progress=PROGRESS(self.on_progress), device_dialog=DIALOG(self.on_dialog),
            print_question=QUESTION(self.on_question))
        self.dialogs = 0

    def on_stop(self, _context, text):
        print("host.py: stop message:", text.decode(), file=sys.stderr)
        return KOLVA_STOP_END

    def on_progress(self, _context, event, value, _text):
        if event == KOLVA_PROGRESS_VALUE:
            self.progress_values.append(value)

    def on_dialog(self, _context):
        # The output-device dialog: the print setup was set before the call; accept it as it is.
        self.dialogs += 1
        return 1

    def on_question(self, _context, pages):
        self.questions += 1
        return 1 if pages > 0 else 0

    def check(self, ok, what):
        if not ok:
            error = self.lib.kolva_last_error().decode()
            print(f"host.py: FAILED: {what} (last error: {error})", file=sys.stderr)
            self.failures += 1

    def set_text(self, name, value):
        self.check(self.lib.kolva_global_set_text(name.encode(), value.encode()) == KOLVA_OK,
                   f"set {name}")

    def fill_msp(self, row):
        size = ctypes.c_size_t()
        msp = self.lib.kolva_record(b"MSP", ctypes.byref(size))
        self.check(bool(msp) and size.value == MSP_SIZE, "the MSP buffer")
        ctypes.memmove(msp, pack_msp(row), MSP_SIZE)
        self.check(self.lib.kolva_record_validate(b"MSP") == KOLVA_OK, "MSP validates")

    def run(self):
        self.messages.clear()
        self.progress_values.clear()
        self.questions = 0
        self.dialogs = 0
        self.lib.KOLVA()
        return self.lib.kolva_global_response(), self.lib.kolva_last_outcome()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lib", default="libkolva.so.1", help="path of libkolva.so.1")
    parser.add_argument("database")
    parser.add_argument("pdf")
    args = parser.parse_args()

    lib = load(args.lib)
    host = Host(lib)
    print("kolva", lib.kolva_version().decode())
    host.check(lib.kolva_set_callbacks(ctypes.byref(host._cb)) == KOLVA_OK, "callbacks")
    if lib.kolva_open(args.database.encode()) != KOLVA_OK:
        print("host.py: cannot open the database:", lib.kolva_last_error().decode(),
              file=sys.stderr)
        return 1

    db = sqlite3.connect(args.database)
    db.row_factory = sqlite3.Row
    # GLO:EMPRESA from CIA and the MAM buffer, as the kolva program loads them.
    host.check(lib.kolva_load_company() == KOLVA_OK, "kolva_load_company")
    host.set_text("GLO:USUARIO", "python")
    host.set_text("TAV:DESTINO", "Disco")
    host.set_text("TAV:TMPFILE", args.pdf)
    # The runs' moment fixed, as `kolva print --as-of` does.
    host.check(lib.kolva_set_clock(b"2025-03-01T09:30") == KOLVA_OK, "kolva_set_clock")

    # The schedule as data: every paid ledger movement of the loan is among its rows.
    plan = schedule(lib, "52345678", "V-22-014", KOLVA_SCHEDULE_EXPLAIN)
    host.check(plan is not None, "kolva_schedule_json")
    if plan:
        host.check(plan["loan"] == "V-22-014" and plan["rows"], "the schedule has rows")
        host.check(all("why" in r for r in plan["rows"]), "each row says why (--explain)")
        paid = db.execute("SELECT COUNT(*) FROM LIB WHERE EMPLEADO = ? AND N_PRESTAMO LIKE ?",
                          ("52345678", "V-22-014%")).fetchone()[0]
        host.check(len(plan["rows"]) >= paid, f"{len(plan['rows'])} rows for {paid} movements")
    host.check(schedule(lib, "52345678", "NO-SUCH") is None, "no schedule for an unknown loan")

    # The statement of the demo loan, MSP filled from the host's own query.
    loan = dict(db.execute("SELECT * FROM MSP WHERE EMPLEADO = ? AND N_PRESTAMO = ?",
                           ("52345678", "V-22-014")).fetchone())
    host.fill_msp(loan)
    response, outcome = host.run()
    host.check(response == 1, "GlobalResponse 1 after a complete run")
    host.check(outcome == KOLVA_RUN_COMPLETED, "outcome completed")
    host.check(host.messages == [], f"no messages ({host.messages})")
    host.check(host.dialogs == 1, "the output-device dialog ran once")
    host.check(host.questions == 1, "the preview asked once whether to print")
    host.check(host.progress_values and host.progress_values[-1] == 100, "progress reached 100")
    text = subprocess.run(["pdftotext", "-layout", args.pdf, "-"], capture_output=True,
                          text=True).stdout
    host.check("Impresion de Libranzas" in text, "the PDF holds the title")
    host.check("V-22-014" in text, "the PDF holds the loan number")
    host.check("01.03.2025" in text, "the PDF is dated by the fixed clock")

    # Missing master data: each ends the call early with its message and GlobalResponse 2.
    cases = [("Clase de Prestamo no encontrado", dict(loan, CLASE_PRE="ZZZZ")),
             ("Empleado no localizado", dict(loan, EMPLEADO="NO-SUCH-EMPLOYEE"))]
    orphan = db.execute("SELECT MSP.* FROM MSP JOIN EMP ON EMP.EMPLEADO = MSP.EMPLEADO "
                        "WHERE EMP.TIPO_NOM NOT IN (SELECT TIPO_NOM FROM TNM) LIMIT 1").fetchone()
    if orphan:
        cases.append(("Tipo de nomina no localizado", dict(orphan)))
    else:
        print("host.py: no loan without a payroll type in the database; that case is skipped")
    for message, row in cases:
        host.fill_msp(row)
        response, outcome = host.run()
        host.check(response == 2, f"GlobalResponse 2 for {message!r}")
        host.check(outcome == KOLVA_RUN_EARLY_EXIT, f"early exit for {message!r}")
        host.check(host.messages == [message], f"{message!r} through the callback "
                                               f"(got {host.messages})")
        host.check(host.dialogs == 0 and host.questions == 0, "no dialog and no preview")

    lib.kolva_close()
    if host.failures:
        return 1
    print("host.py: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
