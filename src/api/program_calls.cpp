// The schedule as data (kolva_schedule_json), the run's clock (kolva_set_clock) and the company
// lines (kolva_load_company): what the kolva program gives its runs besides the statement.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "api/thread_state.h"
#include "host/layouts.h"
#include "host/text.h"
#include "procedure/as_of.h"
#include "procedure/company.h"
#include "procedure/loan.h"
#include "procedure/master_data.h"
#include "report/schedule_format.h"
#include "schedule/state.h"

namespace kolva::api {

namespace {

// The thread's face, with the text of the last message it was given kept: the missing master
// data's message becomes the call's error as well.
class KeptMessage final : public procedure::UserInterface {
  public:
    // Only a reference is kept, so the wrapped face has to outlive this object. scheduleJson meets
    // that by making it on the stack over the face its thread owns.
    explicit KeptMessage(procedure::UserInterface& face) : face_(face) {}
    void message(std::string_view text) override {
        // The text is copied because the view need not stay valid after the call, and each new
        // message replaces the one before.
        last_.assign(text);
        face_.message(text);
    }
    // Only message() keeps its text; this call and those below go straight to the wrapped face, so
    // last() never returns a warning or an error.
    procedure::StopChoice stop(std::string_view text) override { return face_.stop(text); }
    void setClipboard(std::string_view text) override { face_.setClipboard(text); }
    void warning(std::string_view text) override { face_.warning(text); }
    void error(std::string_view text) override { face_.error(text); }
    void openProgress() override { face_.openProgress(); }
    void setProgressTitle(std::string_view title) override { face_.setProgressTitle(title); }
    void setProgressUserString(std::string_view text) override {
        face_.setProgressUserString(text);
    }
    void redrawProgress(std::uint8_t thermometer) override { face_.redrawProgress(thermometer); }
    void closeProgress() override { face_.closeProgress(); }
    bool preview(const report::Document& document) override { return face_.preview(document); }
    const std::string& last() const { return last_; }

  private:
    procedure::UserInterface& face_;
    std::string last_;
};

// A text argument: not null, valid UTF-8.
int checkText(const char* function, const char* name, const char* value) {
    // Null is refused before the string_view is built, since building one from null is undefined.
    if (!value) return fail(KOLVA_E_ARGUMENT, std::string(function) + ": no " + name + " (null)");
    const std::string_view text(value);
    // A result equal to the length means that no bad byte was found, so an empty text passes. The
    // message counts from one: index 3 in a text of 8 bytes is reported as byte 4 of 8.
    if (const std::size_t bad = host::firstInvalidUtf8(text); bad < text.size()) {
        return fail(KOLVA_E_INVALID_DATA,
                    std::string(function) + ": the " + name + " is not valid UTF-8 (byte " +
                        std::to_string(bad + 1) + " of " + std::to_string(text.size()) + ")");
    }
    return KOLVA_OK;
}

// Arguments are checked first, then the thread's state, and only then is anything read. *json is
// written at the very end, so on every failure the caller's pointer keeps its value.
int scheduleJson(const char* employee, const char* loan, int flags, char** json) {
    constexpr const char* kCall = "kolva_schedule_json";
    if (int c = notInCallback(kCall); c != KOLVA_OK) return c;
    if (!json) return fail(KOLVA_E_ARGUMENT, std::string(kCall) + ": no output (null)");
    if (int c = checkText(kCall, "employee", employee); c != KOLVA_OK) return c;
    if (int c = checkText(kCall, "loan", loan); c != KOLVA_OK) return c;
    // Masking out the one known flag leaves the unknown bits; a single one of them refuses the
    // call rather than being ignored.
    if (flags & ~KOLVA_SCHEDULE_EXPLAIN) {
        return fail(KOLVA_E_ARGUMENT, std::string(kCall) + ": flags " + std::to_string(flags) +
                                          " (KOLVA_SCHEDULE_EXPLAIN or 0)");
    }
    ApiThread& t = thread();
    host::Database* db = host::threadHost().db;
    if (!db) return fail(KOLVA_E_STATE, "no database is open on this thread");
    if (!t.face.ui) t.install(terminalFace(0));

    // Buffers of the call's own: the host's stay as they are.
    auto buffers = std::make_unique<host::ThreadHost>();
    host::ThreadHost& h = *buffers;
    // The database is the one thing borrowed from the thread; the loan's records go into these
    // buffers, so what the host put in its own for KOLVA survives.
    h.db = db;
    if (Status s = procedure::loadLoan(h, employee, loan); !s.ok()) return fromStatus(s);
    KeptMessage ui(*t.face.ui);
    const bool explain = (flags & KOLVA_SCHEDULE_EXPLAIN) != 0;
    auto state = std::make_unique<schedule::ScheduleState>();
    Status error;
    switch (procedure::buildLoanSchedule(h, ui, *state, {.explain = explain}, error)) {
        case procedure::MasterData::kFound:
            break;
        case procedure::MasterData::kMissing:
            // The missing record was told through ui.message(), so its text is both shown by the
            // face and returned by kolva_last_error.
            return fail(KOLVA_NOT_FOUND, ui.last());
        case procedure::MasterData::kFailed:
            return fromStatus(error);
    }
    // The names come from the loan record just read, not from the arguments, and lose their
    // trailing blanks.
    const std::string text =
        report::formatJson(host::rtrim(h.msp.text(host::msp::EMPLEADO)),
                           host::rtrim(h.msp.text(host::msp::N_PRESTAMO)), state->qli,
                           explain ? &state->explanations : nullptr);
    // malloc pairs with the free in kolva_free. The extra byte is for the NUL: a text of 2 bytes
    // takes 3.
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (!out) return fail(KOLVA_E_IO, std::string(kCall) + ": out of memory");
    std::memcpy(out, text.c_str(), text.size() + 1);
    *json = out;
    return succeed();
}

}  // namespace

}  // namespace kolva::api

using kolva::api::fail;
using kolva::api::guarded;
using kolva::api::succeed;

extern "C" {

int kolva_schedule_json(const char* employee, const char* loan, int flags, char** json) {
    return guarded([&] { return kolva::api::scheduleJson(employee, loan, flags, json); });
}

// Null is allowed, as it is for free.
void kolva_free(void* memory) { std::free(memory); }

int kolva_set_clock(const char* as_of) {
    return guarded([&] {
        if (int c = kolva::api::notInCallback("kolva_set_clock"); c != KOLVA_OK) return c;
        // Null and "" are treated alike. Either way the view starts at a NUL-terminated string,
        // which lets checkText take text.data().
        const std::string_view text = as_of ? as_of : "";
        if (int c = kolva::api::checkText("kolva_set_clock", "moment", text.data());
            c != KOLVA_OK) {
            return c;
        }
        kolva::Result<kolva::procedure::Clock> clock =
            kolva::procedure::runClock(text, "kolva_set_clock");
        if (!clock.ok()) {
            return fail(KOLVA_E_ARGUMENT, clock.status().message());
        }
        // The clock is replaced only after the text was accepted, so a refused moment leaves the
        // earlier one for the next KOLVA run.
        kolva::api::thread().clock = std::move(clock.value());
        return succeed();
    });
}

int kolva_load_company(void) {
    return guarded([&] {
        if (int c = kolva::api::notInCallback("kolva_load_company"); c != KOLVA_OK) return c;
        kolva::host::ThreadHost& h = kolva::host::threadHost();
        if (!h.db) return fail(KOLVA_E_STATE, "no database is open on this thread");
        kolva::Result<kolva::procedure::CompanyLines> company =
            kolva::procedure::loadCompany(*h.db);
        if (!company.ok()) return kolva::api::fromStatus(company.status());
        // empresa goes to the globals of the process and mam to this thread's buffer, both only
        // after the load succeeded. KOLVA works on a snapshot taken at its start, so the company
        // has to be loaded before the run that prints it.
        kolva::host::globals().update(
            [&](kolva::host::ProcessGlobals& g) { g.empresa = company->empresa; });
        h.mam = std::move(company->mam);
        return succeed();
    });
}

}  // extern "C"
