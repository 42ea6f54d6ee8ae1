/*
 * A small host of the kolva library in C: it takes the loan's schedule as JSON, prints the
 * statement of the loan into a PDF at a fixed moment and reads it back, then shows that missing
 * master data ends the call early, with the module's messages arriving through the host's own
 * callbacks.
 *
 *   host DATABASE OUT.pdf [EMPLOYEE LOAN [EMPLOYEE2 LOAN2]]
 *
 * DATABASE is what `kolva --db` takes (made with `kolva init --demo`); EMPLOYEE and LOAN name
 * the loan to print (default: 52345678 V-22-014 of the demo company). EMPLOYEE2 and LOAN2, when
 * given, name a loan whose employee has a payroll type with no TNM record. Exit status 0 when
 * every check passed; otherwise the failed check is written to standard error.
 *
 * Build: cc host.c $(pkg-config --cflags --libs kolva) -o host
 */
#define _POSIX_C_SOURCE 200809L /* popen */

#include <kolva/kolva.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* What the callbacks saw during one call of KOLVA. */
struct seen {
    char messages[512];
    int stops;
    int progress_events;
    int last_value;
    int questions;
};

static void on_message(void* context, const char* text) {
    struct seen* s = (struct seen*)context;
    if (s->messages[0]) strncat(s->messages, "|", sizeof s->messages - strlen(s->messages) - 1);
    strncat(s->messages, text, sizeof s->messages - strlen(s->messages) - 1);
}

static int on_stop(void* context, const char* text) {
    struct seen* s = (struct seen*)context;
    fprintf(stderr, "host: stop message: %s\n", text);
    s->stops++;
    return KOLVA_STOP_END;
}

static void on_error(void* context, const char* text) {
    (void)context;
    fprintf(stderr, "host: error from the module: %s\n", text);
}

static void on_progress(void* context, int event, int value, const char* text) {
    struct seen* s = (struct seen*)context;
    (void)text;
    s->progress_events++;
    if (event == KOLVA_PROGRESS_VALUE) s->last_value = value;
}

static int on_print_question(void* context, int pages) {
    struct seen* s = (struct seen*)context;
    s->questions++;
    return pages > 0; /* print: for "Disco", write the PDF */
}

static int failures = 0;

static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "host: FAILED: %s (last error: %s)\n", what, kolva_last_error());
        failures++;
    }
}

/* Makes the loan EMPLOYEE / LOAN the current MSP record: the key into the cleared buffer, then
 * the module's keyed read fills the rest. */
static int load_loan(const char* employee, const char* loan) {
    size_t size = 0;
    unsigned char* msp = kolva_record("MSP", &size);
    if (!msp || size != KOLVA_MSP_SIZE) return 0;
    if (strlen(employee) >= KOLVA_MSP_EMPLEADO_SIZE || strlen(loan) >= KOLVA_MSP_N_PRESTAMO_SIZE) {
        return 0;
    }
    memset(msp, 0, size);
    strcpy((char*)msp + KOLVA_MSP_EMPLEADO, employee);
    strcpy((char*)msp + KOLVA_MSP_N_PRESTAMO, loan);
    return kolva_record_read("MSP") == KOLVA_OK && kolva_record_validate("MSP") == KOLVA_OK;
}

/* Writes `text` into the text field of `width` bytes at `offset` of the MSP buffer. */
static void set_msp_text(size_t offset, size_t width, const char* text) {
    unsigned char* msp = kolva_record("MSP", NULL);
    memset(msp + offset, 0, width);
    strncpy((char*)msp + offset, text, width - 1);
}

/* Reads the PDF back with pdftotext; true when it holds `needle`. */
static int pdf_holds(const char* path, const char* needle) {
    char command[1024], line[1024];
    int found = 0;
    FILE* p;
    if (strchr(path, '\'')) return 0; /* the name goes between single quotes below */
    snprintf(command, sizeof command, "pdftotext -layout '%s' - 2>/dev/null", path);
    p = popen(command, "r");
    if (!p) return 0;
    while (fgets(line, sizeof line, p)) {
        if (strstr(line, needle)) found = 1;
    }
    pclose(p);
    return found;
}

/* One early exit: KOLVA after `prepare` changed the loan, expecting `message`. */
static void expect_early_exit(struct seen* s, const char* message) {
    memset(s, 0, sizeof *s);
    kolva_set_global_response(0);
    KOLVA();
    check(kolva_global_response() == 2, "GlobalResponse 2 after missing master data");
    check(kolva_last_outcome() == KOLVA_RUN_EARLY_EXIT, "outcome early exit");
    check(strcmp(s->messages, message) == 0, message);
    check(s->progress_events == 0 && s->questions == 0, "no progress window and no preview");
}

int main(int argc, char** argv) {
    const char* database = argc > 1 ? argv[1] : NULL;
    const char* pdf = argc > 2 ? argv[2] : NULL;
    const char* employee = argc > 4 ? argv[3] : "52345678";
    const char* loan = argc > 4 ? argv[4] : "V-22-014";
    struct seen seen;
    kolva_callbacks callbacks;

    if (!database || !pdf) {
        fprintf(stderr, "usage: host DATABASE OUT.pdf [EMPLOYEE LOAN [EMPLOYEE2 LOAN2]]\n");
        return 2;
    }
    printf("kolva %s\n", kolva_version());

    memset(&callbacks, 0, sizeof callbacks);
    callbacks.size = sizeof callbacks;
    callbacks.context = &seen;
    callbacks.message = on_message;
    callbacks.stop = on_stop;
    callbacks.error = on_error;
    callbacks.progress = on_progress;
    callbacks.print_question = on_print_question;
    /* No device_dialog: the print setup below is the dialog's answer. */
    check(kolva_set_callbacks(&callbacks) == KOLVA_OK, "kolva_set_callbacks");

    if (kolva_open(database) != KOLVA_OK) {
        fprintf(stderr, "host: cannot open %s: %s\n", database, kolva_last_error());
        return 1;
    }
    /* The company lines (GLO:EMPRESA from CIA, the MAM buffer) as the kolva program loads them. */
    check(kolva_load_company() == KOLVA_OK, "kolva_load_company");
    check(kolva_global_set_text("GLO:USUARIO", "host") == KOLVA_OK, "GLO:USUARIO");
    /* The runs' moment fixed, as `kolva print --as-of`: the same data give the same PDF. */
    check(kolva_set_clock("2025-03-01T09:30") == KOLVA_OK, "kolva_set_clock");

    /* The schedule as data: what `kolva schedule --format json` writes. */
    {
        char* json = NULL;
        char expected[64];
        check(kolva_schedule_json(employee, loan, 0, &json) == KOLVA_OK, "kolva_schedule_json");
        snprintf(expected, sizeof expected, "\"loan\": \"%s\"", loan);
        check(json && strstr(json, expected) != NULL, "the schedule names its loan");
        check(json && strstr(json, "\"rows\": [{") != NULL, "the schedule has rows");
        kolva_free(json);
    }
    check(kolva_global_set_text("TAV:DESTINO", "Disco") == KOLVA_OK, "TAV:DESTINO");
    check(kolva_global_set_text("TAV:TMPFILE", pdf) == KOLVA_OK, "TAV:TMPFILE");
    check(kolva_global_set_number("TAV:NCOPIAS", 1) == KOLVA_OK, "TAV:NCOPIAS");

    /* The statement. */
    if (!load_loan(employee, loan)) {
        fprintf(stderr, "host: loan %s %s: %s\n", employee, loan, kolva_last_error());
        return 1;
    }
    memset(&seen, 0, sizeof seen);
    remove(pdf);
    KOLVA();
    check(kolva_global_response() == 1, "GlobalResponse 1 after a complete run");
    check(kolva_last_outcome() == KOLVA_RUN_COMPLETED, "outcome completed");
    check(kolva_global_request() == 0, "GlobalRequest 0 after the dialog");
    check(seen.messages[0] == '\0' && seen.stops == 0, "no message and no stop message");
    check(seen.questions == 1, "the preview asked once whether to print");
    check(seen.last_value == 100, "the progress bar reached 100");
    check(pdf_holds(pdf, "Impresion de Libranzas"), "the PDF holds the title");
    check(pdf_holds(pdf, loan), "the PDF holds the loan number");
    check(pdf_holds(pdf, "01.03.2025"), "the PDF is dated by the fixed clock");

    /* A loan class that has no CMP record. */
    check(load_loan(employee, loan), "reload the loan");
    set_msp_text(KOLVA_MSP_CLASE_PRE, KOLVA_MSP_CLASE_PRE_SIZE, "ZZZZ");
    expect_early_exit(&seen, "Clase de Prestamo no encontrado");

    /* An employee that has no EMP record. */
    check(load_loan(employee, loan), "reload the loan");
    set_msp_text(KOLVA_MSP_EMPLEADO, KOLVA_MSP_EMPLEADO_SIZE, "NO-SUCH-EMPLOYEE");
    expect_early_exit(&seen, "Empleado no localizado");

    /* An employee whose payroll type has no TNM record. */
    if (argc > 6) {
        check(load_loan(argv[5], argv[6]), "load the loan without a payroll type");
        expect_early_exit(&seen, "Tipo de nomina no localizado");
    }

    kolva_close();
    if (failures) return 1;
    printf("host: all checks passed\n");
    return 0;
}
