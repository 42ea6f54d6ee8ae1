// The installment projection: from the loan's first installment date until its balance is paid
// off, one QLI row per installment beside the ledger rows.

#include <fmt/format.h>

#include <algorithm>

#include "host/date.h"
#include "host/text.h"
#include "schedule/build.h"
#include "schedule/host_source.h"
#include "schedule/notes.h"

namespace kolva::schedule {

namespace {

// Upper bound on the passes of the projection loop, so that it ends even when every pass repays a
// little.
constexpr std::int64_t kMaxPasses = 100000;

// An amount that does not fit its field, with the installment it belongs to.
Status withInstallment(const Status& s, const LoanTerms& terms, double date) {
    return Status::InvalidData(fmt::format("{} (installment of {} of loan {})", s.message(),
                                           host::isoFromDay(static_cast<host::DayNumber>(date)),
                                           terms.describe()));
}

// The pending extra payments by day, for applying them as they fall due.
void prepareDueCursor(Build& b) {
    DueCursor& due = b.due;
    // The cursor stores pointers to the queue's own rows. Adding to or freeing the queue would
    // leave them dangling, so this runs after applyLedger() has added its last entry. Entries of
    // zero are listed but not counted as pending.
    b.state.qcp.updateEach([&](QcpRow& e) {
        due.byDay.push_back(&e);
        if (e.vlrfut.units() != 0) ++due.pendingEntries;
    });
    // The queue is ordered by key text; the cursor needs the order of the days those keys stand
    // for.
    std::stable_sort(due.byDay.begin(), due.byDay.end(), [](const QcpRow* x, const QcpRow* y) {
        return dayFromKey(x->fecha) < dayFromKey(y->fecha);
    });
}

}  // namespace

Status buildSchedule(ScheduleSource& source, const LoanTerms& terms, Events& events,
                     ScheduleState& state, const ProjectionOptions& options) {
    Build b{state, source, terms, events, options, {}, {}, {}, {}, nullptr};
    ScheduleState& st = state;
    WorkingVariables& v = st.var;
    LocGroup& loc = st.loc;
    const LoanTerms& t = terms;
    static const double kLastDate = host::dayFromCivil({9999, 12, 31});

    // Preparation.
    loc.pagint = Decimal15();
    loc.pagcap = Decimal15();
    // Extra payments left from an earlier run would otherwise be added to this one's.
    st.qcp.free();
    // Balance above which a row is marked paid: with VLRSALDO 1000 and VLRABONADO 300 the limit is
    // 700, so a row opening at 1000 is marked and one opening at 700 is not.
    v.vlrlimite = t.vlrsaldo - t.vlrabonado;
    v.cappagado = 0;
    v.abonospend = 0;
    {
        std::vector<Movement> movements;
        KOLVA_RETURN_IF_ERROR(source.ledger(movements));
        KOLVA_RETURN_IF_ERROR(applyLedger(b, std::move(movements)));
    }
    prepareDueCursor(b);
    st.vlrprestamo = t.valor;
    v.fechacuota = t.firstInstallment;

    // A pass settles the balance, then interest, capital and insurance, adds the row, and last
    // moves the date and looks up the payroll deduction. The deduction found at the end of a pass
    // therefore belongs to the installment of the next one.
    for (std::int64_t pass = 1;; ++pass) {
        events.advance("Generando Compromisos");
        ProjectionWhy why;
        b.why = options.explain ? &why : nullptr;
        why.pass = pass;
        why.classTakesInterest = t.classTakesInterest;
        why.interestRule = t.interestRule;
        why.classInsures = !host::isBlank(t.insuranceConcept);
        why.insured = t.insured;
        why.installment = t.cuota;
        // Days still held from the February rule at the end of the previous pass; they are read
        // here before the date step below spends them.
        why.februaryDays = v.diasajuste;
        // Taken before the extra payments are applied, so that capital they repay also counts as
        // progress in the stop test below.
        const double repaidBefore = v.cappagado;
        applyDueExtraPayments(b);
        v.saldo = t.valor - v.cappagado;
        why.openingBalance = v.saldo;
        // The normal end: nothing is left to repay. A loan without an installment amount also
        // stops here and keeps just its ledger rows.
        if (v.saldo <= 0) break;
        if (t.cuota == 0) break;
        if (v.fechacuota > kLastDate) {
            events.warning(fmt::format(
                "Proyeccion detenida: la fecha de la cuota pasa del 31.12.9999 (prestamo {}, "
                "saldo {}, {} cuotas)",
                host::rtrim(t.loan), amountText(v.saldo), pass - 1));
            break;
        }

        v.interes = 0;
        v.intcalc = 0;
        if (t.interestRule) {
            // Interest deducted by payroll replaces the computed one.
            if (loc.conpag == 1) {
                v.interes = loc.pagint.real();
            } else {
                KOLVA_RETURN_IF_ERROR(computeInterest(b));
            }
            v.intcalc = 1;
        }
        if (loc.conpag == 1) {
            why.deduction = DeductionWhy{loc.anopag, loc.mespag, loc.prdpag, loc.pagcap.real(),
                                         loc.pagint.real()};
        }
        // Without the interest rule the extra payments count as repaid now; the balance shows
        // them from the next pass on.
        if (v.intcalc == 0) v.cappagado += v.abonos;

        QliRow& q = st.qli.buffer();
        q.fecha = dateKey(static_cast<host::DayNumber>(v.fechacuota));
        Result<Decimal11> interest = Decimal11::fromReal(v.interes, "QLI:V_I");
        if (!interest.ok()) return withInstallment(interest.status(), t, v.fechacuota);
        q.v_i = interest.value();

        v.capital = t.cuota - v.interes;
        if (loc.conpag == 1) {
            v.capital = loc.pagcap.real();
            why.capitalFrom = CapitalFrom::kDeduction;
        }
        // Capital must leave enough balance for the pending extra payments. With balance 900,
        // capital 480 and 600 pending, 600 is more than 420, so capital drops to 300.
        if (v.abonospend > v.saldo - v.capital) {
            v.capital = v.saldo - v.abonospend;
            why.capitalLimitedByPending = true;
            why.capitalFrom = CapitalFrom::kPendingPayments;
        }
        // Runs last because the step above can give zero or less: balance 500 with 600 pending
        // gives -100, and the whole 500 is taken.
        if (v.capital > v.saldo || v.capital <= 0) {
            v.capital = v.saldo;
            why.capitalFrom = CapitalFrom::kBalance;
        }
        Result<Decimal11> capital = Decimal11::fromReal(v.capital, "QLI:V_K");
        if (!capital.ok()) return withInstallment(capital.status(), t, v.fechacuota);
        q.v_k = capital.value();

        // Cleared on each pass, since computeInsurance() is called for insured loans alone.
        v.seguro = 0;
        if (t.insured) KOLVA_RETURN_IF_ERROR(computeInsurance(b));
        Result<Decimal11> insurance = Decimal11::fromReal(v.seguro, "QLI:V_S");
        if (!insurance.ok()) return withInstallment(insurance.status(), t, v.fechacuota);
        q.v_s = insurance.value();
        q.concepto.clear();
        q.v_m = Decimal11();
        q.val_por.clear();
        q.pagado.clear();

        // The balance uses the capital as stored in the row, not the unrounded figure, and so does
        // the running total below. With a loan of 1000, 300 repaid and 100 in this row, both give
        // 600.
        q.saldo = st.vlrprestamo - (v.cappagado + q.v_k.real());
        if (v.saldo > v.vlrlimite) {
            q.pagado.assign(1, '!');
            why.paidLimit = v.vlrlimite;
        }
        q.why = -1;
        // Insurance is not part of this test. The record is moved away here, so each write to
        // `why` has to come earlier.
        if (v.capital + v.interes > 0) {
            if (options.explain) {
                q.why = static_cast<std::int32_t>(st.explanations.size());
                st.explanations.emplace_back(std::move(why));
            }
            st.qli.add();
        }
        // `why` ends with this pass, so the pointer must not outlive it.
        b.why = nullptr;
        v.cappagado += q.v_k.real();

        // The next installment date.
        loc.diaprd = daysToNextInstallment(t.amortizacion, usesMonthLengths(t.dayCount),
                                           static_cast<host::DayNumber>(v.fechacuota));
        v.fecharef = v.fechacuota;
        // The days held back are given back once: a step of 30 with 2 held moves the date by 32.
        // They are cleared before the February rule runs, as it may set them again.
        v.fechacuota += loc.diaprd + v.diasajuste;
        v.diasajuste = 0;
        // The lookup uses the new date, so it follows the step; it comes before the February rule,
        // so the period is found by the unshifted date.
        KOLVA_RETURN_IF_ERROR(lookupPeriodDeduction(b));
        applyFebruaryRule(st, t.dayCount);

        // Safety stops: a pass that repays nothing with nothing pending would repeat forever
        // (a balance left as a fraction below half a unit, for one). Nothing is pending either
        // when the pending sum is positive but no entry is left to apply it: a fraction of the
        // sum can outlive every entry.
        if (v.cappagado == repaidBefore && (v.abonospend <= 0 || b.due.pendingEntries == 0)) {
            events.warning(fmt::format(
                "Proyeccion detenida: la cuota del {} no abona capital y el saldo {} no baja "
                "(prestamo {})",
                dottedDay(static_cast<host::DayNumber>(v.fecharef)), amountText(v.saldo),
                host::rtrim(t.loan)));
            break;
        }
        // Tested after the row was added, so the last pass keeps its row. The balance in the
        // message is the opening one less this row's capital.
        if (pass >= kMaxPasses) {
            events.warning(fmt::format(
                "Proyeccion detenida: se alcanzo el limite de {} cuotas (prestamo {}, saldo {})",
                groupedUnits(kMaxPasses), host::rtrim(t.loan), amountText(v.saldo - q.v_k.real())));
            break;
        }
    }
    // Early stops also return Ok; the caller learns of them through the warning event.
    return Status::Ok();
}

Status projectInstallments(ScheduleState& state, host::ThreadHost& host, Events& events,
                           const ProjectionOptions& options) {
    if (host.db == nullptr) return Status::Unavailable("no database for the schedule");
    const LoanTerms terms = readLoanTerms(host);
    // Resending on every pass also makes each deduction lookup a keyed read.
    HostSource source(host, events, state, options.resendEveryPass);
    // Held until buildSchedule() returns, because the source reads periods and deductions during
    // the loop, not up front.
    host::ReadTransaction reading(*host.db);
    return buildSchedule(source, terms, events, state, options);
}

}  // namespace kolva::schedule
