/* A host of the library with four threads that print four different loans into four different
 * files at the same time, round after round, while a fifth thread keeps changing the process's
 * print setup under them. Each thread gives its run its own print setup in the device_dialog
 * callback. Exits 0 when every run completed; prints "FILE EMPLOYEE LOAN" for each statement
 * written, for threads_check.py to read the files back.
 *
 * Usage: threads_host DATABASE OUTPUT_DIRECTORY ROUNDS */
#define _POSIX_C_SOURCE 200809L /* pthread_barrier_t */

#include <kolva/kolva.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define THREADS 4

static const char* const employees[THREADS] = {"52345678", "43555666", "79111222", "80777888"};
static const char* const loans[THREADS] = {"V-22-014", "E-23-003", "C-24-007", "L-24-021"};

static const char* database;
static const char* directory;
static int rounds;
static pthread_barrier_t start;
static pthread_mutex_t out = PTHREAD_MUTEX_INITIALIZER;
static atomic_int done;

struct worker {
    int index;
    int round;
    char file[512];
    int failures;
    int dialogs;
};

static int dialog(void* context) {
    struct worker* w = (struct worker*)context;
    char seen[KOLVA_GLOBAL_TEXT_MAX];
    ++w->dialogs;
    /* Inside the callback these address this run's own globals. */
    if (kolva_global_set_text("TAV:DESTINO", "Disco") != KOLVA_OK ||
        kolva_global_set_text("TAV:TMPFILE", w->file) != KOLVA_OK ||
        kolva_global_get_text("TAV:TMPFILE", seen, sizeof seen) != KOLVA_OK ||
        strcmp(seen, w->file) != 0) {
        fprintf(stderr, "thread %d: the dialog could not set its own print setup: %s\n", w->index,
                kolva_last_error());
        ++w->failures;
        return 0;
    }
    return 1;
}

static int printIt(void* context, int pages) {
    (void)context;
    return pages > 0;
}

static void error(void* context, const char* text) {
    struct worker* w = (struct worker*)context;
    fprintf(stderr, "thread %d: %s\n", w->index, text);
}

static void* work(void* argument) {
    struct worker* w = (struct worker*)argument;
    kolva_callbacks cb;
    unsigned char* msp;
    memset(&cb, 0, sizeof cb);
    cb.size = sizeof cb;
    cb.context = w;
    cb.device_dialog = dialog;
    cb.print_question = printIt;
    cb.error = error;
    if (kolva_set_callbacks(&cb) != KOLVA_OK || kolva_open(database) != KOLVA_OK) {
        fprintf(stderr, "thread %d: %s\n", w->index, kolva_last_error());
        ++w->failures;
    }
    for (w->round = 0; w->round < rounds; ++w->round) {
        pthread_barrier_wait(&start);
        if (w->failures) continue;
        snprintf(w->file, sizeof w->file, "%s/%d-%d.pdf", directory, w->round, w->index);
        msp = kolva_record("MSP", NULL);
        memset(msp, 0, KOLVA_MSP_SIZE);
        strcpy((char*)msp + KOLVA_MSP_EMPLEADO, employees[w->index]);
        strcpy((char*)msp + KOLVA_MSP_N_PRESTAMO, loans[w->index]);
        if (kolva_record_read("MSP") != KOLVA_OK) {
            fprintf(stderr, "thread %d: %s\n", w->index, kolva_last_error());
            ++w->failures;
            continue;
        }
        KOLVA();
        if (kolva_last_outcome() != KOLVA_RUN_COMPLETED || kolva_global_response() != 1) {
            fprintf(stderr, "thread %d round %d: outcome %d, response %d: %s\n", w->index, w->round,
                    kolva_last_outcome(), kolva_global_response(), kolva_last_error());
            ++w->failures;
            continue;
        }
        pthread_mutex_lock(&out);
        printf("%s %s %s\n", w->file, employees[w->index], loans[w->index]);
        pthread_mutex_unlock(&out);
    }
    kolva_close();
    return NULL;
}

/* Changes the process's print setup and reads the globals the runs write back, all the time. */
static void* meddle(void* argument) {
    char text[KOLVA_GLOBAL_TEXT_MAX];
    double number;
    (void)argument;
    while (!atomic_load(&done)) {
        kolva_global_set_text("TAV:TMPFILE", "/nonexistent/meddler.pdf");
        kolva_global_set_text("TAV:DESTINO", "Impresora");
        kolva_global_get_text("TAV:SAVPRINTER", text, sizeof text);
        kolva_global_get_number("GLO:FECHA", &number);
        kolva_global_get_number("GLO:HORA", &number);
    }
    return NULL;
}

int main(int argc, char** argv) {
    pthread_t threads[THREADS], meddler;
    struct worker workers[THREADS];
    int i, failures = 0;
    if (argc != 4) {
        fprintf(stderr, "usage: %s DATABASE OUTPUT_DIRECTORY ROUNDS\n", argv[0]);
        return 2;
    }
    database = argv[1];
    directory = argv[2];
    rounds = atoi(argv[3]);
    kolva_global_set_text("GLO:EMPRESA", "Hilos S.A.");
    kolva_global_set_text("GLO:USUARIO", "threads");
    pthread_barrier_init(&start, NULL, THREADS);
    pthread_create(&meddler, NULL, meddle, NULL);
    for (i = 0; i < THREADS; ++i) {
        memset(&workers[i], 0, sizeof workers[i]);
        workers[i].index = i;
        pthread_create(&threads[i], NULL, work, &workers[i]);
    }
    for (i = 0; i < THREADS; ++i) {
        pthread_join(threads[i], NULL);
        failures += workers[i].failures;
        if (workers[i].dialogs != rounds) {
            fprintf(stderr, "thread %d: %d dialogs in %d rounds\n", i, workers[i].dialogs, rounds);
            ++failures;
        }
    }
    atomic_store(&done, 1);
    pthread_join(meddler, NULL);
    pthread_barrier_destroy(&start);
    return failures == 0 ? 0 : 1;
}
