// Payroll periods: which period of the employee's payroll holds an installment date, and the
// deduction that payroll recorded for the loan in that period.

#include <fmt/format.h>

#include "host/layouts.h"
#include "host/routines.h"
#include "schedule/build.h"

namespace kolva::schedule {

namespace cpr = host::cpr;
namespace emp = host::emp;
namespace msp = host::msp;
namespace pcd = host::pcd;

namespace {

// Sends the period query and reads its rows. The query depends only on the employee's payroll
// type and class, so its rows serve every installment of the build.
Status loadPeriods(Build& b, PeriodTable& table) {
    ScheduleState& st = b.state;
    const host::Record& employee = b.host.emp;

    std::string sql = "SELECT * FROM CPR  WHERE  CPR.TIPO_NOM = ";
    sql += host::FNSQLFMT(employee.text(emp::TIPO_NOM));
    sql += " AND ";
    sql += " CPR.CLASE_NOM = ";
    sql += host::FNSQLFMT(employee.text(emp::CLASE_NOM));
    sql += " AND ";
    sql += " CPR.Ano >= ";
    sql += host::FNSQLFMT(fmt::format("{}", static_cast<std::int64_t>(st.var.anoini)));
    sql += " ORDER BY CPR.MES,CPR.PERIODO";
    KOLVA_RETURN_IF_ERROR(setStatement(st, sql));

    Status sent;
    std::unique_ptr<host::Cursor> cursor = b.host.db->execute(host::rtrim(st.statement), sent);
    if (!sent.ok()) {
        if (!b.events.stop(sent.message() + " " + sent.driverMessage())) {
            return Status::EndRequested("ended at the failed payroll period query: " +
                                        sent.toString());
        }
    }
    if (cursor == nullptr) return Status::Ok();

    host::Record& row = b.host.cpr;
    for (;;) {
        Status fetched = cursor->fetch(row);
        if (!fetched.ok()) {
            table.end = std::move(fetched);
            break;
        }
        table.rows.push_back(PeriodRow{std::string(row.text(cpr::ANO).substr(0, 4)),
                                       std::string(row.text(cpr::MES).substr(0, 2)),
                                       std::string(row.text(cpr::PERIODO).substr(0, 2)),
                                       row.day(cpr::F_INICIAL), row.day(cpr::F_FINAL)});
    }
    return Status::Ok();
}

// A deduction amount that does not fit, with the key of the deduction.
Status withKey(const Status& s, const host::Record& d) {
    return Status::InvalidData(s.message() + " of " + host::describeKey(d));
}

}  // namespace

Status resolvePeriod(Build& b) {
    LocGroup& loc = b.state.loc;
    loc.anopag.clear();
    loc.mespag.clear();
    loc.prdpag.clear();

    if (!b.periods || b.options.resendEveryPass) {
        PeriodTable table;
        Status s = loadPeriods(b, table);
        b.periods = std::move(table);
        if (!s.ok()) return s;
    }
    const double date = b.state.var.fechacuota;
    for (const PeriodRow& p : b.periods->rows) {
        if (p.start <= date && p.end >= date) {
            loc.anopag = p.ano;
            loc.mespag = p.mes;
            loc.prdpag = p.periodo;
            return Status::Ok();
        }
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

    host::Record& d = b.host.pcd;
    const host::Record& employee = b.host.emp;
    d.clear();
    // Key fields take the values cut to their width, as an assignment does.
    d.assignText(pcd::TIPO_NOM, employee.text(emp::TIPO_NOM));
    d.assignText(pcd::CLASE_NOM, employee.text(emp::CLASE_NOM));
    d.assignText(pcd::EMPLEADO, employee.text(emp::EMPLEADO));
    d.assignText(pcd::N_PRESTAMO, b.host.msp.text(msp::N_PRESTAMO));
    d.assignText(pcd::ANO, loc.anopag);
    d.assignText(pcd::MES, loc.mespag);
    d.assignText(pcd::PERIODO, loc.prdpag);
    Status read = b.host.db->read(d);
    if (read.isNotFound()) return Status::Ok();
    if (!read.ok()) return read;

    Result<Decimal15> interest = Decimal15::fromReal(d.real(pcd::VLRINTERES), "PCD.VLRINTERES");
    if (!interest.ok()) return withKey(interest.status(), d);
    Result<Decimal15> capital = Decimal15::fromReal(d.real(pcd::VLRBRUTO) - d.real(pcd::VLROTROS),
                                                    "PCD.VLRBRUTO - PCD.VLROTROS");
    if (!capital.ok()) return withKey(capital.status(), d);
    loc.pagint = interest.value();
    loc.pagcap = capital.value();
    loc.conpag = 1;
    return Status::Ok();
}

}  // namespace kolva::schedule
