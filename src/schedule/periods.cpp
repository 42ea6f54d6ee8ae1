// Payroll periods: which period of the employee's payroll holds an installment date, and the
// deduction that payroll recorded for the loan in that period.

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "host/globals.h"
#include "host/text.h"
#include "schedule/build.h"

namespace kolva::schedule {

PeriodIndex::PeriodIndex(const std::vector<PeriodRow>& rows) {
    // Events at each cut: rows that start covering there, rows that stop covering there.
    struct Event {
        std::int64_t at;
        bool starts;
        std::int64_t row;
    };
    std::vector<Event> events;
    events.reserve(rows.size() * 2);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const PeriodRow& p = rows[i];
        if (p.start > p.end) continue;  // covers no date
        events.push_back({p.start, true, static_cast<std::int64_t>(i)});
        events.push_back(
            {static_cast<std::int64_t>(p.end) + 1, false, static_cast<std::int64_t>(i)});
    }
    std::sort(events.begin(), events.end(),
              [](const Event& a, const Event& b) { return a.at < b.at; });
    std::multiset<std::int64_t> open;
    for (std::size_t e = 0; e < events.size();) {
        const std::int64_t at = events[e].at;
        for (; e < events.size() && events[e].at == at; ++e) {
            if (events[e].starts) {
                open.insert(events[e].row);
            } else {
                open.erase(open.find(events[e].row));
            }
        }
        cuts_.push_back(at);
        first_.push_back(open.empty() ? -1 : *open.begin());
    }
}

std::optional<std::size_t> PeriodIndex::find(double date) const {
    // The piece holding `date`: the last cut at or before it. Dates are whole day numbers.
    const auto it =
        std::upper_bound(cuts_.begin(), cuts_.end(), date,
                         [](double d, std::int64_t cut) { return d < static_cast<double>(cut); });
    if (it == cuts_.begin()) return std::nullopt;
    const std::int64_t row = first_[static_cast<std::size_t>(it - cuts_.begin()) - 1];
    if (row < 0) return std::nullopt;
    return static_cast<std::size_t>(row);
}

Status resolvePeriod(Build& b) {
    LocGroup& loc = b.state.loc;
    loc.anopag.clear();
    loc.mespag.clear();
    loc.prdpag.clear();

    if (!b.periods || b.options.resendEveryPass) {
        PeriodTable table;
        Status s = b.source.periods(table);
        b.periodIndex = PeriodIndex(table.rows);
        b.periods = std::move(table);
        if (!s.ok()) return s;
    }
    if (const std::optional<std::size_t> i = b.periodIndex.find(b.state.var.fechacuota)) {
        const PeriodRow& p = b.periods->rows[*i];
        loc.anopag = p.ano;
        loc.mespag = p.mes;
        loc.prdpag = p.periodo;
        return Status::Ok();
    }
    // The rows ran out before a covering period: at their normal end, or at a row that did not
    // fit the CPR record, which is bad data.
    if (b.periods->end.isNotFound()) return Status::Ok();
    return b.periods->end;
}

Status lookupPeriodDeduction(Build& b) {
    LocGroup& loc = b.state.loc;
    loc.conpag = 0;
    loc.pagint = Decimal15();
    loc.pagcap = Decimal15();

    KOLVA_RETURN_IF_ERROR(resolvePeriod(b));
    if (host::isBlank(loc.anopag)) return Status::Ok();

    std::optional<Deduction> found;
    KOLVA_RETURN_IF_ERROR(b.source.deduction({loc.anopag, loc.mespag, loc.prdpag}, found));
    if (!found) return Status::Ok();

    // The deduction's key, for a message.
    auto where = [&] {
        const LoanTerms& t = b.terms;
        return fmt::format(
            "PCD TIPO_NOM={}, CLASE_NOM={}, EMPLEADO={}, N_PRESTAMO={}, ANO={}, MES={}, PERIODO={}",
            host::rtrim(t.payrollType), host::rtrim(t.payrollClass), host::rtrim(t.payrollEmployee),
            host::rtrim(t.loan), host::rtrim(loc.anopag), host::rtrim(loc.mespag),
            host::rtrim(loc.prdpag));
    };
    Result<Decimal15> interest = Decimal15::fromReal(found->interest, "PCD.VLRINTERES");
    if (!interest.ok()) return Status::InvalidData(interest.status().message() + " of " + where());
    Result<Decimal15> capital = Decimal15::fromReal(found->capital, "PCD.VLRBRUTO - PCD.VLROTROS");
    if (!capital.ok()) return Status::InvalidData(capital.status().message() + " of " + where());
    loc.pagint = interest.value();
    loc.pagcap = capital.value();
    loc.conpag = 1;
    return Status::Ok();
}

}  // namespace kolva::schedule
