// The rules applied to every installment: due extra payments, interest, insurance, the days to
// the next installment and the February rule of the 30-day-month convention.

#include <fmt/format.h>

#include <cmath>

#include "host/date.h"
#include "host/globals.h"
#include "host/routines.h"
#include "host/text.h"
#include "schedule/build.h"

namespace kolva::schedule {

// A refused statement leaves the previous text in state.statement. The longest accepted one has
// 10039 characters, one less than kStatementBufferSize.
Status setStatement(ScheduleState& state, std::string_view sql) {
    if (sql.size() >= kStatementBufferSize) {
        return Status::InvalidData(fmt::format(
            "statement of {} characters does not fit the statement buffer of {} bytes: {:.80}",
            sql.size(), kStatementBufferSize, sql));
    }
    state.statement.assign(sql);
    return Status::Ok();
}

double chosenPropertyValue(const std::vector<PropertyValue>& values) {
    const PropertyValue* best = nullptr;
    for (const PropertyValue& p : values) {
        // Written as a negated test so that a NaN value is skipped along with zero and negative
        // ones.
        if (!(p.valor > 0)) continue;
        // An undated value carries day 0, so a value with a later date replaces it without a
        // special case. The second test settles equal dates by amount, which makes the result
        // independent of the order of the rows.
        if (best == nullptr || p.fchTramite > best->fchTramite ||
            (p.fchTramite == best->fchTramite && p.valor > best->valor)) {
            best = &p;
        }
    }
    return best == nullptr ? 0 : best->valor;
}

bool isCode(std::string_view text, std::string_view code) { return host::rtrim(text) == code; }

// Moves the cursor forward over b.due.byDay and never back, so an entry is added to v.abonos once,
// at the first installment dated on or after it. This relies on byDay being in ascending date
// order, since the loop stops at the first later entry.
void applyDueExtraPayments(Build& b) {
    ScheduleState& state = b.state;
    WorkingVariables& v = state.var;
    DueCursor& due = b.due;
    v.abonos = 0;
    // Every entry dated on or before the installment has been applied by now; those already
    // applied hold 0 and would add nothing, so only the newly due ones are visited.
    while (due.next < due.byDay.size() && dayFromKey(due.byDay[due.next]->fecha) <= v.fechacuota) {
        QcpRow& e = *due.byDay[due.next++];
        // Must run before vlrfut is cleared below, because only entries that still hold an amount
        // count as pending.
        if (e.vlrfut.units() != 0) --due.pendingEntries;
        v.abonos += e.vlrfut.real();
        e.vlrfut = Decimal11();
        if (b.why != nullptr) b.why->extraDates.push_back(dayFromKey(e.fecha));
    }
    // As visiting every entry in turn would leave them: the position and the buffer at the last.
    const std::size_t n = state.qcp.count();
    v.idxabono = static_cast<std::int32_t>(n);
    if (n > 0) state.qcp.get(n);
    v.abonospend -= v.abonos;
    if (b.why != nullptr) b.why->extraPayments = v.abonos;
}

Status computeInterest(Build& b) {
    WorkingVariables& v = b.state.var;
    const LoanTerms& t = b.terms;

    // Under kAdvance the extra payments lower the balance before interest is figured, under kDue
    // after it. With a balance of 1,000,000, 200,000 of extra payments and a period rate of 0.01,
    // interest is 8,000 in the first case and 10,000 in the second.
    if (t.modality == Modality::kAdvance) {
        v.saldo -= v.abonos;
        v.cappagado += v.abonos;
    }
    v.diasint = t.diasinteres;
    v.baseano = yearBase(t.dayCount);
    // Turns the yearly percent into a rate for the period: 12 percent over 30 days on base 360
    // gives 12 / 100 / 360 * 30 = 0.01.
    v.tasaprd = t.rate / 100 / v.baseano * v.diasint;
    Result<double> rounded = roundToUnits(v.saldo * v.tasaprd, "interest");
    if (!rounded.ok()) {
        return Status::InvalidData(fmt::format(
            "{} (installment of {} of loan {})", rounded.status().message(),
            host::isoFromDay(static_cast<host::DayNumber>(v.fechacuota)), t.describe()));
    }
    v.interes = rounded.value();
    // A balance driven below zero by extra payments would give negative interest; it is held at 0.
    if (v.interes <= 0) v.interes = 0;
    if (b.why != nullptr) {
        // Recorded before the kDue step so that the explanation shows the balance the interest was
        // computed on.
        b.why->interest = InterestWhy{v.saldo, t.rate, v.diasint, v.baseano, v.interes};
    }
    if (t.modality == Modality::kDue) {
        v.saldo -= v.abonos;
        v.cappagado += v.abonos;
    }
    return Status::Ok();
}

Status computeInsurance(Build& b) {
    ScheduleState& st = b.state;
    WorkingVariables& v = st.var;
    const LoanTerms& t = b.terms;

    if (t.paymentForm != PaymentForm::kPayroll) {
        v.diasseg = 30;
    } else {
        const double dias = t.payrollDays;
        // Checked before the cast because converting an out-of-range double to an integer is
        // undefined; the negated form also rejects NaN.
        if (!(std::abs(dias) < 2147483648.0)) {
            return Status::InvalidData(
                fmt::format("TNM.DIAS of TIPO_NOM={}: {} does not fit the insurance days",
                            t.payrollTypeKey, dias));
        }
        v.diasseg = static_cast<std::int32_t>(dias);  // cut toward zero
    }

    if (!b.insurance || b.options.resendEveryPass) {
        const InsuranceInputs in = b.source.insurance();
        // Returning before b.insurance is assigned keeps a failed read from being reused by later
        // installments.
        if (!in.failure.ok()) return in.failure;
        if (!in.propertyWarning.empty()) b.events.warning(in.propertyWarning);
        b.insurance =
            Build::Insurance{in.fctinmueble, in.fctvida, chosenPropertyValue(in.propertyValues)};
    }
    st.fctinmueble = b.insurance->fctinmueble;
    st.fctvida = b.insurance->fctvida;
    st.vlrinmueble = b.insurance->vlrinmueble;

    // Factors are per mille for a 360-day year, and the life part uses the loan amount, not the
    // falling balance. A life factor of 3.6 on 1,000,000 for 30 days adds 3.6 / 1000 * 1,000,000 *
    // 30 / 360 = 300.
    v.seguro = st.fctvida / 1000 * t.valor * v.diasseg / 360 +
               st.fctinmueble / 1000 * st.vlrinmueble * v.diasseg / 360;
    if (b.why != nullptr) {
        b.why->insurance =
            InsuranceWhy{st.fctvida, st.fctinmueble, t.valor, st.vlrinmueble, v.diasseg, v.seguro};
    }
    return Status::Ok();
}

std::uint8_t daysToNextInstallment(std::int32_t amortizacion, bool monthLengths,
                                   host::DayNumber date) {
    auto low8 = [](std::int64_t x) { return static_cast<std::uint8_t>(x & 0xFF); };
    std::uint8_t days = low8(amortizacion);
    if (monthLengths) {
        const host::CivilDate d = host::civilFromDay(date);
        // Counting in 30-day months, a step that passes day 30 is corrected by the real length of
        // the current month. From 16 January with 15 days, 16 + 15 = 31, so the result is 15 - 30
        // + 31 = 16; from 10 January it stays 15.
        if (static_cast<int>(d.day) + days > 30) {
            days = low8(static_cast<std::int64_t>(amortizacion) - 30 +
                        host::daysInMonth(d.year, d.month));
        }
    }
    return days;
}

// Needs v.fecharef and state.loc.diaprd already set for the current installment. From 15 February
// with 15 days, diafin is 30, a day February lacks, so the installment moves to the 28th and
// diasajuste becomes 2 (the 29th and 1 in a leap year).
void applyFebruaryRule(ScheduleState& state, DayCount dayCount) {
    WorkingVariables& v = state.var;
    // Cleared before any early return, so an adjustment from an earlier February is not carried
    // into another installment.
    v.diasajuste = 0;
    const auto ref = static_cast<host::DayNumber>(v.fecharef);
    const host::CivilDate d = host::civilFromDay(ref);
    v.mes = static_cast<std::int32_t>(d.month);
    if (v.mes != 2) return;
    if (!usesFebruaryRule(dayCount)) return;
    v.dia = static_cast<std::int32_t>(d.day);
    v.diafin = v.dia + state.loc.diaprd;
    if (v.diafin != 30) return;
    v.ultdia = host::O_LASTDAY(ref);
    v.fechacuota = host::dayFromCivil({d.year, d.month, static_cast<unsigned>(v.ultdia)});
    v.diasajuste = static_cast<std::int32_t>(30 - v.ultdia);
}

}  // namespace kolva::schedule
