// The module's only entry point. The host calls KOLVA while one loan is current in the MSP record
// buffer of the calling thread (host::threadHost()), with that thread's database connection set,
// GLO:EMPRESA, GLO:USUARIO and the MAM buffer filled, and its O_GETDEV dialog installed. The
// report's fonts are read from their files: no window system or Qt application is needed.
//
// One call, in order: preparation; the loan class (CMP), employee (EMP) and payroll type (TNM)
// read by their keys — a missing one shows its message and ends the call; the payment form (FPF),
// cleared when absent; GLO:FECHA and GLO:HORA stamped; the output-device dialog — a blank
// TAV:PROCESO ends the call; GlobalRequest and GlobalResponse set to 0; printer setup; the
// progress window and the report opened; the schedule built; the statement printed and routed.
// Every way out goes through one return step that releases everything the call made.
//
// What the host finds afterwards:
//   GlobalResponse  1 after a complete run, 2 after an early exit or a failure;
//   GlobalRequest   0 once the dialog was accepted, unchanged otherwise;
//   GLO:FECHA/HORA  the date and time of the run, set before the dialog;
//   CMP, EMP, TNM, FPF buffers  the records read (a cleared FPF when there was none);
//   procedure::lastRunOutcome()  completed, early exit, end requested at a stop message, failed
//                   (bad data, unusable database: its Status, also shown through the user
//                   interface's error()), or print failed (the PrintFailed Status, shown the same
//                   way). No exception leaves KOLVA.
#pragma once

#include "kolva/kolva.h"  // KOLVA, as hosts see it
