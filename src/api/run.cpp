// KOLVA as the C interface exports it: the calling thread's library state (its database, face,
// printer settings, clock) handed to procedure::runStatement, with a copy of the process's globals
// taken at the start and what the run changed handed back at its end.
#include "procedure/run.h"

#include <exception>
#include <string>

#include "api/faces.h"
#include "api/thread_state.h"
#include "host/globals.h"
#include "host/module_loader.h"
#include "procedure/text_file.h"

namespace kolva::api {

Result<const QtFace*> qtFace() {
    static const Result<const QtFace*> loaded = []() -> Result<const QtFace*> {
        Result<void*> entry = host::loadModuleEntry("libkolva-qt.so", "kolva_qt_face");
        if (!entry.ok()) {
            return Status::Unavailable("the Qt face cannot be loaded: " + entry.status().message());
        }
        return reinterpret_cast<const QtFace* (*)()>(entry.value())();
    }();
    return loaded;
}

namespace {

using procedure::RunOutcome;
using procedure::RunResult;

// What must hold before a run starts that the run itself does not check.
Status ready(ApiThread& t) {
    // A call inside a callback would run on the state of the call that is waiting for the
    // callback (its printer settings, its report) and spoil it.
    if (t.callbackDepth > 0 || t.running) {
        return Status::Usage("KOLVA cannot be called from a callback");
    }
    if (t.face.widgets) {
        Result<const QtFace*> qt = qtFace();
        if (!qt.ok()) return qt.status();
        KOLVA_RETURN_IF_ERROR(qt.value()->ensureApplication());
    }
    if (!t.printerChosen) {
        t.printer = report::defaultPrinterSettings();
        t.printerChosen = true;
    }
    return Status::Ok();
}

RunOutcome run(ApiThread& t) {
    if (!t.face.ui) t.install(terminalFace(0));
    host::ThreadHost& h = host::threadHost();
    if (h.db) {
        if (Status s = ready(t); !s.ok()) {
            t.face.ui->error(s.toString());
            h.globalResponse = 2;
            return {RunResult::kFailed, std::move(s)};
        }
    }
    const host::ProcessGlobals start = host::globals().snapshot();
    host::ProcessGlobals globals = start;
    t.running = &globals;
    struct Leave {
        ApiThread& t;
        ~Leave() { t.running = nullptr; }
    } leave{t};
    RunOutcome outcome = procedure::runStatement({.host = h,
                                                  .globals = globals,
                                                  .ui = *t.face.ui,
                                                  .printer = t.printer,
                                                  .textFile = procedure::threadTextFile(),
                                                  .deviceDialog = t.face.deviceDialog,
                                                  .clock = t.clock});
    host::globals().leaveRun(start, globals);
    return outcome;
}

}  // namespace

}  // namespace kolva::api

extern "C" {

void KOLVA() {
    try {
        kolva::api::ApiThread& t = kolva::api::thread();
        t.outcome = kolva::api::run(t);
        t.error = t.outcome.status.ok() ? std::string{} : t.outcome.status.toString();
    } catch (...) {
        // Nothing may cross the C boundary; the outcome says the run failed.
        try {
            kolva::api::ApiThread& t = kolva::api::thread();
            t.outcome = {kolva::procedure::RunResult::kFailed,
                         kolva::Status::IoError("unexpected failure in KOLVA")};
            t.error = t.outcome.status.toString();
        } catch (...) {
        }
        kolva::host::threadHost().globalResponse = 2;
    }
}

int kolva_last_outcome(void) {
    using kolva::procedure::RunResult;
    switch (kolva::api::thread().outcome.result) {
        case RunResult::kNotRun:
            return KOLVA_RUN_NONE;
        case RunResult::kCompleted:
            return KOLVA_RUN_COMPLETED;
        case RunResult::kEarlyExit:
            return KOLVA_RUN_EARLY_EXIT;
        case RunResult::kEndRequested:
            return KOLVA_RUN_END_REQUESTED;
        case RunResult::kFailed:
            return KOLVA_RUN_FAILED;
        case RunResult::kPrintFailed:
            return KOLVA_RUN_PRINT_FAILED;
    }
    return KOLVA_RUN_FAILED;
}

}  // extern "C"
