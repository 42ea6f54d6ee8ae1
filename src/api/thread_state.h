// The library's per-thread state behind the C interface (include/kolva/kolva.h) and the helpers
// every interface function shares: the status it returns and the last error it leaves.
//
// Each thread that uses the interface gets an ApiThread: the database it opened, the face it
// chose, its printer settings, its clock, the outcome and error of its last call. The host's
// record buffers and GlobalRequest/GlobalResponse are threadHost()'s; the GLO: and TAV: globals
// are the process's (host::globals(), behind its lock), except while KOLVA runs on the thread:
// then the interface's global calls address the run's own copy.
#pragma once

#include <memory>
#include <string>

#include "api/faces.h"
#include "host/database.h"
#include "host/globals.h"
#include "kolva/kolva.h"
#include "procedure/run.h"
#include "report/printer.h"

namespace kolva::api {

struct ApiThread {
    ApiThread();
    ~ApiThread();
    ApiThread(const ApiThread&) = delete;
    ApiThread& operator=(const ApiThread&) = delete;

    void closeDatabase();
    // Makes `face` the thread's.
    void install(Face face);

    std::unique_ptr<host::Database> db;
    Face face;  // no user interface until one is chosen: KOLVA then takes the terminal face
    // The thread's printer settings: a run sets them up for its destination and puts them back at
    // its end. The default printer is asked for at the first run, once a Qt application exists
    // for a face that needs one.
    report::PrinterSettings printer;
    bool printerChosen = false;
    procedure::Clock clock;  // empty: the machine's

    // While KOLVA runs on this thread: the run's own globals (null otherwise).
    host::ProcessGlobals* running = nullptr;
    int callbackDepth = 0;  // > 0 while a host callback runs

    procedure::RunOutcome outcome;  // of the last KOLVA
    std::string error;              // the last error of a call of this interface
};

// The calling thread's state (made on first use, gone with the thread).
ApiThread& thread();

// Keeps the callback depth of the calling thread raised while it lives, also when the callback
// it guards throws.
class CallbackScope {
  public:
    CallbackScope() : t_(thread()) { ++t_.callbackDepth; }
    ~CallbackScope() { --t_.callbackDepth; }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;

  private:
    ApiThread& t_;
};

int succeed();
int fail(int code, std::string message);
int codeOf(const Status& s);
int fromStatus(const Status& s);
// KOLVA_E_STATE naming `function` when called inside a callback, else KOLVA_OK.
int notInCallback(const char* function);

// A value from outside shown in an error: whole when short, else its start and its length, so
// that a wrong pointer or a pasted file does not make an error of megabytes.
std::string shownValue(std::string_view value);

// Runs the body of an interface function; nothing may cross the C boundary.
template <class F>
int guarded(F&& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        return fail(KOLVA_E_IO, std::string("unexpected failure: ") + e.what());
    } catch (...) {
        return fail(KOLVA_E_IO, "unexpected failure");
    }
}

// Runs `f` on the globals the calling thread addresses: the running KOLVA's own copy inside a
// callback, else the process's under their lock.
template <class F>
auto withGlobals(F&& f) {
    ApiThread& t = thread();
    if (t.running) return f(*t.running);
    return host::globals().update(std::forward<F>(f));
}

// The faces' output-device dialog when the host answers for it: the TAV: globals as the host set
// them, accepted.
void acceptPrintSetup(host::ProcessGlobals& glo);

// The built-in faces.
Face terminalFace(int flags);
Face callbackFace(const kolva_callbacks& callbacks);

}  // namespace kolva::api
