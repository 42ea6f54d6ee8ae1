// The installment projection: from the loan's first installment date until its balance is paid
// off, one QLI row per installment beside the ledger rows.

#include <fmt/format.h>

#include "host/date.h"
#include "host/layouts.h"
#include "schedule/build.h"

namespace kolva::schedule {

namespace msp = host::msp;
namespace cmp = host::cmp;

namespace {

constexpr std::int64_t kMaxPasses = 100000;

// True while some extra payment still has an amount to apply at a later installment.
bool extraPaymentLeft(const Qcp& qcp) {
    bool left = false;
    qcp.forEach([&](const QcpRow& e) { left = left || e.vlrfut.units() != 0; });
    return left;
}

// An amount that does not fit its field, with the installment it belongs to.
Status withInstallment(const Status& s, const host::Record& loan, double date) {
    return Status::InvalidData(
        fmt::format("{} (installment of {} of loan EMPLEADO={}, N_PRESTAMO={})", s.message(),
                    host::isoFromDay(static_cast<host::DayNumber>(date)), loan.text(msp::EMPLEADO),
                    loan.text(msp::N_PRESTAMO)));
}

}  // namespace

Status projectInstallments(ScheduleState& state, host::ThreadHost& host, Events& events,
                           const ProjectionOptions& options) {
    if (host.db == nullptr) return Status::Unavailable("no database for the schedule");
    Build b{state, host, events, options, {}, {}};
    ScheduleState& st = state;
    WorkingVariables& v = st.var;
    LocGroup& loc = st.loc;
    const host::Record& loan = host.msp;
    const host::Record& loanClass = host.cmp;

    const double valor = loan.real(msp::VALOR);
    const double cuota = loan.real(msp::CUOTA);
    const std::int32_t amortizacion = loan.longValue(msp::AMORTIZACION);
    const std::string_view tipoano = loan.text(msp::TIPOANO);
    const std::string_view modalidad = loan.text(msp::MODALIDAD);
    const bool interestRule = !host::isBlank(loanClass.text(cmp::CPTINTERES)) &&
                              (isCode(modalidad, "A") || isCode(modalidad, "V"));
    const bool insured =
        !host::isBlank(loanClass.text(cmp::CPTSEGURO)) && loan.real(msp::FACTOR) > 0;
    static const double kLastDate = host::dayFromCivil({9999, 12, 31});

    // Preparation.
    loc.pagint = Decimal15();
    loc.pagcap = Decimal15();
    st.qcp.free();
    v.vlrlimite = loan.real(msp::VLRSALDO) - loan.real(msp::VLRABONADO);
    v.cappagado = 0;
    KOLVA_RETURN_IF_ERROR(scanLedger(b));
    st.vlrprestamo = valor;
    v.fechacuota = loan.day(msp::F_INICIO);

    for (std::int64_t pass = 1;; ++pass) {
        events.advance("Generando Compromisos");
        const double repaidBefore = v.cappagado;
        applyDueExtraPayments(st);
        v.saldo = valor - v.cappagado;
        if (v.saldo <= 0) break;
        if (cuota == 0) break;
        if (v.fechacuota > kLastDate) {
            events.warning(fmt::format(
                "Proyeccion detenida: la fecha de la cuota pasa del 31/12/9999 (prestamo {}, "
                "saldo {:.2f}, {} cuotas)",
                host::rtrim(loan.text(msp::N_PRESTAMO)), v.saldo, pass - 1));
            break;
        }

        v.interes = 0;
        v.intcalc = 0;
        if (interestRule) {
            if (loc.conpag == 1) {
                v.interes = loc.pagint.real();
            } else {
                KOLVA_RETURN_IF_ERROR(computeInterest(b));
            }
            v.intcalc = 1;
        }
        // Without the interest rule the extra payments count as repaid now; the balance shows
        // them from the next pass on.
        if (v.intcalc == 0) v.cappagado += v.abonos;

        QliRow& q = st.qli.buffer();
        q.fecha = dateKey(static_cast<host::DayNumber>(v.fechacuota));
        Result<Decimal11> interest = Decimal11::fromReal(v.interes, "QLI:V_I");
        if (!interest.ok()) return withInstallment(interest.status(), loan, v.fechacuota);
        q.v_i = interest.value();

        v.capital = cuota - v.interes;
        if (loc.conpag == 1) v.capital = loc.pagcap.real();
        if (v.abonospend > v.saldo - v.capital) v.capital = v.saldo - v.abonospend;
        if (v.capital > v.saldo) v.capital = v.saldo;
        if (v.capital <= 0) v.capital = v.saldo;
        Result<Decimal11> capital = Decimal11::fromReal(v.capital, "QLI:V_K");
        if (!capital.ok()) return withInstallment(capital.status(), loan, v.fechacuota);
        q.v_k = capital.value();

        v.seguro = 0;
        if (insured) KOLVA_RETURN_IF_ERROR(computeInsurance(b));
        Result<Decimal11> insurance = Decimal11::fromReal(v.seguro, "QLI:V_S");
        if (!insurance.ok()) return withInstallment(insurance.status(), loan, v.fechacuota);
        q.v_s = insurance.value();
        q.concepto.clear();
        q.v_m = Decimal11();
        q.val_por.clear();
        q.pagado.clear();

        q.saldo = st.vlrprestamo - (v.cappagado + q.v_k.real());
        if (v.saldo > v.vlrlimite) q.pagado.assign(1, '!');
        if (v.capital + v.interes > 0) st.qli.add();
        v.cappagado += q.v_k.real();

        // The next installment date.
        loc.diaprd = daysToNextInstallment(amortizacion, isCode(tipoano, "C"),
                                           static_cast<host::DayNumber>(v.fechacuota));
        v.fecharef = v.fechacuota;
        v.fechacuota += loc.diaprd + v.diasajuste;
        v.diasajuste = 0;
        KOLVA_RETURN_IF_ERROR(lookupPeriodDeduction(b));
        applyFebruaryRule(st, tipoano);

        // Safety stops: a pass that repays nothing with nothing pending would repeat forever
        // (a balance left as a fraction below half a unit, for one). Nothing is pending either
        // when the pending sum is positive but no entry is left to apply it: a second movement
        // of one date counts in the sum without an entry of its own, and a fraction of the sum
        // can outlive every entry.
        if (v.cappagado == repaidBefore && (v.abonospend <= 0 || !extraPaymentLeft(st.qcp))) {
            events.warning(fmt::format(
                "Proyeccion detenida: la cuota del {} no abona capital y el saldo {} no baja "
                "(prestamo {})",
                host::isoFromDay(static_cast<host::DayNumber>(v.fecharef)), v.saldo,
                host::rtrim(loan.text(msp::N_PRESTAMO))));
            break;
        }
        if (pass >= kMaxPasses) {
            events.warning(fmt::format(
                "Proyeccion detenida: se alcanzo el limite de {} cuotas (prestamo {}, saldo {})",
                kMaxPasses, host::rtrim(loan.text(msp::N_PRESTAMO)), v.saldo - q.v_k.real()));
            break;
        }
    }
    return Status::Ok();
}

}  // namespace kolva::schedule
