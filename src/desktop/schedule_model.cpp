#include "desktop/schedule_model.h"

#include <map>
#include <memory>
#include <variant>

#include "host/globals.h"
#include "host/layouts.h"
#include "procedure/loan.h"
#include "procedure/ui.h"
#include "report/picture.h"
#include "report/statement.h"
#include "schedule/notes.h"
#include "schedule/schedule.h"
#include "schedule/state.h"

namespace kolva::gui {

namespace {

// The pictures of the statement's detail line and totals line.
const report::Picture& picture(std::string_view text) {
    static std::map<std::string, report::Picture, std::less<>> cache;
    auto it = cache.find(text);
    if (it == cache.end()) it = cache.emplace(text, report::parsePicture(text).value()).first;
    return it->second;
}

std::string trimmed(std::string text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string number(double value, std::string_view pic) {
    return trimmed(report::formatNumber(value, picture(pic).numeric));
}

// What the master-data step and the build show, kept instead of shown: the face puts a message
// or a stop message beside the list instead of the schedule (a stop is answered with the end),
// and keeps the warnings of a build stopped by a safety limit.
class QuietUi final : public procedure::UserInterface {
  public:
    void message(std::string_view text) override { said = std::string(text); }
    procedure::StopChoice stop(std::string_view text) override {
        stopped = std::string(text);
        return procedure::StopChoice::kEnd;
    }
    void setClipboard(std::string_view) override {}
    void warning(std::string_view text) override { warnings.emplace_back(text); }
    void error(std::string_view text) override { said = std::string(text); }
    void openProgress() override {}
    void setProgressTitle(std::string_view) override {}
    void setProgressUserString(std::string_view) override {}
    void redrawProgress(std::uint8_t) override {}
    void closeProgress() override {}
    bool preview(const report::Document&) override { return false; }

    std::string said, stopped;
    std::vector<std::string> warnings;
};

// What the build recorded for row `r`, when it recorded anything.
const schedule::RowWhy* whyOf(const schedule::ScheduleState& state, const schedule::QliRow& r) {
    if (r.why < 0 || static_cast<std::size_t>(r.why) >= state.explanations.size()) return nullptr;
    return &state.explanations[static_cast<std::size_t>(r.why)];
}

// The notes of the command line's table (`kolva schedule --format table --explain`), one a line.
std::string explanationText(const schedule::RowWhy& why, std::size_t line) {
    std::string text;
    for (const std::string& note : schedule::whyNotes(why, line)) {
        if (!text.empty()) text += '\n';
        text += note;
    }
    return text;
}

}  // namespace

double balanceOn(const LoanSchedule& schedule, host::DayNumber day) {
    double balance = schedule.loanValue;
    for (const ScheduleLine& line : schedule.lines) {
        if (line.source == LineSource::kProjected && line.day > 0 && line.day <= day)
            balance = line.balance;
    }
    return balance;
}

LoanSchedule buildLoanSchedule(host::Database& db, std::string_view employee,
                               std::string_view loan) {
    LoanSchedule out;
    out.employee = std::string(host::rtrim(employee));
    out.loan = std::string(host::rtrim(loan));

    auto h = std::make_unique<host::ThreadHost>();
    h->db = &db;
    if (Status keyed = procedure::loadLoan(*h, employee, loan); !keyed.ok()) {
        out.problem = keyed.toString();
        return out;
    }
    out.loanValue = h->msp.real(host::msp::VALOR);
    out.recordedBalance = h->msp.real(host::msp::VLRSALDO);
    out.description = std::string(host::rtrim(h->msp.text(host::msp::DESCRIPCION)));

    QuietUi ui;
    auto state = std::make_unique<schedule::ScheduleState>();
    Status error;
    const procedure::MasterData found =
        procedure::buildLoanSchedule(*h, ui, *state, {.explain = true}, error);
    out.warnings = ui.warnings;
    switch (found) {
        case procedure::MasterData::kFound:
            break;
        case procedure::MasterData::kMissing:
            out.problem = ui.said;
            return out;
        case procedure::MasterData::kFailed:
            out.problem = ui.stopped.empty() ? error.toString() : ui.stopped;
            return out;
    }
    out.employeeName = std::string(host::rtrim(h->emp.text(host::emp::APELLIDOS))) + " " +
                       std::string(host::rtrim(h->emp.text(host::emp::NOMBRES)));

    // The lines as the statement prints them: the opening line with the loan's value as its
    // balance, then every row in key order.
    ScheduleLine opening;
    opening.source = LineSource::kOpening;
    opening.balance = out.loanValue;
    opening.balanceText = number(out.loanValue, "n-12b");
    out.lines.push_back(std::move(opening));

    const report::ConceptLookup lookup = report::cptLookup(db, h->cpt);
    int position = 0;
    state->qli.forEach([&](const schedule::QliRow& r) {
        ScheduleLine line;
        line.number = ++position;
        // A row the ledger made is a recorded movement, one the projection made an installment.
        const schedule::RowWhy* why = whyOf(*state, r);
        line.source = why != nullptr && std::holds_alternative<schedule::LedgerWhy>(*why)
                          ? LineSource::kRecorded
                          : LineSource::kProjected;
        if (why != nullptr)
            line.explanation = explanationText(*why, static_cast<std::size_t>(line.number));
        line.day = r.day();
        line.capital = r.v_k.units();
        line.interest = r.v_i.units();
        line.installment = r.v_k.units() + r.v_i.units();
        line.insurance = r.v_s.units();
        line.balance = r.saldo;
        line.date = trimmed(report::formatDate(line.day, picture("d6.")));
        line.capitalText = number(r.v_k.real(), "n-12b");
        line.interestText = number(r.v_i.real(), "n-11b");
        line.installmentText = number(static_cast<double>(line.installment), "n12b");
        line.balanceText = number(r.saldo, "n-12b");
        line.insuranceText = number(r.v_s.real(), "n11b");
        line.paid = r.pagado;
        line.conceptCode = r.concepto;
        if (!host::isBlank(r.concepto)) {
            // The list shows what it can; a description that cannot be read stays empty here
            // (the statement itself fails with the reason).
            const Result<std::optional<std::string>> d = lookup(r.concepto);
            line.description =
                d.ok() && d.value() ? report::utf8Left(*d.value(), 20) : std::string();
        }
        out.lines.push_back(std::move(line));
    });

    const schedule::ScheduleTotals t = schedule::computeTotals(state->qli);
    out.sums.capital = t.capital;
    out.sums.interest = t.interest;
    out.sums.insurance = t.insurance;
    out.sums.other = t.other;
    out.sums.installments = t.installments;
    out.sums.amountToPay = t.amount_to_pay;
    out.sums.capitalText = number(static_cast<double>(t.capital), "n12b");
    out.sums.interestText = number(static_cast<double>(t.interest), "n11b");
    out.sums.insuranceText = number(static_cast<double>(t.insurance), "n11b");
    out.sums.installmentsText = number(static_cast<double>(t.installments), "n13b");
    out.sums.amountToPayText = number(static_cast<double>(t.amount_to_pay), "n11");
    return out;
}

}  // namespace kolva::gui
