/*
 * Builds the page an employee sees for one loan: the loan is loaded into a host of its own, its
 * schedule is built without a window, and the records and schedule rows are copied into plain page
 * fields. The order matters, since the build works on the loaded host, and the projected balance
 * is taken from the finished page lines. A failure at any step returns a status instead of a
 * partly filled page.
 */
#include "server/self_service_data.h"

#include <memory>
#include <variant>

#include "host/globals.h"
#include "host/layouts.h"
#include "host/text.h"
#include "procedure/loan.h"
#include "procedure/ui.h"
#include "report/statement.h"
#include "schedule/notes.h"
#include "schedule/schedule.h"
#include "schedule/state.h"

namespace kolva::server {

namespace {

// Returns a string of its own, so the page keeps no view into host records that are gone once the
// load returns.
std::string trimmed(std::string_view s) { return std::string(host::rtrim(s)); }

// A day of zero or less counts as no date and gives an empty string.
std::string isoOf(host::DayNumber day) { return day > 0 ? host::isoFromDay(day) : std::string(); }

// The master-data step without a window: what it would show is kept and becomes the error.
class QuietUi final : public procedure::UserInterface {
  public:
    // Each text replaces the one before, so the caller reads the last thing said. Warnings are
    // dropped and cannot overwrite it.
    void message(std::string_view text) override { said = std::string(text); }
    // Nobody is there to choose, so the answer is to end, with the text kept as the reason.
    procedure::StopChoice stop(std::string_view text) override {
        said = std::string(text);
        return procedure::StopChoice::kEnd;
    }
    void setClipboard(std::string_view) override {}
    void warning(std::string_view) override {}
    void error(std::string_view text) override { said = std::string(text); }
    void openProgress() override {}
    void setProgressTitle(std::string_view) override {}
    void setProgressUserString(std::string_view) override {}
    void redrawProgress(std::uint8_t) override {}
    void closeProgress() override {}
    bool preview(const report::Document&) override { return false; }

    std::string said;
};

}  // namespace

Result<SelfServicePage> loadSelfServicePage(host::Database& db, std::string_view employee,
                                            std::string_view loan, std::string_view asOf) {
    auto h = std::make_unique<host::ThreadHost>();
    h->db = &db;
    if (Status loaded = procedure::loadLoan(*h, employee, loan); !loaded.ok()) return loaded;

    QuietUi ui;
    Status error;
    auto state = std::make_unique<schedule::ScheduleState>();
    // The explanations must be asked for: the loop below uses them to tell recorded movements from
    // installments and to write the notes.
    switch (procedure::buildLoanSchedule(*h, ui, *state, {.explain = true}, error)) {
        case procedure::MasterData::kFound:
            break;
        case procedure::MasterData::kMissing:
            return Status::EndRequested(ui.said);
        case procedure::MasterData::kFailed:
            // A stop message ends the build; its text is the answer.
            if (error.code() == StatusCode::kEndRequested && !ui.said.empty()) {
                // The text is preferred only for a requested end that said something; any other
                // failure keeps its own status.
                return Status::EndRequested(ui.said);
            }
            return error;
    }

    const host::Record& msp = h->msp;
    SelfServicePage page;
    page.employee = trimmed(msp.text(host::msp::EMPLEADO));
    page.loan = trimmed(msp.text(host::msp::N_PRESTAMO));
    // The name as the statement's employee line prints it.
    page.employeeName =
        trimmed(h->emp.text(host::emp::APELLIDOS)) + " " + trimmed(h->emp.text(host::emp::NOMBRES));
    page.description = trimmed(msp.text(host::msp::DESCRIPCION));
    page.loanClass = trimmed(msp.text(host::msp::CLASE_PRE));
    page.classDescription = trimmed(h->cmp.text(host::cmp::DESCRIPCION));
    page.value = msp.real(host::msp::VALOR);
    page.loanDate = isoOf(msp.day(host::msp::F_PRESTAMO));
    page.firstInstallment = isoOf(msp.day(host::msp::F_INICIO));
    page.term = msp.longValue(host::msp::PLAZO);
    page.daysBetween = msp.longValue(host::msp::AMORTIZACION);
    page.rate = msp.real(host::msp::I);
    page.installment = msp.real(host::msp::CUOTA);
    page.recordedBalance = msp.real(host::msp::VLRSALDO);
    page.asOf = std::string(asOf);

    const report::ConceptLookup lookup = report::cptLookup(db, h->cpt);
    // A description that cannot be read fails the page as it fails the statement: a blank one
    // would read as a movement without a concept.
    Status lookupFailure;
    // The callback cannot return from the enclosing function, so a failed lookup is stored in
    // lookupFailure and checked once the rows are done.
    state->qli.forEach([&](const schedule::QliRow& r) {
        PageLine line;
        const schedule::RowWhy* why = nullptr;
        // A row points to its explanation by index. With three explanations, 2 takes the last,
        // while -1 or 3 leaves none, and the line then has no notes and is not marked as recorded.
        if (r.why >= 0 && static_cast<std::size_t>(r.why) < state->explanations.size()) {
            why = &state->explanations[static_cast<std::size_t>(r.why)];
        }
        // A row the ledger made is a recorded movement, one the projection made an installment.
        line.recorded = why != nullptr && std::holds_alternative<schedule::LedgerWhy>(*why);
        // The line is not yet in the page, so size plus one is its number counted from 1: the
        // first row passes 1.
        if (why != nullptr) line.notes = schedule::whyNotes(*why, page.lines.size() + 1);
        line.date = isoOf(r.day());
        line.concepto = trimmed(r.concepto);
        // After one failure no more lookups are made, which keeps the first error. A blank concept
        // is not looked up, and one the lookup does not find leaves the description empty.
        if (!host::isBlank(r.concepto) && lookupFailure.ok()) {
            Result<std::optional<std::string>> d = lookup(r.concepto);
            if (!d.ok()) {
                lookupFailure = d.status();
            } else if (d.value()) {
                line.description = trimmed(*d.value());
            }
        }
        line.capital = r.v_k.units();
        line.interest = r.v_i.units();
        line.insurance = r.v_s.units();
        line.other = r.v_m.units();
        line.balance = r.saldo;
        line.valPor = trimmed(r.val_por);
        line.paid = trimmed(r.pagado);
        page.lines.push_back(std::move(line));
    });
    // Checked before the totals, so lines gathered after a failed lookup never reach the caller.
    if (!lookupFailure.ok()) return lookupFailure;
    // Totals come from the schedule's own rows, not from the page's copies.
    const schedule::ScheduleTotals t = schedule::computeTotals(state->qli);
    page.totals = {t.capital, t.interest, t.insurance, t.other, t.installments, t.amount_to_pay};
    // Needs the complete lines as well as the value and date set above, so it comes last.
    page.projectedBalance = projectedBalanceOn(page.lines, page.value, page.asOf);
    return page;
}

}  // namespace kolva::server
