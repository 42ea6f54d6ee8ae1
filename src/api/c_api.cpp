// The library's C interface (include/kolva/kolva.h) over the host layer and the procedure.
//
// Each thread that uses the interface gets an ApiThread: the database it opened, the face it
// chose with the run context that hands that face to KOLVA, and its last error. The host's own
// per-thread objects (record buffers, GlobalRequest, GlobalResponse) are threadHost()'s, which
// KOLVA reads; the GLO: and TAV: globals are the process's.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "api/faces.h"
#include "api/host_state.h"
#include "host/database.h"
#include "host/globals.h"
#include "host/layouts.h"
#include "host/routines.h"
#include "kolva/kolva.h"
#include "procedure/context.h"
#include "procedure/terminal_ui.h"
#include "report/printer.h"

#ifndef KOLVA_VERSION_TEXT
#error "KOLVA_VERSION_TEXT must be defined by the build"
#endif

namespace kolva::api {

namespace {
// Holds a copy of the face last given to registerQtFace. Value initialisation leaves its load
// member empty until then, and qtFace() takes an empty load to mean that no Qt face is registered.
QtFace registeredQtFace{};
}  // namespace

// Copies the whole struct, so the caller need not keep its own alive. A second call replaces the
// first registration.
void registerQtFace(const QtFace& face) { registeredQtFace = face; }
// The load member doubles as the "registered" flag: a face registered without one counts as
// absent. The pointer refers to the static copy, so it stays valid after the call, and callers
// must test it for null before using load or ensureApplication.
const QtFace* qtFace() { return registeredQtFace.load ? &registeredQtFace : nullptr; }

}  // namespace kolva::api

namespace kolva::api {

namespace {

// The layouts of the header are the host layer's: checked field by field, so that a change on
// either side does not build.
constexpr bool sameField(const host::Field& f, int offset, host::FieldType type, int width,
                         bool key) {
    // The key flag is compared along with place, type and width, because kolva_record_read uses a
    // layout's key fields to decide whether a file can be read and which texts must be terminated
    // first.
    return f.offset == offset && f.type == type && f.width == width && f.key == key;
}

// clang-format off
static_assert(KOLVA_MSP_SIZE == host::kMsp.size);
// Text widths count the terminating NUL: the 21 bytes of EMPLEADO hold at most 20 bytes of text.
// MSP's key is this field and N_PRESTAMO together, so a host fills both before calling
// kolva_record_read.
static_assert(sameField(host::msp::EMPLEADO, KOLVA_MSP_EMPLEADO, host::FieldType::kText, 21, true));
static_assert(sameField(host::msp::N_PRESTAMO, KOLVA_MSP_N_PRESTAMO, host::FieldType::kText, 13, true));
static_assert(sameField(host::msp::DESCRIPCION, KOLVA_MSP_DESCRIPCION, host::FieldType::kText, 31, false));
static_assert(sameField(host::msp::F_PRESTAMO, KOLVA_MSP_F_PRESTAMO, host::FieldType::kDate, 4, false));
static_assert(sameField(host::msp::F_APROBADO, KOLVA_MSP_F_APROBADO, host::FieldType::kDate, 4, false));
static_assert(sameField(host::msp::CLASE_PRE, KOLVA_MSP_CLASE_PRE, host::FieldType::kText, 5, false));
static_assert(sameField(host::msp::F_INICIO, KOLVA_MSP_F_INICIO, host::FieldType::kDate, 4, false));
static_assert(sameField(host::msp::VALOR, KOLVA_MSP_VALOR, host::FieldType::kReal, 8, false));
static_assert(sameField(host::msp::VLRSALDO, KOLVA_MSP_VLRSALDO, host::FieldType::kReal, 8, false));
static_assert(sameField(host::msp::VLRABONADO, KOLVA_MSP_VLRABONADO, host::FieldType::kReal, 8, false));
static_assert(sameField(host::msp::PLAZO, KOLVA_MSP_PLAZO, host::FieldType::kLong, 4, false));
static_assert(sameField(host::msp::AMORTIZACION, KOLVA_MSP_AMORTIZACION, host::FieldType::kLong, 4, false));
static_assert(sameField(host::msp::MODALIDAD, KOLVA_MSP_MODALIDAD, host::FieldType::kText, 2, false));
static_assert(sameField(host::msp::I, KOLVA_MSP_I, host::FieldType::kReal, 8, false));
static_assert(sameField(host::msp::VLRNOEXENTO, KOLVA_MSP_VLRNOEXENTO, host::FieldType::kReal, 8, false));
static_assert(sameField(host::msp::DIASINTERES, KOLVA_MSP_DIASINTERES, host::FieldType::kLong, 4, false));
static_assert(sameField(host::msp::CUOTA, KOLVA_MSP_CUOTA, host::FieldType::kReal, 8, false));
static_assert(sameField(host::msp::FACTOR, KOLVA_MSP_FACTOR, host::FieldType::kReal, 8, false));
static_assert(sameField(host::msp::TIPOANO, KOLVA_MSP_TIPOANO, host::FieldType::kText, 2, false));
static_assert(sameField(host::msp::FORMAPAGO, KOLVA_MSP_FORMAPAGO, host::FieldType::kText, 17, false));
static_assert(KOLVA_LIB_SIZE == host::kLib.size);
static_assert(sameField(host::lib::EMPLEADO, KOLVA_LIB_EMPLEADO, host::FieldType::kText, 21, false));
// A field of the same name need not have the same width in each file: N_PRESTAMO takes 22 bytes
// here and 13 in MSP and PCD. A host that copies between buffers has to go by the destination's
// width. No LIB field is a key, so kolva_record_read refuses this file.
static_assert(sameField(host::lib::N_PRESTAMO, KOLVA_LIB_N_PRESTAMO, host::FieldType::kText, 22, false));
static_assert(sameField(host::lib::FECHA, KOLVA_LIB_FECHA, host::FieldType::kDate, 4, false));
static_assert(sameField(host::lib::CONCEPTO, KOLVA_LIB_CONCEPTO, host::FieldType::kText, 7, false));
static_assert(sameField(host::lib::VALOR, KOLVA_LIB_VALOR, host::FieldType::kReal, 8, false));
static_assert(sameField(host::lib::VLRPAGADO, KOLVA_LIB_VLRPAGADO, host::FieldType::kReal, 8, false));
static_assert(sameField(host::lib::VAL_POR, KOLVA_LIB_VAL_POR, host::FieldType::kText, 2, false));
static_assert(sameField(host::lib::MARCA, KOLVA_LIB_MARCA, host::FieldType::kText, 2, false));
static_assert(sameField(host::lib::TIPOMOV, KOLVA_LIB_TIPOMOV, host::FieldType::kText, 2, false));
static_assert(sameField(host::lib::VALOR_P, KOLVA_LIB_VALOR_P, host::FieldType::kReal, 8, false));
static_assert(KOLVA_EMP_SIZE == host::kEmp.size);
static_assert(sameField(host::emp::EMPLEADO, KOLVA_EMP_EMPLEADO, host::FieldType::kText, 21, true));
static_assert(sameField(host::emp::APELLIDOS, KOLVA_EMP_APELLIDOS, host::FieldType::kText, 161, false));
static_assert(sameField(host::emp::NOMBRES, KOLVA_EMP_NOMBRES, host::FieldType::kText, 213, false));
static_assert(sameField(host::emp::TIPO_NOM, KOLVA_EMP_TIPO_NOM, host::FieldType::kText, 5, false));
static_assert(sameField(host::emp::CLASE_NOM, KOLVA_EMP_CLASE_NOM, host::FieldType::kText, 21, false));
static_assert(KOLVA_CMP_SIZE == host::kCmp.size);
static_assert(sameField(host::cmp::CLASE_PRE, KOLVA_CMP_CLASE_PRE, host::FieldType::kText, 5, true));
static_assert(sameField(host::cmp::DESCRIPCION, KOLVA_CMP_DESCRIPCION, host::FieldType::kText, 31, false));
static_assert(sameField(host::cmp::CPTINTERES, KOLVA_CMP_CPTINTERES, host::FieldType::kText, 23, false));
static_assert(sameField(host::cmp::CPTSEGURO, KOLVA_CMP_CPTSEGURO, host::FieldType::kText, 23, false));
static_assert(KOLVA_CPT_SIZE == host::kCpt.size);
static_assert(sameField(host::cpt::CONCEPTO, KOLVA_CPT_CONCEPTO, host::FieldType::kText, 5, true));
static_assert(sameField(host::cpt::DESCRIPCION, KOLVA_CPT_DESCRIPCION, host::FieldType::kText, 41, false));
static_assert(KOLVA_TNM_SIZE == host::kTnm.size);
static_assert(sameField(host::tnm::TIPO_NOM, KOLVA_TNM_TIPO_NOM, host::FieldType::kText, 5, true));
static_assert(sameField(host::tnm::DIAS, KOLVA_TNM_DIAS, host::FieldType::kReal, 8, false));
static_assert(KOLVA_FPF_SIZE == host::kFpf.size);
static_assert(sameField(host::fpf::FORMAPAGO, KOLVA_FPF_FORMAPAGO, host::FieldType::kText, 17, true));
static_assert(sameField(host::fpf::DESCRIPCION, KOLVA_FPF_DESCRIPCION, host::FieldType::kText, 31, false));
static_assert(KOLVA_PCD_SIZE == host::kPcd.size);
// PCD has the longest key here, seven text fields from TIPO_NOM to PERIODO. Each of them must hold
// a NUL within its width before kolva_record_read will go to the database.
static_assert(sameField(host::pcd::TIPO_NOM, KOLVA_PCD_TIPO_NOM, host::FieldType::kText, 5, true));
static_assert(sameField(host::pcd::CLASE_NOM, KOLVA_PCD_CLASE_NOM, host::FieldType::kText, 5, true));
static_assert(sameField(host::pcd::EMPLEADO, KOLVA_PCD_EMPLEADO, host::FieldType::kText, 21, true));
static_assert(sameField(host::pcd::N_PRESTAMO, KOLVA_PCD_N_PRESTAMO, host::FieldType::kText, 13, true));
static_assert(sameField(host::pcd::ANO, KOLVA_PCD_ANO, host::FieldType::kText, 5, true));
static_assert(sameField(host::pcd::MES, KOLVA_PCD_MES, host::FieldType::kText, 3, true));
static_assert(sameField(host::pcd::PERIODO, KOLVA_PCD_PERIODO, host::FieldType::kText, 3, true));
static_assert(sameField(host::pcd::VLROTROS, KOLVA_PCD_VLROTROS, host::FieldType::kReal, 8, false));
static_assert(sameField(host::pcd::VLRBRUTO, KOLVA_PCD_VLRBRUTO, host::FieldType::kReal, 8, false));
static_assert(sameField(host::pcd::VLRINTERES, KOLVA_PCD_VLRINTERES, host::FieldType::kReal, 8, false));
static_assert(KOLVA_CPR_SIZE == host::kCpr.size);
static_assert(sameField(host::cpr::TIPO_NOM, KOLVA_CPR_TIPO_NOM, host::FieldType::kText, 5, false));
static_assert(sameField(host::cpr::CLASE_NOM, KOLVA_CPR_CLASE_NOM, host::FieldType::kText, 5, false));
static_assert(sameField(host::cpr::ANO, KOLVA_CPR_ANO, host::FieldType::kText, 5, false));
static_assert(sameField(host::cpr::MES, KOLVA_CPR_MES, host::FieldType::kText, 3, false));
// This PERIODO is 185 bytes wide, while the PCD key field of the same name has 3, so the two
// cannot be copied into each other by a fixed length.
static_assert(sameField(host::cpr::PERIODO, KOLVA_CPR_PERIODO, host::FieldType::kText, 185, false));
static_assert(sameField(host::cpr::F_INICIAL, KOLVA_CPR_F_INICIAL, host::FieldType::kDate, 4, false));
static_assert(sameField(host::cpr::F_FINAL, KOLVA_CPR_F_FINAL, host::FieldType::kDate, 4, false));
static_assert(KOLVA_MAM_SIZE == host::kMam.size);
static_assert(sameField(host::mam::DESCRIPCION, KOLVA_MAM_DESCRIPCION, host::FieldType::kText, 21, false));
static_assert(KOLVA_WDUM_SIZE == host::kWdum.size);
static_assert(sameField(host::wdum::VALUE, KOLVA_WDUM_VALUE, host::FieldType::kText, 256, false));
// The checks above compare only the fields they name. These counts close the gap: a field added to
// a host layout without a constant and a check here changes the count and stops the build. MSP,
// for example, has 20 checks above and 20 fields here.
static_assert(std::size(host::msp::kFields) == 20);
static_assert(std::size(host::lib::kFields) == 10);
static_assert(std::size(host::emp::kFields) == 5);
static_assert(std::size(host::cmp::kFields) == 4);
static_assert(std::size(host::cpt::kFields) == 2);
static_assert(std::size(host::tnm::kFields) == 2);
static_assert(std::size(host::fpf::kFields) == 2);
static_assert(std::size(host::pcd::kFields) == 10);
static_assert(std::size(host::cpr::kFields) == 7);
static_assert(std::size(host::mam::kFields) == 1);
static_assert(std::size(host::wdum::kFields) == 1);
// clang-format on

using procedure::RunResult;
using procedure::StopChoice;
using procedure::TerminalOptions;
using procedure::TerminalUserInterface;

// The faces' output-device dialog when the host answers for it: the TAV: globals as the host set
// them, accepted.
void acceptPrintSetup(host::ProcessGlobals& glo) {
    // Accepting means leaving proceso not blank. A name the host has set is kept, and a blank one
    // becomes "KOLVA". The refusal path in callbackFace does the opposite and clears the field, so
    // this one text carries the dialog's answer.
    if (host::isBlank(glo.proceso)) glo.proceso = "KOLVA";
}

// The interface's state for one thread, reached through thread(). It owns the database and the
// user interface, while the host layer and the run context hold plain pointers to them. Those
// pointers have to be withdrawn before the objects go, which is what sets the order of the steps
// in the destructor, closeDatabase and install.
struct ApiThread {
    // Thread-local objects are destroyed in the reverse order of their construction. Touching
    // these three here completes them before this constructor ends, so they still exist when the
    // destructor withdraws its run context and clears the host's database pointer.
    ApiThread() {
        // The objects this one refers to when it goes are made first, so that they go after it.
        (void)host::threadHost();
        (void)procedure::currentRunContext();
        (void)procedure::lastRunOutcome();
    }
    ~ApiThread() {
        // The run context goes first because it points at ui and printer, which are members of
        // this object.
        scope.reset();
        closeDatabase();
    }
    // Copying is ruled out because the run context holds the address of printer, and its prepare
    // function captures this. A copy would leave both pointing at the other object.
    ApiThread(const ApiThread&) = delete;
    ApiThread& operator=(const ApiThread&) = delete;

    // Does nothing harmful when no database is open, so the destructor and kolva_close can call it
    // without asking first.
    void closeDatabase() {
        host::ThreadHost& host = host::threadHost();
        // The host's pointer is cleared before the database is destroyed, so that it does not
        // dangle. The comparison leaves alone a database that something other than this interface
        // has put there.
        if (db && host.db == db.get()) host.db = nullptr;
        db.reset();
    }

    // Makes `face` the thread's: KOLVA takes its user interface through the run context, and the
    // host's O_GETDEV is its dialog.
    void install(Face face) {
        // The old context holds a raw pointer to the old user interface. It is withdrawn before
        // the assignment to ui destroys that object.
        scope.reset();
        ui = std::move(face.ui);
        procedure::RunContext context;
        context.ui = ui.get();
        context.printer = &printer;
        // Copied out because face is a parameter and is gone by the time prepare runs. The lambda
        // keeps the value, not a reference to the face.
        const bool widgets = face.widgets;
        // Checks made before a run, in an order that matters: first the refusal inside a callback,
        // which must come before anything is changed, then the Qt application, then the default
        // printer. A status that is not ok from one step skips those after it.
        context.prepare = [this, widgets] {
            // A call inside a callback would run on the state of the call that is waiting for
            // the callback (its printer settings, its report) and spoil it.
            if (callbackDepth > 0) return Status::Usage("KOLVA cannot be called from a callback");
            if (widgets) {
                // The registration is looked up again at each run, and ensureApplication is called
                // each time for a face with widgets, so that function has to cope with an
                // application that exists already.
                const QtFace* qt = qtFace();
                if (!qt) return Status::Unavailable("this build of the library has no Qt face");
                KOLVA_RETURN_IF_ERROR(qt->ensureApplication());
            }
            // Asked once per thread. Choosing another face leaves printerChosen set, so the
            // printer settings carry over from one face to the next.
            if (!printerChosen) {
                printer = report::defaultPrinterSettings();
                printerChosen = true;
            }
            return Status::Ok();
        };
        // The context is handed over only when ui, printer and prepare are all filled in, because
        // a field set on the local variable after this line might not reach the scope.
        scope.emplace(context);
        // A face without a dialog of its own takes the print setup the host made.
        deviceDialog = face.deviceDialog ? std::move(face.deviceDialog) : acceptPrintSetup;
        host::threadHost().deviceDialog = deviceDialog;
        // Tells kolva_open that the thread has a face, so that opening a database does not replace
        // the host's choice with the default one.
        faceChosen = true;
    }

    std::unique_ptr<host::Database> db;
    // Owned here and lent to the run context as a raw pointer, so it may be replaced only after
    // scope has been reset.
    std::unique_ptr<procedure::UserInterface> ui;
    // The thread's printer settings: a run sets them up for its destination and puts them back
    // at its end, which must not happen under a run on another thread. The default printer is
    // asked for at the first run, once the Qt application exists.
    report::PrinterSettings printer;
    // Set by prepare at the first run that gets as far as the printer. Until then printer holds
    // its initial value.
    bool printerChosen = false;
    host::DeviceDialog deviceDialog;
    // Declared after ui and printer, which it refers to, so member destruction in reverse order
    // would also take it away before them. It is empty until the first install.
    std::optional<procedure::ScopedRunContext> scope;
    bool faceChosen = false;
    // A count, not a flag, so that nested callbacks work: the inner one going back leaves it above
    // zero while the outer one still runs.
    int callbackDepth = 0;  // > 0 while a host callback runs

    // Empty after a call that ended in succeed(). It is not what the host's pointer refers to, so
    // a later call may overwrite it without disturbing text already handed out.
    std::string error;              // the last error of a call of this interface
    std::uint64_t errorSerial = 0;  // the run serial when it was set: a later run replaces it
    std::string shown;              // what kolva_last_error handed out last
};

// Built on a thread's first use of the interface and destroyed when that thread ends, which closes
// a database the host left open. The state belongs to the calling thread, so a database opened on
// one thread is not open on another.
ApiThread& thread() {
    thread_local ApiThread state;
    return state;
}

// Ends a successful call. Clearing the text keeps an old failure from being reported again, and
// storing the run serial makes this call, not an earlier run, the one that kolva_last_error
// reports on.
int succeed() {
    ApiThread& t = thread();
    t.error.clear();
    t.errorSerial = procedure::detail::runSerial();
    return KOLVA_OK;
}

// Ends a failed call: stores the text, marks it as newer than the runs so far and hands the code
// back, so that callers can write "return fail(...)". The code itself is not kept;
// kolva_last_error gives only the text.
int fail(int code, std::string message) {
    ApiThread& t = thread();
    t.error = std::move(message);
    t.errorSerial = procedure::detail::runSerial();
    return code;
}

// Several status codes share one result, so a host that needs the difference has to read the text.
// The switch has no default, which lets a compiler warn when StatusCode gains a value that is not
// mapped here.
int codeOf(const Status& s) {
    switch (s.code()) {
        case StatusCode::kOk:
            return KOLVA_OK;
        // The one failure without an E in its constant: a host can treat it as an answer rather
        // than an error. openThreadDatabase takes care that a missing table does not come out as
        // this code.
        case StatusCode::kNotFound:
            return KOLVA_NOT_FOUND;
        case StatusCode::kInvalidData:
            return KOLVA_E_INVALID_DATA;
        case StatusCode::kSqlError:
            return KOLVA_E_SQL;
        case StatusCode::kUnavailable:
            return KOLVA_E_UNAVAILABLE;
        case StatusCode::kUsage:
            return KOLVA_E_ARGUMENT;
        case StatusCode::kIoError:
        case StatusCode::kPrintFailed:
        case StatusCode::kEndRequested:
            return KOLVA_E_IO;
    }
    // Reached only by a value outside the listed codes. It falls back to the general failure, so
    // that an unknown status is not taken for success.
    return KOLVA_E_IO;
}

// Records the outcome as well as translating it, so a function that returns through here needs no
// succeed() or fail() of its own.
int fromStatus(const Status& s) { return s.ok() ? succeed() : fail(codeOf(s), s.toString()); }

// Runs the body of an interface function; nothing may cross the C boundary.
template <class F>
int guarded(F&& body) {
    // The body's return value is passed on as it is. The body is expected to have called succeed()
    // or fail() itself; only an exception is recorded here, and it becomes KOLVA_E_IO whatever its
    // type.
    try {
        return body();
    } catch (const std::exception& e) {
        return fail(KOLVA_E_IO, std::string("unexpected failure: ") + e.what());
    } catch (...) {
        return fail(KOLVA_E_IO, "unexpected failure");
    }
}

// For the functions that replace or destroy what a waiting run uses: the database, the user
// interface and its run context. Without it a message callback calling kolva_set_ui would destroy
// the very object whose method is still running. On refusal the error is already recorded, and the
// caller just returns the code.
int notInCallback(const char* function) {
    if (thread().callbackDepth > 0) {
        return fail(KOLVA_E_STATE, std::string(function) + " cannot be called from a callback");
    }
    return KOLVA_OK;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    // The size test must come first, because this form of std::equal takes no end for b and would
    // read past a shorter one. Only the letters a to z are folded, by subtracting 32 ('a' 97
    // becomes 'A' 65), so the result does not depend on the locale.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto up = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; };
               return up(x) == up(y);
           });
}

// ---- Record buffers ----

host::Record* findRecord(const char* file) {
    // Null is answered as not found. unknownFile then tells the two cases apart, so callers need a
    // single test.
    if (!file) return nullptr;
    host::ThreadHost& h = host::threadHost();
    host::Record* const records[] = {&h.msp, &h.lib, &h.emp, &h.cmp, &h.cpt, &h.tnm,
                                     &h.fpf, &h.pcd, &h.cpr, &h.mam, &h.wdum};
    // Matched against the layout's own file name without regard to case, so "msp" finds MSP. The
    // list is built from the calling thread's host object, so two threads asking for the same name
    // get different buffers.
    for (host::Record* r : records) {
        if (equalsIgnoreCase(r->layout().file, file)) return r;
    }
    return nullptr;
}

int unknownFile(const char* file) {
    if (!file) return fail(KOLVA_E_ARGUMENT, "no file name given (null)");
    return fail(KOLVA_E_ARGUMENT,
                "no record buffer \"" + std::string(file) +
                    "\" (MSP, LIB, EMP, CMP, CPT, TNM, FPF, PCD, CPR, MAM or WDUM)");
}

bool terminated(const host::Record& record, const host::Field& f) {
    // The search stops at the field's width, so a NUL in the next field does not count. A 5-byte
    // field filled with five letters fails and one with four letters and a NUL passes.
    return std::memchr(record.bytes().data() + f.offset, 0, f.width) != nullptr;
}

// The message names the file, the field and the record's key, so that a host working through many
// records can tell which one was refused.
std::string badData(const host::Record& record, const host::Field& f, const std::string& why) {
    return "bad data in " + std::string(record.layout().file) + "." + std::string(f.name) + " (" +
           host::describeKey(record) + "): " + why;
}

// The first field of the buffer that is not sound, in record order, or "" when all are.
std::string firstBadField(const host::Record& record) {
    // Stops at the first fault, so a host that corrects a buffer may have to validate it again to
    // learn of the next one.
    for (const host::Field& f : record.layout().fields) {
        switch (f.type) {
            case host::FieldType::kText:
                if (!terminated(record, f)) {
                    return badData(record, f,
                                   "text without its terminator (no NUL in its " +
                                       std::to_string(f.width) + " bytes)");
                }
                break;
            case host::FieldType::kDate:
                // The message shows the stored bytes because they do not form a date that could be
                // printed. The last two are joined low byte first: 234 and 7 give 234 + 7 * 256 =
                // 2026.
                if (!host::dayFromPacked(record.packed(f))) {
                    const host::PackedDate p = record.packed(f);
                    return badData(record, f,
                                   "bytes " + std::to_string(p[0]) + ", " + std::to_string(p[1]) +
                                       ", " + std::to_string(p[2] | (p[3] << 8)) +
                                       " are not a real calendar date");
                }
                break;
            case host::FieldType::kReal:
                // Rejects NaN and both infinities, which a host can write into the buffer as plain
                // bytes.
                if (!std::isfinite(record.real(f))) {
                    return badData(record, f, "a real that is not finite");
                }
                break;
            // Each pattern of 4 bytes is some whole number, so there is nothing to check.
            case host::FieldType::kLong:
                break;
        }
    }
    return {};
}

// ---- Globals ----

enum class GlobalKind : unsigned char { kText, kNumber };

// One entry of the table through which the functions for globals reach a member by name. kind
// decides which half is filled in: text and width, or get, set and the range. The other pointers
// stay null, so kind must be tested before one of them is used.
struct Global {
    std::string_view name;
    GlobalKind kind;
    // text
    std::string host::ProcessGlobals::*text = nullptr;
    std::size_t width = 0;
    // number
    std::int64_t (*get)(const host::ProcessGlobals&) = nullptr;
    void (*set)(host::ProcessGlobals&, std::int64_t) = nullptr;
    std::int64_t min = 0, max = 0;
};

// Builds the entry from the member's own type T. The range is T's, and get and set convert between
// T and the 64-bit value that the interface works with. For a std::uint8_t member the range is
// 0..255, and the cast in set loses nothing as long as the caller has checked it.
template <auto Member>
constexpr Global numberGlobal(std::string_view name) {
    using T = std::remove_reference_t<decltype(std::declval<host::ProcessGlobals&>().*Member)>;
    return {name,
            GlobalKind::kNumber,
            nullptr,
            0,
            [](const host::ProcessGlobals& g) { return static_cast<std::int64_t>(g.*Member); },
            [](host::ProcessGlobals& g, std::int64_t v) { g.*Member = static_cast<T>(v); },
            std::numeric_limits<T>::min(),
            std::numeric_limits<T>::max()};
}

// The number half keeps its defaults: null functions and a range of 0..0.
constexpr Global textGlobal(std::string_view name, std::string host::ProcessGlobals::*member,
                            std::size_t width) {
    return {name, GlobalKind::kText, member, width};
}

using G = host::ProcessGlobals;
// To offer another global, add a line here: the text and number functions find it without further
// change. The messages in unknownGlobal list names by hand and would need it too if it is not a
// TAV: one.
const Global kGlobals[] = {
    textGlobal("GLO:EMPRESA", &G::empresa, host::kEmpresaWidth),
    textGlobal("GLO:USUARIO", &G::usuario, host::kUsuarioWidth),
    numberGlobal<&G::fecha>("GLO:FECHA"),
    numberGlobal<&G::hora>("GLO:HORA"),
    textGlobal("TAV:PROCESO", &G::proceso, host::kProcesoWidth),
    textGlobal("TAV:DESTINO", &G::destino, host::kDestinoWidth),
    textGlobal("TAV:GENPRINT", &G::genprint, host::kGenprintWidth),
    textGlobal("TAV:TMPFILE", &G::tmpfile, host::kTmpfileWidth),
    textGlobal("TAV:SAVPRINTER", &G::savprinter, host::kSavprinterWidth),
    numberGlobal<&G::ncopias>("TAV:NCOPIAS"),
    numberGlobal<&G::slcfont>("TAV:SLCFONT"),
    textGlobal("TAV:TYPEFACE", &G::typeface, host::kTypefaceWidth),
    numberGlobal<&G::fontsize>("TAV:FONTSIZE"),
    numberGlobal<&G::fontcolor>("TAV:FONTCOLOR"),
    numberGlobal<&G::fontstyle>("TAV:FONTSTYLE"),
    numberGlobal<&G::landscape>("TAV:LANDSCAPE"),
};

// The longest text global, in bytes of UTF-8 with its terminator, fits the header's promise.
static_assert(4 * host::kEmpresaWidth + 1 <= KOLVA_GLOBAL_TEXT_MAX);

const Global* findGlobal(const char* name) {
    if (!name) return nullptr;
    for (const Global& g : kGlobals) {
        // An exact match, case included, unlike the file names in findRecord: "glo:fecha" is not
        // found.
        if (g.name == name) return &g;
    }
    return nullptr;
}

int unknownGlobal(const char* name) {
    if (!name) return fail(KOLVA_E_ARGUMENT, "no global name given (null)");
    return fail(KOLVA_E_ARGUMENT, "no global \"" + std::string(name) +
                                      "\" (GLO:EMPRESA, GLO:USUARIO, GLO:FECHA, GLO:HORA or a "
                                      "TAV: print-setup global)");
}

// The range test comes before set, whose cast to the member's type would otherwise cut the value
// down without a word. With a range of 0..255, 300 is refused here, where the cast alone would
// store 44. shown is the number as the caller wrote it, used only in the message.
int setNumber(const Global& g, std::int64_t value, std::string_view shown) {
    if (value < g.min || value > g.max) {
        return fail(KOLVA_E_INVALID_DATA, std::string(g.name) + ": " + std::string(shown) +
                                              " is outside " + std::to_string(g.min) + ".." +
                                              std::to_string(g.max));
    }
    g.set(host::globals(), value);
    return succeed();
}

std::string realDigits(double value) {
    // Large enough for fixed notation without an exponent: the largest double has 309 digits
    // before the point, and the smallest ones need a little over 320 characters.
    char text[400];
    const double whole = std::trunc(value);
    // Whole values below 1e18 in size fit a long long, so they are written as integers: 1500.0
    // gives "1500", and a negative zero gives "0" rather than "-0". Others take the shortest fixed
    // form that reads back as the same double, so 2.5 gives "2.5".
    if (whole == value && std::fabs(value) < 1e18) {
        return std::to_string(static_cast<long long>(value));
    }
    const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    return r.ec == std::errc{} ? std::string(text, r.ptr) : std::string{};
}

// ---- Faces ----

// The host's own face: each callback the host gave, or the terminal face's behaviour for those
// it left null.
class CallbackUserInterface final : public procedure::UserInterface {
  public:
    // Keeps its own copy of the struct, so the host's may go after the call. What context points
    // to is not copied and has to live as long as this face is in use.
    explicit CallbackUserInterface(const kolva_callbacks& callbacks) : cb_(callbacks) {}

    void message(std::string_view text) override {
        if (!cb_.message) return terminal_.message(text);
        // A string_view need not end in a NUL, so each text is copied into a temporary string. The
        // temporary lives until the callback returns, and a host that wants to keep the text must
        // copy it.
        call(cb_.message, std::string(text).c_str());
    }
    StopChoice stop(std::string_view text) override {
        if (!cb_.stop) return terminal_.stop(text);
        // Going on takes an exact KOLVA_STOP_GO_ON. Any other value a host returns ends the run,
        // so an unexpected answer does not carry it past an error.
        return call(cb_.stop, std::string(text).c_str()) == KOLVA_STOP_GO_ON ? StopChoice::kGoOn
                                                                             : StopChoice::kEnd;
    }
    void setClipboard(std::string_view text) override {
        if (!cb_.clipboard) return terminal_.setClipboard(text);
        call(cb_.clipboard, std::string(text).c_str());
    }
    void warning(std::string_view text) override {
        if (!cb_.warning) return terminal_.warning(text);
        call(cb_.warning, std::string(text).c_str());
    }
    void error(std::string_view text) override {
        if (!cb_.error) return terminal_.error(text);
        call(cb_.error, std::string(text).c_str());
    }
    void openProgress() override { progress(KOLVA_PROGRESS_OPEN, 0, {}); }
    void setProgressTitle(std::string_view title) override {
        progress(KOLVA_PROGRESS_TITLE, 0, title);
    }
    void setProgressUserString(std::string_view text) override {
        progress(KOLVA_PROGRESS_TEXT, 0, text);
    }
    void redrawProgress(std::uint8_t thermometer) override {
        progress(KOLVA_PROGRESS_VALUE, thermometer, {});
    }
    void closeProgress() override { progress(KOLVA_PROGRESS_CLOSE, 0, {}); }
    bool preview(const report::Document& document) override {
        // Without a print_question the document itself goes to the terminal face. With one, the
        // host is told only the number of pages and answers yes or no.
        if (!cb_.print_question) return terminal_.preview(document);
        const std::size_t pages = document.pages.size();
        return call(cb_.print_question,
                    static_cast<int>(std::min<std::size_t>(pages, INT32_MAX))) != 0;
    }

  private:
    template <class R, class... A, class... Args>
    R call(R (*callback)(void*, A...), Args&&... args) {
        // The depth is raised for as long as the host's code runs, which makes notInCallback and
        // the run context's prepare refuse calls that would disturb the waiting run.
        ApiThread& t = thread();
        ++t.callbackDepth;
        // Lowers the depth on each way out, also when a callback written in C++ throws. A count
        // left above zero would make the thread refuse to open, close or run from then on.
        struct Leave {
            ApiThread& t;
            ~Leave() { --t.callbackDepth; }
        } leave{t};
        return callback(cb_.context, std::forward<Args>(args)...);
    }

    // The five progress methods meet here because the C interface has one progress callback with
    // an event number. When it is null the event is turned back into the terminal method it came
    // from, so the host takes over all of the progress display or none of it.
    void progress(int event, int value, std::string_view text) {
        if (!cb_.progress) {
            switch (event) {
                case KOLVA_PROGRESS_OPEN:
                    return terminal_.openProgress();
                case KOLVA_PROGRESS_TITLE:
                    return terminal_.setProgressTitle(text);
                case KOLVA_PROGRESS_TEXT:
                    return terminal_.setProgressUserString(text);
                case KOLVA_PROGRESS_VALUE:
                    return terminal_.redrawProgress(static_cast<std::uint8_t>(value));
                // KOLVA_PROGRESS_CLOSE is the one event of this class's five that is not listed,
                // so it is what arrives here.
                default:
                    return terminal_.closeProgress();
            }
        }
        call(cb_.progress, event, value, std::string(text).c_str());
    }

    kolva_callbacks cb_;
    // Stands in for the callbacks left null. It is built with default options: the flags given to
    // kolva_set_ui do not reach it.
    TerminalUserInterface terminal_;
};

Face terminalFace(int flags) {
    TerminalOptions options;
    // The flags work in opposite ways: KOLVA_UI_GO_ON switches something on, KOLVA_UI_NO_PRINT
    // switches printing off. With flags 0 a run ends at an SQL error and printing is allowed,
    // which is what kolva_open installs.
    options.onSqlError = (flags & KOLVA_UI_GO_ON) ? StopChoice::kGoOn : StopChoice::kEnd;
    options.print = (flags & KOLVA_UI_NO_PRINT) == 0;
    Face face;
    face.ui = std::make_unique<TerminalUserInterface>(options);
    face.deviceDialog = acceptPrintSetup;
    return face;
}

Face callbackFace(const kolva_callbacks& callbacks) {
    Face face;
    face.ui = std::make_unique<CallbackUserInterface>(callbacks);
    if (callbacks.device_dialog) {
        // The function and its context are copied into the lambda by value. It must not refer to
        // callbacks, which is gone once the face has been built.
        int (*dialog)(void*) = callbacks.device_dialog;
        void* context = callbacks.context;
        face.deviceDialog = [dialog, context](host::ProcessGlobals& glo) {
            ApiThread& t = thread();
            ++t.callbackDepth;
            const int accepted = dialog(context);
            --t.callbackDepth;
            // Any value but 0 accepts. The setup then goes through acceptPrintSetup, so proceso is
            // not blank even if the dialog left it so. A refusal clears proceso, whatever was
            // there before.
            if (accepted) {
                acceptPrintSetup(glo);
            } else {
                glo.proceso.clear();
            }
        };
    } else {
        face.deviceDialog = acceptPrintSetup;
    }
    return face;
}

}  // namespace

Status openThreadDatabase(std::string_view url) {
    ApiThread& t = thread();
    // The open database is left as it is. Replacing it quietly would destroy an object the host
    // layer may still be pointing to.
    if (t.db) {
        return Status::Unavailable(
            "a database is already open on this thread; close it before opening another");
    }
    // An empty address stands for the default one, which is why kolva_open can pass "" for a null
    // pointer.
    const std::string value = url.empty() ? host::defaultDatabaseUrl() : std::string(url);
    Result<std::unique_ptr<host::Database>> db = host::openDatabase(value, false);
    if (!db.ok()) return db.status();
    // The schema is checked while the database is still a local variable. On failure it is
    // released on return, and neither the thread nor the host layer has seen it, so the caller can
    // simply try again.
    if (Status s = db.value()->checkSchema(); !s.ok()) {
        // A missing table makes the database unusable for the module, not a record not found.
        if (s.isNotFound()) return Status::Unavailable(s.message());
        return s;
    }
    // Ownership moves first and the host then gets a plain pointer to the object. closeDatabase
    // undoes the two in the opposite order.
    t.db = std::move(db.value());
    host::threadHost().db = t.db.get();
    return Status::Ok();
}

// Undoes openThreadDatabase. It makes no check for a waiting callback: kolva_close does that
// before calling it.
void closeThreadDatabase() { thread().closeDatabase(); }

}  // namespace kolva::api

using kolva::api::fail;
using kolva::api::guarded;
using kolva::api::succeed;
using kolva::api::thread;
namespace host = kolva::host;

extern "C" {

const char* kolva_version(void) { return KOLVA_VERSION_TEXT; }

// Compares the run serial stored by the last succeed() or fail() with the current one to decide
// which came later, an interface call or a run. After a failed call followed by a good run it
// gives "", although the old text is still stored.
const char* kolva_last_error(void) {
    // Has its own try instead of guarded, because it returns a pointer and because fail() would
    // overwrite the very error being asked for.
    try {
        kolva::api::ApiThread& t = thread();
        if (kolva::procedure::detail::runSerial() != t.errorSerial) {
            // KOLVA ran after the last call of this interface: its outcome is the last word.
            const kolva::procedure::RunOutcome& outcome = kolva::procedure::lastRunOutcome();
            t.shown = outcome.status.ok() ? std::string{} : outcome.status.toString();
        } else {
            t.shown = t.error;
        }
        // Points into shown, so the text holds until the same thread calls kolva_last_error again.
        // Other calls of the interface change error and leave shown alone.
        return t.shown.c_str();
    } catch (...) {
        return "unexpected failure";
    }
}

int kolva_open(const char* url) {
    return guarded([&] {
        if (int c = kolva::api::notInCallback("kolva_open"); c != KOLVA_OK) return c;
        kolva::api::ApiThread& t = thread();
        // Tested here as well as in openThreadDatabase to give the host KOLVA_E_STATE and a
        // message naming kolva_close. The status returned from there would come out as
        // KOLVA_E_UNAVAILABLE.
        if (t.db) {
            return fail(KOLVA_E_STATE,
                        "a database is already open on this thread; call kolva_close first");
        }
        if (kolva::Status s = kolva::api::openThreadDatabase(url ? url : ""); !s.ok()) {
            return kolva::api::fromStatus(s);
        }
        // A thread that opens through this interface gets the default face, so that KOLVA finds
        // its output-device dialog answered by the globals the host sets.
        if (!t.faceChosen) t.install(kolva::api::terminalFace(0));
        return succeed();
    });
}

// Succeeds also when nothing is open. The face stays installed, so a later kolva_open finds it in
// place.
int kolva_close(void) {
    return guarded([&] {
        if (int c = kolva::api::notInCallback("kolva_close"); c != KOLVA_OK) return c;
        kolva::api::closeThreadDatabase();
        return succeed();
    });
}

// Hands out the calling thread's live buffer, not a copy: what the host writes is in the record at
// once, unchecked. kolva_record_validate is the way to check it before use. The host must not free
// the pointer.
unsigned char* kolva_record(const char* file, size_t* size) {
    try {
        host::Record* record = kolva::api::findRecord(file);
        if (!record) {
            kolva::api::unknownFile(file);
            return nullptr;
        }
        // size may be null for a host that goes by the header's constants. It is left untouched
        // when the file is not known.
        if (size) *size = record->bytes().size();
        succeed();
        return record->bytes().data();
    } catch (...) {
        fail(KOLVA_E_IO, "unexpected failure");
        return nullptr;
    }
}

// Changes nothing in the record. The error text names the first bad field and the reason, and no
// database is needed.
int kolva_record_validate(const char* file) {
    return guarded([&] {
        const host::Record* record = kolva::api::findRecord(file);
        if (!record) return kolva::api::unknownFile(file);
        std::string why = kolva::api::firstBadField(*record);
        return why.empty() ? succeed() : fail(KOLVA_E_INVALID_DATA, std::move(why));
    });
}

int kolva_record_read(const char* file) {
    return guarded([&] {
        host::Record* record = kolva::api::findRecord(file);
        if (!record) return kolva::api::unknownFile(file);
        const host::RecordLayout& layout = record->layout();
        if (!layout.hasKey()) {
            return fail(KOLVA_E_ARGUMENT, std::string(layout.file) +
                                              " has no key to read by (keyed files: MSP, EMP, "
                                              "CMP, CPT, TNM, FPF, PCD)");
        }
        // Only the key is checked, since it is what the record is looked up by, and a text without
        // its NUL would run on into the next field. Faults in the other fields do not stop the
        // read.
        for (const host::Field* f : layout.keyFields()) {
            if (!kolva::api::terminated(*record, *f)) {
                return fail(KOLVA_E_INVALID_DATA,
                            std::string(layout.file) + "." + std::string(f->name) +
                                ": key text without its terminator (no NUL in its " +
                                std::to_string(f->width) + " bytes)");
            }
        }
        // Looked for last, so a wrong file name or an unfinished key is reported even when no
        // database is open. The pointer is the host layer's, which openThreadDatabase sets.
        host::Database* db = host::threadHost().db;
        if (!db) return fail(KOLVA_E_STATE, "no database is open on this thread");
        return kolva::api::fromStatus(db->read(*record));
    });
}

// Works for both kinds: a text global takes the value as it is, a number global has it parsed. It
// does not test callbackDepth, so a host can call it from inside a callback.
int kolva_global_set_text(const char* name, const char* value) {
    return guarded([&] {
        const kolva::api::Global* g = kolva::api::findGlobal(name);
        if (!g) return kolva::api::unknownGlobal(name);
        if (!value) return fail(KOLVA_E_ARGUMENT, std::string(g->name) + ": no value given (null)");
        const std::string_view text(value);
        if (g->kind == kolva::api::GlobalKind::kText) {
            return kolva::api::fromStatus(
                host::setGlobalText(host::globals().*(g->text), g->name, g->width, text));
        }
        // Drops spaces at both ends, and only spaces: "  42 " gives first 2 and last 3, so "42". A
        // text of nothing but spaces gives an empty view, which is refused below.
        const std::size_t first = text.find_first_not_of(' ');
        const std::size_t last = text.find_last_not_of(' ');
        const std::string_view digits = first == std::string_view::npos
                                            ? std::string_view{}
                                            : text.substr(first, last - first + 1);
        std::int64_t number = 0;
        const char* begin = digits.data();
        const char* end = begin + digits.size();
        // One sign at most: from_chars takes a '-' but not a '+', so a '+' is skipped here.
        const bool plus = !digits.empty() && *begin == '+';
        if (plus) ++begin;
        const auto r = std::from_chars(begin, end, number);
        // The text must be used up to its end, so "12x" and "1.5" are refused. The last test
        // catches "+-5", where skipping the plus would leave a valid "-5". A lone "+" leaves
        // nothing to parse and comes back as invalid_argument.
        if (digits.empty() || r.ec == std::errc::invalid_argument || r.ptr != end ||
            (plus && begin != end && *begin == '-')) {
            return fail(KOLVA_E_INVALID_DATA, std::string(g->name) + ": \"" + std::string(text) +
                                                  "\" is not a whole number");
        }
        // The digits were well formed but exceed 64 bits, as with 99999999999999999999. from_chars
        // leaves number at 0 then, so without this test 0 would be stored. Smaller values that
        // miss the member's own range are refused in setNumber.
        if (r.ec == std::errc::result_out_of_range) {
            return fail(KOLVA_E_INVALID_DATA, std::string(g->name) + ": " + std::string(digits) +
                                                  " is outside " + std::to_string(g->min) + ".." +
                                                  std::to_string(g->max));
        }
        return kolva::api::setNumber(*g, number, digits);
    });
}

int kolva_global_get_text(const char* name, char* buffer, size_t size) {
    return guarded([&] {
        const kolva::api::Global* g = kolva::api::findGlobal(name);
        if (!g) return kolva::api::unknownGlobal(name);
        if (!buffer) return fail(KOLVA_E_ARGUMENT, std::string(g->name) + ": no buffer (null)");
        // A number global is written as plain decimal digits, a form that kolva_global_set_text
        // accepts again.
        const std::string text = g->kind == kolva::api::GlobalKind::kText
                                     ? host::globals().*(g->text)
                                     : std::to_string(g->get(host::globals()));
        // The terminator counts: "KOLVA" needs 6 bytes. A text that does not fit is not cut; the
        // buffer becomes an empty string if it has any room, and the message tells the size to ask
        // for.
        if (text.size() + 1 > size) {
            if (size > 0) buffer[0] = '\0';
            return fail(KOLVA_E_BUFFER, std::string(g->name) + ": the text needs " +
                                            std::to_string(text.size() + 1) +
                                            " bytes; the buffer has " + std::to_string(size));
        }
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        return succeed();
    });
}

int kolva_global_set_number(const char* name, double value) {
    return guarded([&] {
        const kolva::api::Global* g = kolva::api::findGlobal(name);
        if (!g) return kolva::api::unknownGlobal(name);
        // Refused for both kinds: a NaN would pass the range test below, as its comparisons are
        // all false, and infinity has no digits to store.
        if (!std::isfinite(value)) {
            return fail(KOLVA_E_INVALID_DATA,
                        std::string(g->name) + ": a number that is not finite");
        }
        // A text global receives the number's digits, so 2.5 is stored as "2.5" without losing its
        // fraction. The width rule of setGlobalText applies to them as to any other text.
        if (g->kind == kolva::api::GlobalKind::kText) {
            return kolva::api::fromStatus(host::setGlobalText(
                host::globals().*(g->text), g->name, g->width, kolva::api::realDigits(value)));
        }
        // A number global drops the fraction toward zero, so 3.9 stores 3. The range is tested on
        // what is left: with a minimum of 0, -0.5 is accepted as 0 and -1.5 is refused. The test
        // must precede the cast, which is undefined for a double that does not fit.
        const double whole = std::trunc(value);
        if (whole < static_cast<double>(g->min) || whole > static_cast<double>(g->max)) {
            return fail(KOLVA_E_INVALID_DATA, std::string(g->name) + ": " +
                                                  kolva::api::realDigits(value) + " is outside " +
                                                  std::to_string(g->min) + ".." +
                                                  std::to_string(g->max));
        }
        g->set(host::globals(), static_cast<std::int64_t>(whole));
        return succeed();
    });
}

// A text global is converted by numberFromText, so the caller gets a number for either kind. On
// failure the output is not written.
int kolva_global_get_number(const char* name, double* value) {
    return guarded([&] {
        const kolva::api::Global* g = kolva::api::findGlobal(name);
        if (!g) return kolva::api::unknownGlobal(name);
        if (!value) return fail(KOLVA_E_ARGUMENT, std::string(g->name) + ": no output (null)");
        *value = g->kind == kolva::api::GlobalKind::kText
                     ? host::numberFromText(host::globals().*(g->text))
                     : static_cast<double>(g->get(host::globals()));
        return succeed();
    });
}

int kolva_global_request(void) { return host::threadHost().globalRequest; }
int kolva_global_response(void) { return host::threadHost().globalResponse; }

namespace {
// Shared by the two setters, which pass the calling thread's own byte by reference. A refused
// value leaves the byte as it was; without the test 256 would be stored as 0.
int setByte(std::uint8_t& byte, const char* name, int value) {
    return guarded([&] {
        if (value < 0 || value > 255) {
            return fail(KOLVA_E_ARGUMENT,
                        std::string(name) + ": " + std::to_string(value) + " is outside 0..255");
        }
        byte = static_cast<std::uint8_t>(value);
        return succeed();
    });
}
}  // namespace

int kolva_set_global_request(int value) {
    return setByte(host::threadHost().globalRequest, "GlobalRequest", value);
}
int kolva_set_global_response(int value) {
    return setByte(host::threadHost().globalResponse, "GlobalResponse", value);
}

// Reads the result of the thread's last run and leaves the stored error alone, so it can be called
// before or after kolva_last_error.
int kolva_last_outcome(void) {
    using kolva::procedure::RunResult;
    switch (kolva::procedure::lastRunOutcome().result) {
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
    // For a result outside the listed ones: reported as failed, so that it is not taken for a
    // completed run.
    return KOLVA_RUN_FAILED;
}

int kolva_set_ui(int face, int flags) {
    return guarded([&] {
        if (int c = kolva::api::notInCallback("kolva_set_ui"); c != KOLVA_OK) return c;
        kolva::api::ApiThread& t = thread();
        switch (face) {
            case KOLVA_UI_TERMINAL:
                // A flag that is not one of the terminal's two leaves the switch for the shared
                // flags message at the end. Nothing has been installed by then, so the thread
                // keeps the face it had.
                if (flags & ~(KOLVA_UI_GO_ON | KOLVA_UI_NO_PRINT)) break;
                t.install(kolva::api::terminalFace(flags));
                return succeed();
            case KOLVA_UI_QT: {
                if (flags != 0) break;
                const kolva::api::QtFace* qtFace = kolva::api::qtFace();
                if (!qtFace) {
                    return fail(KOLVA_E_UNAVAILABLE, "this build of the library has no Qt face");
                }
                // The face is loaded in full before install is called, so a failed load leaves the
                // earlier face working.
                kolva::Result<kolva::api::Face> qt = qtFace->load();
                if (!qt.ok()) return kolva::api::fromStatus(qt.status());
                t.install(std::move(qt.value()));
                return succeed();
            }
            default:
                return fail(KOLVA_E_ARGUMENT,
                            "no face " + std::to_string(face) +
                                " (KOLVA_UI_TERMINAL or KOLVA_UI_QT; callbacks through "
                                "kolva_set_callbacks)");
        }
        return fail(KOLVA_E_ARGUMENT, "flags " + std::to_string(flags) + " do not apply to face " +
                                          std::to_string(face));
    });
}

int kolva_set_callbacks(const kolva_callbacks* callbacks) {
    return guarded([&] {
        if (int c = kolva::api::notInCallback("kolva_set_callbacks"); c != KOLVA_OK) return c;
        if (!callbacks) return fail(KOLVA_E_ARGUMENT, "no callbacks given (null)");
        // The size must at least cover the members before the first callback. This also keeps the
        // unsigned subtraction given - first below from wrapping round.
        if (callbacks->size < offsetof(kolva_callbacks, message)) {
            return fail(KOLVA_E_ARGUMENT, "kolva_callbacks.size " +
                                              std::to_string(callbacks->size) +
                                              " is too small; set it to sizeof(kolva_callbacks)");
        }
        // Whole members only: a size that ends inside one leaves it null rather than taking
        // part of a pointer. Every member after `context` is a function pointer.
        constexpr std::size_t first = offsetof(kolva_callbacks, message);
        constexpr std::size_t member = sizeof(kolva_callbacks::message);
        static_assert((sizeof(kolva_callbacks) - first) % member == 0);
        // A host built with a longer struct has the extra bytes ignored; one with a shorter struct
        // gives fewer callbacks. If first is 16 and member is 8, a size of 30 leaves (30 - 16) % 8
        // = 6 bytes over, so given becomes 24 and only message is taken.
        std::size_t given = std::min(callbacks->size, sizeof(kolva_callbacks));
        given -= (given - first) % member;
        // Starts with every member null, so callbacks beyond what the host gave stay null, and for
        // those the face uses the terminal's behaviour or, for the device dialog,
        // acceptPrintSetup.
        kolva_callbacks copy{};
        std::memcpy(&copy, callbacks, given);
        copy.size = sizeof copy;
        thread().install(kolva::api::callbackFace(copy));
        return succeed();
    });
}

}  // extern "C"
