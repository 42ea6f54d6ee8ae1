/*
 * kolva: the loan statement module ("Impresion de Libranzas") as a library a host embeds.
 *
 * Plain C89, usable from C, C++ and any language with a C foreign-function interface. Link with
 * `pkg-config --cflags --libs kolva`, or in CMake with find_package(kolva) and the target
 * kolva::kolva. The library is libkolva.so.1.
 *
 * How a host prints a statement, on one thread:
 *   1. kolva_open(url)                  the thread's database, by the same values as `kolva --db`;
 *   2. kolva_set_ui(...) or kolva_set_callbacks(...)   how the module talks to the user (optional:
 *                                       the terminal face is the default);
 *   3. fill the MSP record buffer       kolva_record("MSP", &size) gives its bytes; fill them from
 *                                       the host's own data, or put the key in and let
 *                                       kolva_record_read("MSP") fill the rest; check a buffer
 *                                       filled by hand with kolva_record_validate("MSP");
 *   4. fill GLO:EMPRESA, GLO:USUARIO, the MAM buffer and the print setup (TAV:DESTINO,
 *      TAV:TMPFILE, ...) with kolva_global_set_text / kolva_global_set_number (kolva_load_company
 *      fills GLO:EMPRESA and MAM from the database as the kolva program does; kolva_set_clock fixes
 *      the moment of the runs as --as-of does);
 *   5. KOLVA();                         the statement;
 *   6. kolva_global_response()          1 after a complete run, 2 after an early exit or failure;
 *                                       kolva_last_outcome() and kolva_last_error() say more;
 *   7. kolva_close()                    when the thread is done.
 *
 * Status codes. Every function that returns int returns one of the KOLVA_OK ... KOLVA_E_* codes
 * below unless its comment says otherwise. On any code other than KOLVA_OK the calling thread's
 * last error (kolva_last_error) names what was wrong: the file, field, global or value and where
 * it came from. Outputs are left unchanged on failure unless the comment says otherwise.
 *
 * Texts passed in and out are UTF-8, NUL-terminated. Widths are counted as the module counts
 * them: record text fields in bytes (a text(n) field holds at most n-1 bytes and its terminator),
 * text globals in characters.
 *
 * Threads.
 *   Any number of threads may print at once, each with its own database (kolva_open), without
 *   locks of their own.
 *
 *   - Each thread has its own database connection, record buffers, GlobalRequest and
 *     GlobalResponse, user interface and callbacks, printer settings, clock (kolva_set_clock), last
 *     error and outcome; a pointer from kolva_record must not be used on another thread.
 *   - The GLO: and TAV: globals are the process's, behind a lock of the library. KOLVA works on its
 *     own copy of them, taken when it starts; at its end it writes back those of GLO:FECHA,
 *     GLO:HORA and the TAV: globals that the run changed (its date and time, the dialog's answers,
 *     the printer it put back). kolva_global_* called from inside a callback read and set the
 *     running KOLVA's copy: a thread gives its run its own print setup (TAV:DESTINO,
 *     TAV:TMPFILE, ...) in its device_dialog callback, whatever other threads do meanwhile.
 *   - KOLVA called on a thread with no database open: nothing is read or shown but the error
 *     "no database is open on this thread" (through the thread's user interface);
 *     GlobalResponse is 2 and kolva_last_outcome() is KOLVA_RUN_FAILED.
 *   - The report measures its texts with the fonts' own files (FreeType and fontconfig): printing
 *     needs no Qt application and no display. The Qt face (KOLVA_UI_QT) shows windows, which Qt
 *     allows only on the thread of the Qt application.
 *   - Callbacks run on the thread that called KOLVA, during that call.
 *
 * No function of this library throws or aborts on bad input; none calls exit().
 */
#ifndef KOLVA_KOLVA_H
#define KOLVA_KOLVA_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status codes --------------------------------------------------------------------------- */

#define KOLVA_OK 0             /* done */
#define KOLVA_NOT_FOUND 1      /* a keyed read found no record */
#define KOLVA_E_ARGUMENT 2     /* a null pointer, an unknown file, global or face, a bad value */
#define KOLVA_E_INVALID_DATA 3 /* a value too long or out of range; bad record bytes */
#define KOLVA_E_UNAVAILABLE 4  /* the database (or the Qt face) cannot be opened or reached */
#define KOLVA_E_SQL 5          /* the database rejected a statement */
#define KOLVA_E_STATE 6        /* not now: no database open, one already open, inside a callback */
#define KOLVA_E_BUFFER 7       /* the caller's buffer is too small for the text */
#define KOLVA_E_IO 8           /* anything else that failed */

/* ---- Library --------------------------------------------------------------------------------- */

/* The library's release, "MAJOR.MINOR.PATCH", the Version of kolva.pc and of the CMake package.
 * (The interface itself is versioned by the library's SONAME, libkolva.so.1.) Never null; the
 * text is static. */
const char* kolva_version(void);

/* The calling thread's last error: a one-line text naming what was wrong, or "" when the last
 * call that can fail succeeded. Set by every function of this library that returns a status and
 * by kolva_record (a success clears it), and by KOLVA (the failure of a run; "" after a complete
 * run or an early exit). Never null. The text stays valid until the next call of this library on
 * the thread. */
const char* kolva_last_error(void);

/* ---- The thread's database ------------------------------------------------------------------- */

/* Opens the calling thread's database. `url` is what `kolva --db` takes:
 *   "postgresql://..." or "postgres://..."   a PostgreSQL server (a libpq URI);
 *   "sqlite:PATH" or a plain PATH            an SQLite file, which must exist;
 *   NULL or ""                               $KOLVA_DB when set, else "kolva.sqlite".
 * The database must hold every table of the schema (`kolva init` creates them).
 * KOLVA_OK: the database is the thread's; KOLVA reads from it and kolva_record_read reads it.
 * KOLVA_E_UNAVAILABLE: a missing SQLite file, an unreachable server (with the driver's message),
 *   or a table of the schema missing (the error names the first one).
 * KOLVA_E_ARGUMENT: an empty SQLite path ("sqlite:"). KOLVA_E_INVALID_DATA: `url` is not UTF-8.
 * KOLVA_E_STATE: the thread already has a database open with kolva_open; it stays open.
 * KOLVA_E_STATE is also returned inside a callback. On failure the thread has no new database. */
int kolva_open(const char* url);

/* Closes the database that kolva_open opened on the calling thread. Record buffers, globals and
 * the user interface are kept. KOLVA_OK, also when none was open; KOLVA_E_STATE inside a callback
 * (the database stays open). A thread that ends closes its database itself. */
int kolva_close(void);

/* ---- Record buffers ----------------------------------------------------------------------------
 * One buffer per host file and thread, created cleared (all bytes zero) and living as long as the
 * thread. Field encodings:
 *   text(n)  n bytes: the characters, then a NUL; at most n-1 bytes of text;
 *   date     4 bytes: day of the month, month, then the year as a 16-bit little-endian integer;
 *            all four zero is no date;
 *   real     8 bytes, IEEE double, little-endian;
 *   long     4 bytes, signed 32-bit two's complement, little-endian.
 * Bytes between the fields listed belong to host fields the module does not touch.
 * The offsets (KOLVA_<FILE>_<FIELD>), field widths in bytes (KOLVA_<FILE>_<FIELD>_SIZE, the
 * terminator included for text) and sizes (KOLVA_<FILE>_SIZE) below are the buffers' layouts;
 * each offset's line gives the field's type. Key fields, which a keyed read takes, are marked
 * "key".
 */

#define KOLVA_MSP_SIZE 204   /* MSP: the current loan; the host fills it before KOLVA */
#define KOLVA_MSP_EMPLEADO 0 /* text(21) key */
#define KOLVA_MSP_EMPLEADO_SIZE 21
#define KOLVA_MSP_N_PRESTAMO 21 /* text(13) key */
#define KOLVA_MSP_N_PRESTAMO_SIZE 13
#define KOLVA_MSP_DESCRIPCION 34 /* text(31) */
#define KOLVA_MSP_DESCRIPCION_SIZE 31
#define KOLVA_MSP_F_PRESTAMO 65 /* date */
#define KOLVA_MSP_F_PRESTAMO_SIZE 4
#define KOLVA_MSP_F_APROBADO 69 /* date */
#define KOLVA_MSP_F_APROBADO_SIZE 4
#define KOLVA_MSP_CLASE_PRE 73 /* text(5) */
#define KOLVA_MSP_CLASE_PRE_SIZE 5
#define KOLVA_MSP_F_INICIO 78 /* date */
#define KOLVA_MSP_F_INICIO_SIZE 4
#define KOLVA_MSP_VALOR 82 /* real */
#define KOLVA_MSP_VALOR_SIZE 8
#define KOLVA_MSP_VLRSALDO 90 /* real */
#define KOLVA_MSP_VLRSALDO_SIZE 8
#define KOLVA_MSP_VLRABONADO 98 /* real */
#define KOLVA_MSP_VLRABONADO_SIZE 8
#define KOLVA_MSP_PLAZO 106 /* long */
#define KOLVA_MSP_PLAZO_SIZE 4
#define KOLVA_MSP_AMORTIZACION 110 /* long */
#define KOLVA_MSP_AMORTIZACION_SIZE 4
#define KOLVA_MSP_MODALIDAD 127 /* text(2) */
#define KOLVA_MSP_MODALIDAD_SIZE 2
#define KOLVA_MSP_I 129 /* real */
#define KOLVA_MSP_I_SIZE 8
#define KOLVA_MSP_VLRNOEXENTO 137 /* real */
#define KOLVA_MSP_VLRNOEXENTO_SIZE 8
#define KOLVA_MSP_DIASINTERES 145 /* long */
#define KOLVA_MSP_DIASINTERES_SIZE 4
#define KOLVA_MSP_CUOTA 167 /* real */
#define KOLVA_MSP_CUOTA_SIZE 8
#define KOLVA_MSP_FACTOR 175 /* real */
#define KOLVA_MSP_FACTOR_SIZE 8
#define KOLVA_MSP_TIPOANO 185 /* text(2) */
#define KOLVA_MSP_TIPOANO_SIZE 2
#define KOLVA_MSP_FORMAPAGO 187 /* text(17) */
#define KOLVA_MSP_FORMAPAGO_SIZE 17

#define KOLVA_LIB_SIZE 94    /* LIB: a ledger movement, fetched by the ledger query */
#define KOLVA_LIB_EMPLEADO 0 /* text(21) */
#define KOLVA_LIB_EMPLEADO_SIZE 21
#define KOLVA_LIB_N_PRESTAMO 21 /* text(22) */
#define KOLVA_LIB_N_PRESTAMO_SIZE 22
#define KOLVA_LIB_FECHA 43 /* date */
#define KOLVA_LIB_FECHA_SIZE 4
#define KOLVA_LIB_CONCEPTO 57 /* text(7) */
#define KOLVA_LIB_CONCEPTO_SIZE 7
#define KOLVA_LIB_VALOR 64 /* real */
#define KOLVA_LIB_VALOR_SIZE 8
#define KOLVA_LIB_VLRPAGADO 72 /* real */
#define KOLVA_LIB_VLRPAGADO_SIZE 8
#define KOLVA_LIB_VAL_POR 80 /* text(2) */
#define KOLVA_LIB_VAL_POR_SIZE 2
#define KOLVA_LIB_MARCA 82 /* text(2) */
#define KOLVA_LIB_MARCA_SIZE 2
#define KOLVA_LIB_TIPOMOV 84 /* text(2) */
#define KOLVA_LIB_TIPOMOV_SIZE 2
#define KOLVA_LIB_VALOR_P 86 /* real */
#define KOLVA_LIB_VALOR_P_SIZE 8

#define KOLVA_EMP_SIZE 421   /* EMP: employees */
#define KOLVA_EMP_EMPLEADO 0 /* text(21) key */
#define KOLVA_EMP_EMPLEADO_SIZE 21
#define KOLVA_EMP_APELLIDOS 21 /* text(161) */
#define KOLVA_EMP_APELLIDOS_SIZE 161
#define KOLVA_EMP_NOMBRES 182 /* text(213) */
#define KOLVA_EMP_NOMBRES_SIZE 213
#define KOLVA_EMP_TIPO_NOM 395 /* text(5) */
#define KOLVA_EMP_TIPO_NOM_SIZE 5
#define KOLVA_EMP_CLASE_NOM 400 /* text(21) */
#define KOLVA_EMP_CLASE_NOM_SIZE 21

#define KOLVA_CMP_SIZE 92     /* CMP: loan classes */
#define KOLVA_CMP_CLASE_PRE 0 /* text(5) key */
#define KOLVA_CMP_CLASE_PRE_SIZE 5
#define KOLVA_CMP_DESCRIPCION 5 /* text(31) */
#define KOLVA_CMP_DESCRIPCION_SIZE 31
#define KOLVA_CMP_CPTINTERES 46 /* text(23) */
#define KOLVA_CMP_CPTINTERES_SIZE 23
#define KOLVA_CMP_CPTSEGURO 69 /* text(23) */
#define KOLVA_CMP_CPTSEGURO_SIZE 23

#define KOLVA_CPT_SIZE 46    /* CPT: payroll concepts */
#define KOLVA_CPT_CONCEPTO 0 /* text(5) key */
#define KOLVA_CPT_CONCEPTO_SIZE 5
#define KOLVA_CPT_DESCRIPCION 5 /* text(41) */
#define KOLVA_CPT_DESCRIPCION_SIZE 41

#define KOLVA_TNM_SIZE 60    /* TNM: payroll types */
#define KOLVA_TNM_TIPO_NOM 0 /* text(5) key */
#define KOLVA_TNM_TIPO_NOM_SIZE 5
#define KOLVA_TNM_DIAS 52 /* real */
#define KOLVA_TNM_DIAS_SIZE 8

#define KOLVA_FPF_SIZE 48     /* FPF: payment forms */
#define KOLVA_FPF_FORMAPAGO 0 /* text(17) key */
#define KOLVA_FPF_FORMAPAGO_SIZE 17
#define KOLVA_FPF_DESCRIPCION 17 /* text(31) */
#define KOLVA_FPF_DESCRIPCION_SIZE 31

#define KOLVA_PCD_SIZE 113   /* PCD: payroll deductions of a loan per period */
#define KOLVA_PCD_TIPO_NOM 0 /* text(5) key */
#define KOLVA_PCD_TIPO_NOM_SIZE 5
#define KOLVA_PCD_CLASE_NOM 5 /* text(5) key */
#define KOLVA_PCD_CLASE_NOM_SIZE 5
#define KOLVA_PCD_EMPLEADO 10 /* text(21) key */
#define KOLVA_PCD_EMPLEADO_SIZE 21
#define KOLVA_PCD_N_PRESTAMO 31 /* text(13) key */
#define KOLVA_PCD_N_PRESTAMO_SIZE 13
#define KOLVA_PCD_ANO 70 /* text(5) key */
#define KOLVA_PCD_ANO_SIZE 5
#define KOLVA_PCD_MES 75 /* text(3) key */
#define KOLVA_PCD_MES_SIZE 3
#define KOLVA_PCD_PERIODO 78 /* text(3) key */
#define KOLVA_PCD_PERIODO_SIZE 3
#define KOLVA_PCD_VLROTROS 89 /* real */
#define KOLVA_PCD_VLROTROS_SIZE 8
#define KOLVA_PCD_VLRBRUTO 97 /* real */
#define KOLVA_PCD_VLRBRUTO_SIZE 8
#define KOLVA_PCD_VLRINTERES 105 /* real */
#define KOLVA_PCD_VLRINTERES_SIZE 8

#define KOLVA_CPR_SIZE 211   /* CPR: payroll periods, fetched by the period query */
#define KOLVA_CPR_TIPO_NOM 0 /* text(5) */
#define KOLVA_CPR_TIPO_NOM_SIZE 5
#define KOLVA_CPR_CLASE_NOM 5 /* text(5) */
#define KOLVA_CPR_CLASE_NOM_SIZE 5
#define KOLVA_CPR_ANO 10 /* text(5) */
#define KOLVA_CPR_ANO_SIZE 5
#define KOLVA_CPR_MES 15 /* text(3) */
#define KOLVA_CPR_MES_SIZE 3
#define KOLVA_CPR_PERIODO 18 /* text(185) */
#define KOLVA_CPR_PERIODO_SIZE 185
#define KOLVA_CPR_F_INICIAL 203 /* date */
#define KOLVA_CPR_F_INICIAL_SIZE 4
#define KOLVA_CPR_F_FINAL 207 /* date */
#define KOLVA_CPR_F_FINAL_SIZE 4

#define KOLVA_MAM_SIZE 34        /* MAM: printed in the page header as the host left it */
#define KOLVA_MAM_DESCRIPCION 13 /* text(21) */
#define KOLVA_MAM_DESCRIPCION_SIZE 21

#define KOLVA_WDUM_SIZE 256 /* WDUM: scratch file; a fetched row's first column as text */
#define KOLVA_WDUM_VALUE 0  /* text(256) */
#define KOLVA_WDUM_VALUE_SIZE 256

/* The calling thread's record buffer of host file `file` ("MSP", "LIB", "EMP", "CMP", "CPT",
 * "TNM", "FPF", "PCD", "CPR", "MAM" or "WDUM"; any case). Returns a pointer to its
 * KOLVA_<FILE>_SIZE bytes and, when `size` is not null, stores that size there. The pointer stays
 * valid, at the same address, until the thread ends; the host may read and write the bytes
 * whenever it is not inside KOLVA (callbacks may read them). An unknown file or a null `file`
 * gives NULL (KOLVA_E_ARGUMENT in the last error) and leaves *size unchanged. */
unsigned char* kolva_record(const char* file, size_t* size);

/* Checks the calling thread's buffer of `file` as the host filled it: every text field holds its
 * terminator within its width and valid UTF-8 before it, every date is all zeros or a real
 * calendar date (day 1..31 valid for its month, month 1..12, year up to 9999, not before 29
 * December 1800), every real is finite. The buffer is not changed.
 * KOLVA_OK: the buffer is sound. KOLVA_E_INVALID_DATA: the first bad field in record order; the
 * last error names file, field, the record's key and the bad bytes or value, e.g.
 * "bad data in MSP.F_INICIO (EMPLEADO=E001, N_PRESTAMO=P-1): bytes 31, 2, 2024 are not a real
 * calendar date". KOLVA_E_ARGUMENT: an unknown file. */
int kolva_record_validate(const char* file);

/* Keyed read of `file` (one with key fields: MSP, EMP, CMP, CPT, TNM, FPF, PCD) from the thread's
 * database: the host has cleared the buffer and filled its key fields; the read looks the record
 * up by them (trailing spaces count) with a parameterised statement.
 * KOLVA_OK: the buffer holds the record, every field of the layout filled.
 * KOLVA_NOT_FOUND: no such record; the buffer is left as the host filled it.
 * KOLVA_E_INVALID_DATA: the row does not fit the buffer (too long a text, an impossible date, a
 *   real that is not finite, ...); the buffer is left cleared and the error names table, column
 *   and key. A key field without its terminator is also KOLVA_E_INVALID_DATA (buffer unchanged).
 * KOLVA_E_SQL: the database failed (a missing table, a lost connection); buffer unchanged.
 * KOLVA_E_ARGUMENT: an unknown file, or a file without a key (LIB, CPR, MAM, WDUM).
 * KOLVA_E_STATE: no database is open on the thread. */
int kolva_record_read(const char* file);

/* ---- Globals ---------------------------------------------------------------------------------
 * The host's globals, shared by all threads (see Threads above). By name, exactly as written:
 *   text:   GLO:EMPRESA (100 characters), GLO:USUARIO (30), TAV:PROCESO (25), TAV:DESTINO (9),
 *           TAV:GENPRINT (30), TAV:TMPFILE (60), TAV:SAVPRINTER (30), TAV:TYPEFACE (20);
 *   number: GLO:FECHA (a day number: 1 January 1801 is 4, so 80000 is 9 January 2020),
 *           GLO:HORA (hundredths of a second since midnight, plus one), TAV:FONTSIZE,
 *           TAV:FONTCOLOR, TAV:FONTSTYLE (signed 32 bits), TAV:NCOPIAS (signed 16 bits),
 *           TAV:SLCFONT, TAV:LANDSCAPE (a byte, 0..255).
 * Every global can be read and written both ways: a number written to a text global becomes its
 * decimal digits; a text written to a number global must be a whole number in decimal (spaces
 * around it allowed). A real written to a number global is cut toward zero.
 * Texts are kept as given (fixed texts are not padded); the module ignores trailing spaces.
 * The module writes GLO:FECHA and GLO:HORA at each run, TAV:SAVPRINTER for "Disco", and the
 * output-device dialog fills the TAV: globals.
 */

/* Longest text a global holds, in bytes, with its terminator: a buffer this size always fits. */
#define KOLVA_GLOBAL_TEXT_MAX 401

/* Sets global `name` to `value`.
 * KOLVA_OK. KOLVA_E_INVALID_DATA: a text that is not valid UTF-8, too long a text (more characters
 * than the global holds), or a text that is not a whole number for a number global, or one outside
 * the global's range; the global is unchanged and the error names it and the value (a long value
 * by its start and its length). KOLVA_E_ARGUMENT: an unknown name or a null pointer. */
int kolva_global_set_text(const char* name, const char* value);

/* Copies global `name` as text into `buffer` of `size` bytes, with its terminator (a number as
 * its decimal digits). KOLVA_OK. KOLVA_E_BUFFER: the text and its terminator do not fit; `buffer`
 * then holds "" when `size` is at least 1. KOLVA_E_ARGUMENT: an unknown name or a null pointer. */
int kolva_global_get_text(const char* name, char* buffer, size_t size);

/* Sets global `name` to `value`, cut toward zero for the number globals.
 * KOLVA_OK. KOLVA_E_INVALID_DATA: not finite, or outside the range of a number global, or too
 * long as digits for a text global; the global is unchanged. KOLVA_E_ARGUMENT: an unknown name. */
int kolva_global_set_number(const char* name, double value);

/* Stores global `name` as a number in *value. A text global is read the way the host reads a
 * number out of a text: leading spaces skipped, an optional sign, digits and a decimal point;
 * whatever follows is ignored; no digits give 0. KOLVA_OK. KOLVA_E_ARGUMENT: an unknown name or a
 * null pointer. */
int kolva_global_get_number(const char* name, double* value);

/* GlobalRequest and GlobalResponse of the calling thread, bytes (0..255), 0 at the thread's
 * start. After KOLVA: GlobalResponse 1 after a complete run, 2 after an early exit or a failure;
 * GlobalRequest 0 once the output-device dialog was accepted, unchanged otherwise. */
int kolva_global_request(void);
int kolva_global_response(void);
/* Set them. KOLVA_OK, or KOLVA_E_ARGUMENT for a value outside 0..255 (the byte is unchanged). */
int kolva_set_global_request(int value);
int kolva_set_global_response(int value);

/* ---- The outcome of KOLVA ------------------------------------------------------------------- */

/* `void KOLVA(void)`: the module's entry point, declared below. It prints the statement of the
 * loan in the calling thread's MSP buffer: reads the loan class (CMP), employee (EMP) and payroll
 * type (TNM) by their keys (a missing one shows "Clase de Prestamo no encontrado", "Empleado no
 * localizado" or "Tipo de nomina no localizado" and ends the call), the payment form (FPF,
 * cleared when absent); stamps GLO:FECHA and GLO:HORA; runs the output-device dialog (a blank
 * TAV:PROCESO afterwards ends the call); builds the schedule from the database, prints and routes
 * it: TAV:DESTINO "Disco" writes a PDF to TAV:TMPFILE when the preview's print question is
 * answered yes, "MetaFile" writes numbered page images TAV:TMPFILE001.wmf ... and TAV:TMPFILE.wsy,
 * anything else prints on the selected printer. Returns nothing and never throws; the host reads
 * GlobalResponse, kolva_last_outcome() and kolva_last_error(). */

#define KOLVA_RUN_NONE 0          /* KOLVA was not called on this thread yet */
#define KOLVA_RUN_COMPLETED 1     /* complete run: GlobalResponse 1 */
#define KOLVA_RUN_EARLY_EXIT 2    /* master data missing or the dialog not accepted: 2 */
#define KOLVA_RUN_END_REQUESTED 3 /* the user chose to end the program at a stop message: 2 */
#define KOLVA_RUN_FAILED 4        /* no database, bad data, an unusable database: 2 */
#define KOLVA_RUN_PRINT_FAILED 5  /* the statement was built but printing it failed: 2 */

/* How the last call of KOLVA on the calling thread ended: one of KOLVA_RUN_*. */
int kolva_last_outcome(void);

void KOLVA(void);

/* Fixes the moment of the calling thread's next runs, as `kolva print --as-of` does: `as_of` is
 * "YYYY-MM-DD", "YYYY-MM-DDTHH:MM" or "YYYY-MM-DDTHH:MM:SS" (a space may stand for the "T"), and
 * every later KOLVA on the thread stamps GLO:FECHA and GLO:HORA with it and writes it as the PDF's
 * creation date, so that the same data and the same moment give the same PDF bytes. NULL or ""
 * gives the thread back the machine's clock. KOLVA_OK. KOLVA_E_ARGUMENT: a text that is no such
 * moment, or no real date or time (the clock is then unchanged). KOLVA_E_INVALID_DATA: a text that
 * is not valid UTF-8. KOLVA_E_STATE: inside a callback. */
int kolva_set_clock(const char* as_of);

/* ---- What the program gives its runs -------------------------------------------------------- */

/* Loads the company lines as `kolva print` does before its run: GLO:EMPRESA from the first row of
 * CIA (NOMBRE; empty when CIA has no row) and the calling thread's MAM buffer from the first row
 * of MAM (cleared when it has none), through the thread's database. GLO:USUARIO stays the host's
 * to set. KOLVA_OK. KOLVA_E_STATE: no database open on the thread, or inside a callback.
 * KOLVA_E_INVALID_DATA: a company name longer than GLO:EMPRESA holds (nothing is changed).
 * KOLVA_E_SQL: the database failed. */
int kolva_load_company(void);

/* Flags of kolva_schedule_json. */
#define KOLVA_SCHEDULE_EXPLAIN 1 /* each row says how its amounts came about (`--explain`) */

/* The schedule of loan `loan` of employee `employee`, built from the thread's database as KOLVA
 * builds it, as the JSON text `kolva schedule --format json` writes (with KOLVA_SCHEDULE_EXPLAIN,
 * `--explain` as well): the same bytes, ending in a newline. The loan is read by its key; the
 * thread's record buffers are not changed. Missing master data shows its message through the
 * thread's face as KOLVA does, and the stop message of a failed statement and the progress of the
 * build go there too. On KOLVA_OK, *json is a NUL-terminated text the caller owns and frees with
 * kolva_free; on failure *json is unchanged.
 * KOLVA_OK. KOLVA_NOT_FOUND: no such loan, or its loan class, employee or payroll type missing
 * (the error is the message shown). KOLVA_E_STATE: no database open on the thread, or inside a
 * callback. KOLVA_E_ARGUMENT: a null pointer or unknown flags. KOLVA_E_INVALID_DATA: a key that is
 * not valid UTF-8 or too long for its field, or bad data in the database. KOLVA_E_SQL or
 * KOLVA_E_UNAVAILABLE: the database failed. KOLVA_E_IO: the stop message was answered "end". */
int kolva_schedule_json(const char* employee, const char* loan, int flags, char** json);

/* Frees what this library handed the caller to own (kolva_schedule_json's text); NULL is fine. */
void kolva_free(void* memory);

/* ---- The user interface -----------------------------------------------------------------------
 * What KOLVA shows, per thread. Until the host chooses, a thread has the terminal face.
 */

/* KOLVA_UI_TERMINAL: standard error. Messages as they stand, a progress bar when standard error
 * is a terminal; the output-device dialog takes the TAV: globals as the host set them, accepted
 * (TAV:PROCESO becomes "KOLVA" when blank); the stop message ends the run and the preview answers
 * "print", unless the flags below say otherwise.
 * KOLVA_UI_QT: the desktop face. Message boxes, the stop message, the progress window and the
 * preview as Qt windows; the output-device dialog is the host's, so the TAV: globals are taken as
 * the host set them, accepted, as with KOLVA_UI_TERMINAL. */
#define KOLVA_UI_TERMINAL 0
#define KOLVA_UI_QT 1

/* Flags of the terminal face. KOLVA_UI_GO_ON: the stop message of a failed statement goes on
 * (writing the statement to standard error) instead of ending the run. KOLVA_UI_NO_PRINT: the
 * preview's print question is answered no. */
#define KOLVA_UI_GO_ON 1
#define KOLVA_UI_NO_PRINT 2

/* Chooses the built-in face `face` for the calling thread; `flags` are the terminal face's (0 for
 * the Qt face). Replaces callbacks set before.
 * KOLVA_OK. KOLVA_E_ARGUMENT: an unknown face or flags. KOLVA_E_UNAVAILABLE: the Qt face cannot
 * be loaded here: the process has a Qt application that cannot show windows (a QGuiApplication or
 * a QCoreApplication), the thread is not the Qt application's, or there is no display to make one
 * on (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM all unset); the face is then unchanged.
 * KOLVA_E_STATE: inside a callback. */
int kolva_set_ui(int face, int flags);

/* Answers of the stop message. */
#define KOLVA_STOP_END 0   /* end the program: the run ends, KOLVA_RUN_END_REQUESTED */
#define KOLVA_STOP_GO_ON 1 /* go on: the statement's text goes to the clipboard callback */

/* Events of the progress callback. */
#define KOLVA_PROGRESS_OPEN 0  /* the progress window opens (title "Progress...") */
#define KOLVA_PROGRESS_TITLE 1 /* text: the window's new title ("Generando Reporte", ...) */
#define KOLVA_PROGRESS_TEXT 2  /* text: the window's user string */
#define KOLVA_PROGRESS_VALUE 3 /* value: the bar, 0..100, sent only when it changes */
#define KOLVA_PROGRESS_CLOSE 4 /* the window is taken off the screen */

/* The host's own face. Every member may be null; a null member behaves as the terminal face does
 * (with flags 0). Texts are valid only during the call. Callbacks run on the thread that called
 * KOLVA, inside that call; they may call kolva_record, kolva_global_*, kolva_last_error and
 * kolva_version, and nothing else of this library (kolva_open, kolva_close, kolva_set_ui and
 * kolva_set_callbacks return KOLVA_E_STATE; KOLVA called there shows nothing but the error
 * "KOLVA cannot be called from a callback" and ends at once with KOLVA_RUN_FAILED, and the call
 * that is running goes on). */
typedef struct kolva_callbacks {
    size_t size;   /* sizeof(kolva_callbacks): lets later versions add members at the end */
    void* context; /* passed to every callback as it is */

    /* A modal message box (empty title, question icon, one OK button): the missing master data.
     * Returns when the user has closed it. */
    void (*message)(void* context, const char* text);
    /* The stop message of a failed SQL statement: the description, a separator and the database
     * driver's message. Returns KOLVA_STOP_END or KOLVA_STOP_GO_ON (any other value ends). */
    int (*stop)(void* context, const char* text);
    /* Text for the clipboard: the failed statement, after the stop message went on. */
    void (*clipboard)(void* context, const char* text);
    /* A warning that does not stop the run (a projection stopped by a safety limit). */
    void (*warning)(void* context, const char* text);
    /* A failure that ends the run (bad data, an unusable database, a print job that failed). */
    void (*error)(void* context, const char* text);
    /* The progress window: one of KOLVA_PROGRESS_*, with `value` for VALUE (0 otherwise) and
     * `text` for TITLE and TEXT ("" otherwise). */
    void (*progress)(void* context, int event, int value, const char* text);
    /* The output-device dialog (O_GETDEV). It may read and set the TAV: globals. Returns nonzero
     * when accepted: TAV:PROCESO is then set to "KOLVA" if the callback left it blank; zero when
     * not accepted: TAV:PROCESO is blanked and the run ends early (GlobalResponse 2). Null: the
     * TAV: globals as the host set them are the answer (accepted). */
    int (*device_dialog)(void* context);
    /* The preview's print question, asked after the statement was printed into `pages` pages.
     * Nonzero: print (for "Disco", write the PDF). */
    int (*print_question)(void* context, int pages);
} kolva_callbacks;

/* Makes `callbacks` (copied; the members after the end its `size` gives are taken as null, those
 * of a later version beyond this header's are ignored) the calling thread's face. KOLVA_OK.
 * KOLVA_E_ARGUMENT: a null pointer, or a `size` that does not hold the member `message` whole or
 * ends inside a member (the face is then unchanged). KOLVA_E_STATE: inside a callback. */
int kolva_set_callbacks(const kolva_callbacks* callbacks);

#ifdef __cplusplus
}
#endif

#endif /* KOLVA_KOLVA_H */
