// The rules applied to every installment: due extra payments, interest, insurance, the days to
// the next installment and the February rule of the 30-day-month convention.

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <limits>

#include "host/date.h"
#include "host/layouts.h"
#include "host/routines.h"
#include "schedule/build.h"

namespace kolva::schedule {

namespace msp = host::msp;
namespace cmp = host::cmp;
namespace tnm = host::tnm;

Status setStatement(ScheduleState& state, std::string_view sql) {
    if (sql.size() >= kStatementBufferSize) {
        return Status::InvalidData(fmt::format(
            "statement of {} characters does not fit the statement buffer of {} bytes: {:.80}",
            sql.size(), kStatementBufferSize, sql));
    }
    state.statement.assign(sql);
    return Status::Ok();
}

bool isCode(std::string_view text, std::string_view code) { return host::rtrim(text) == code; }

void applyDueExtraPayments(ScheduleState& state) {
    WorkingVariables& v = state.var;
    v.abonos = 0;
    // Every entry is visited, consumed ones too; in place rather than through the buffer, which
    // is left holding the last entry as fetching each in turn would leave it.
    std::size_t n = 0;
    state.qcp.updateEach([&](QcpRow& e) {
        ++n;
        if (dayFromKey(e.fecha) <= v.fechacuota) {
            v.abonos += e.vlrfut.real();
            e.vlrfut = Decimal11();
        }
    });
    v.idxabono = static_cast<std::int32_t>(n);
    if (n > 0) state.qcp.get(n);
    v.abonospend -= v.abonos;
}

Status computeInterest(Build& b) {
    WorkingVariables& v = b.state.var;
    const host::Record& loan = b.host.msp;
    const std::string_view modalidad = loan.text(msp::MODALIDAD);

    if (isCode(modalidad, "A")) {
        v.saldo -= v.abonos;
        v.cappagado += v.abonos;
    }
    v.diasint = loan.longValue(msp::DIASINTERES);
    v.baseano = isCode(loan.text(msp::TIPOANO), "J") ? 365.25 : 360;
    v.tasaprd = loan.real(msp::I) / 100 / v.baseano * v.diasint;
    Result<double> rounded =
        roundToUnits(v.saldo * v.tasaprd,
                     fmt::format("interest of the installment of {}",
                                 host::isoFromDay(static_cast<host::DayNumber>(v.fechacuota))));
    if (!rounded.ok()) return rounded.status();
    v.interes = rounded.value();
    if (v.interes <= 0) v.interes = 0;
    if (isCode(modalidad, "V")) {
        v.saldo -= v.abonos;
        v.cappagado += v.abonos;
    }
    return Status::Ok();
}

namespace {

// The property value: the most recent positive DCPT value of the loan. The statement's outcome
// is not examined: a failed statement, no row or a row that does not fit give 0.
double propertyValue(Build& b) {
    std::string sql = " SELECT VALOR FROM DCPT  WHERE CNSMSPS = ";
    sql += host::FNSQLFMT(b.host.msp.text(msp::N_PRESTAMO));
    sql += " AND VALOR > 0 ORDER BY FCH_TRAMITE DESC ";
    Status sent;
    std::unique_ptr<host::Cursor> cursor = b.host.db->execute(sql, sent);
    host::Record& wdum = b.host.wdum;
    if (!sent.ok() || cursor == nullptr || !cursor->fetch(wdum).ok()) {
        wdum.clear();
        return 0;
    }
    return host::numberFromText(wdum.text(host::wdum::VALUE));
}

InsuranceInputs readInsuranceInputs(Build& b) {
    const std::string_view cpt = b.host.cmp.text(cmp::CPTSEGURO);
    InsuranceInputs in;
    in.fctinmueble = host::O_VARCPT(*b.host.db, "Fct_Seg_Inm", "No", "No", cpt);
    in.fctvida = host::O_VARCPT(*b.host.db, "Fct_Seg_Vida", "No", "No", cpt);
    in.vlrinmueble = propertyValue(b);
    return in;
}

}  // namespace

Status computeInsurance(Build& b) {
    ScheduleState& st = b.state;
    WorkingVariables& v = st.var;
    const host::Record& loan = b.host.msp;

    if (!isCode(loan.text(msp::FORMAPAGO), "N")) {
        v.diasseg = 30;
    } else {
        const double dias = b.host.tnm.real(tnm::DIAS);
        if (!(std::abs(dias) < 2147483648.0)) {
            return Status::InvalidData(
                fmt::format("TNM.DIAS of TIPO_NOM={}: {} does not fit the insurance days",
                            b.host.tnm.text(tnm::TIPO_NOM), dias));
        }
        v.diasseg = static_cast<std::int32_t>(dias);  // cut toward zero
    }

    if (!b.insurance || b.options.resendEveryPass) b.insurance = readInsuranceInputs(b);
    st.fctinmueble = b.insurance->fctinmueble;
    st.fctvida = b.insurance->fctvida;
    st.vlrinmueble = b.insurance->vlrinmueble;

    const double valor = loan.real(msp::VALOR);
    v.seguro = st.fctvida / 1000 * valor * v.diasseg / 360 +
               st.fctinmueble / 1000 * st.vlrinmueble * v.diasseg / 360;
    return Status::Ok();
}

std::uint8_t daysToNextInstallment(std::int32_t amortizacion, bool thirtyDayMonths,
                                   host::DayNumber date) {
    auto low8 = [](std::int64_t x) { return static_cast<std::uint8_t>(x & 0xFF); };
    std::uint8_t days = low8(amortizacion);
    if (thirtyDayMonths) {
        const host::CivilDate d = host::civilFromDay(date);
        if (static_cast<int>(d.day) + days > 30) {
            days = low8(static_cast<std::int64_t>(amortizacion) - 30 +
                        host::daysInMonth(d.year, d.month));
        }
    }
    return days;
}

void applyFebruaryRule(ScheduleState& state, std::string_view tipoano) {
    WorkingVariables& v = state.var;
    v.diasajuste = 0;
    const auto ref = static_cast<host::DayNumber>(v.fecharef);
    const host::CivilDate d = host::civilFromDay(ref);
    v.mes = static_cast<std::int32_t>(d.month);
    if (v.mes != 2) return;
    std::string code(host::rtrim(tipoano));
    for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (code != "C") return;
    v.dia = static_cast<std::int32_t>(d.day);
    v.diafin = v.dia + state.loc.diaprd;
    if (v.diafin != 30) return;
    v.ultdia = host::O_LASTDAY(ref);
    v.fechacuota = host::dayFromCivil({d.year, d.month, static_cast<unsigned>(v.ultdia)});
    v.diasajuste = static_cast<std::int32_t>(30 - v.ultdia);
}

}  // namespace kolva::schedule
