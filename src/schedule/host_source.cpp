#include "schedule/host_source.h"

#include <fmt/format.h>

#include "host/layouts.h"
#include "host/routines.h"
#include "host/text.h"
#include "schedule/build.h"

namespace kolva::schedule {

namespace lib = host::lib;
namespace msp = host::msp;
namespace cpr = host::cpr;
namespace emp = host::emp;
namespace pcd = host::pcd;

Status HostSource::ledger(std::vector<Movement>& taken) {
    host::Record& row = host_.lib;
    const host::Record& loan = host_.msp;

    std::string sql = "Select * from LIB  WHERE  LIB.EMPLEADO = ";
    sql += host::FNSQLFMT(loan.text(msp::EMPLEADO));
    sql += " AND ";
    sql += " LIB.N_PRESTAMO = ";
    sql += host::FNSQLFMT(loan.text(msp::N_PRESTAMO));
    sql += " ORDER BY LIB.FECHA";
    KOLVA_RETURN_IF_ERROR(setStatement(state_, sql));

    const std::string_view statement = host::rtrim(state_.statement);
    Status sent;
    std::unique_ptr<host::Cursor> cursor = host_.db->execute(statement, sent);
    if (!sent.ok()) {
        if (!events_.stop(sent.message() + " LIB  " + sent.driverMessage())) {
            return Status::EndRequested("ended at the failed ledger query: " + sent.toString());
        }
        events_.setClipboard(statement);
    }
    if (cursor == nullptr) return Status::Ok();

    for (;;) {
        Status fetched = cursor->fetch(row);
        if (fetched.isNotFound()) break;
        if (!fetched.ok()) return fetched;
        events_.advance("Buscando Libranza");

        // The query asks for this loan only; a row of another ends the scan all the same.
        if (host::rtrim(row.text(lib::EMPLEADO)) != host::rtrim(loan.text(msp::EMPLEADO)) ||
            host::rtrim(row.text(lib::N_PRESTAMO)) != host::rtrim(loan.text(msp::N_PRESTAMO))) {
            break;
        }
        Movement m;
        if (takeMovement(row, m)) taken.push_back(std::move(m));
    }
    return Status::Ok();
}

bool takeMovement(host::Record& row, Movement& taken) {
    if (row.real(lib::VLRPAGADO) > 0) row.setReal(lib::VALOR, row.real(lib::VLRPAGADO));
    if (host::isBlank(row.text(lib::MARCA))) return false;
    auto text = [&](const host::Field& f) { return std::string(host::rtrim(row.text(f))); };
    taken = Movement{row.day(lib::FECHA),    text(lib::CONCEPTO),     text(lib::TIPOMOV),
                     text(lib::VAL_POR),     text(lib::MARCA),        row.real(lib::VALOR),
                     row.real(lib::VALOR_P), row.real(lib::VLRPAGADO)};
    return true;
}

Status HostSource::periods(PeriodTable& table) {
    const host::Record& employee = host_.emp;

    std::string sql = "SELECT * FROM CPR  WHERE  CPR.TIPO_NOM = ";
    sql += host::FNSQLFMT(employee.text(emp::TIPO_NOM));
    sql += " AND ";
    sql += " CPR.CLASE_NOM = ";
    sql += host::FNSQLFMT(employee.text(emp::CLASE_NOM));
    sql += " AND ";
    sql += " CPR.Ano >= ";
    sql += host::FNSQLFMT(fmt::format("{}", static_cast<std::int64_t>(state_.var.anoini)));
    sql += " ORDER BY CPR.MES,CPR.PERIODO";
    KOLVA_RETURN_IF_ERROR(setStatement(state_, sql));

    Status sent;
    // The periods of a payroll type are the same for every loan of it: read once per connection
    // while the database is unchanged.
    std::unique_ptr<host::Cursor> cursor =
        host_.db->executeKept(host::rtrim(state_.statement), sent);
    if (!sent.ok()) {
        if (!events_.stop(sent.message() + " " + sent.driverMessage())) {
            return Status::EndRequested("ended at the failed payroll period query: " +
                                        sent.toString());
        }
    }
    if (cursor == nullptr) return Status::Ok();

    host::Record& row = host_.cpr;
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

namespace {

// Clears `d` and fills its key fields for the period, cut to their widths as an assignment does.
void fillDeductionKey(host::Record& d, const host::ThreadHost& host, const PeriodKey& key) {
    const host::Record& employee = host.emp;
    d.clear();
    d.assignText(pcd::TIPO_NOM, employee.text(emp::TIPO_NOM));
    d.assignText(pcd::CLASE_NOM, employee.text(emp::CLASE_NOM));
    d.assignText(pcd::EMPLEADO, employee.text(emp::EMPLEADO));
    d.assignText(pcd::N_PRESTAMO, host.msp.text(msp::N_PRESTAMO));
    d.assignText(pcd::ANO, key.ano);
    d.assignText(pcd::MES, key.mes);
    d.assignText(pcd::PERIODO, key.periodo);
}

std::tuple<std::string, std::string, std::string> periodOf(const host::Record& d) {
    return {std::string(d.text(pcd::ANO)), std::string(d.text(pcd::MES)),
            std::string(d.text(pcd::PERIODO))};
}

}  // namespace

void HostSource::loadDeductions() {
    deductions_.emplace();
    deductionsComplete_ = false;
    host::Record key(host::kPcd);
    fillDeductionKey(key, host_, {});
    // The key fields compared as the keyed read compares them: with the record's texts as
    // parameters.
    const std::vector<std::string> params = {
        std::string(key.text(pcd::TIPO_NOM)), std::string(key.text(pcd::CLASE_NOM)),
        std::string(key.text(pcd::EMPLEADO)), std::string(key.text(pcd::N_PRESTAMO))};
    Status sent;
    std::unique_ptr<host::Cursor> cursor = host_.db->query(
        "SELECT * FROM PCD WHERE TIPO_NOM = ? AND CLASE_NOM = ? AND EMPLEADO = ? AND "
        "N_PRESTAMO = ?",
        params, sent);
    if (!sent.ok() || cursor == nullptr) return;
    host::Record row(host::kPcd);
    bool complete = true;
    for (;;) {
        const Status fetched = cursor->fetch(row);
        if (fetched.isNotFound()) break;
        if (!fetched.ok()) {
            complete = false;
            if (fetched.code() == StatusCode::kInvalidData) continue;
            break;
        }
        deductions_->emplace(periodOf(row), row);
    }
    deductionsComplete_ = complete;
}

Status HostSource::deduction(const PeriodKey& key, std::optional<Deduction>& found) {
    found.reset();
    host::Record& d = host_.pcd;
    fillDeductionKey(d, host_, key);
    Status read = Status::NotFound("");
    if (!keyedDeductions_) {
        if (!deductions_) loadDeductions();
        const auto it = deductions_->find(periodOf(d));
        if (it != deductions_->end()) {
            d = it->second;
            read = Status::Ok();
        } else if (!deductionsComplete_) {
            read = host_.db->read(d);
        }
    } else {
        read = host_.db->read(d);
    }
    if (read.isNotFound()) return Status::Ok();
    if (!read.ok()) return read;
    found = Deduction{d.real(pcd::VLRINTERES), d.real(pcd::VLRBRUTO) - d.real(pcd::VLROTROS)};
    return Status::Ok();
}

std::string propertyValueStatement(std::string_view loan) {
    std::string sql = " SELECT VALOR, FCH_TRAMITE FROM DCPT  WHERE CNSMSPS = ";
    sql += host::FNSQLFMT(loan);
    sql += " AND VALOR > 0 ORDER BY FCH_TRAMITE DESC ";
    return sql;
}

InsuranceInputs HostSource::insurance() {
    const std::string_view cpt = host_.cmp.text(host::cmp::CPTSEGURO);
    InsuranceInputs in;
    // O_VARCPT gives 0 for a failed read as for a missing row; a factor of 0 read from a table
    // the run may not read (or one locked past the busy timeout) would print a wrong amount, so
    // the failure is kept and fails the statement.
    for (auto [name, factor] :
         {std::pair{"Fct_Seg_Inm", &in.fctinmueble}, std::pair{"Fct_Seg_Vida", &in.fctvida}}) {
        Result<double> value = host::readConfiguredValue(*host_.db, name, cpt);
        if (!value.ok()) {
            in.failure = Status::Unavailable("VCPT " + std::string(name) + " of concept " +
                                             std::string(host::rtrim(cpt)) +
                                             " could not be read: " + value.status().toString());
            return in;
        }
        *factor = value.value();
    }
    // Every row is read and the choice made here, the same on every engine: engines order NULL
    // dates and rows of one date differently. The statement's outcome is not examined: a failed
    // statement gives no value, a row that does not fit is left out. The run warns of a failure,
    // so that it is not silent.
    Status sent;
    std::unique_ptr<host::Cursor> cursor =
        host_.db->execute(propertyValueStatement(host_.msp.text(msp::N_PRESTAMO)), sent);
    auto warn = [&](const Status& s) {
        in.propertyWarning =
            "the property values of loan " +
            std::string(host::rtrim(host_.msp.text(msp::N_PRESTAMO))) +
            " (DCPT) could not be read, the insurance counts none: " + s.toString();
    };
    if (!sent.ok() || cursor == nullptr) {
        warn(sent.ok() ? Status::Unavailable("no rows") : sent);
        return in;
    }
    host::Record row(host::kDcpt);
    for (;;) {
        const Status fetched = cursor->fetch(row);
        if (fetched.code() == StatusCode::kInvalidData) continue;
        if (!fetched.ok()) {
            if (!fetched.isNotFound()) warn(fetched);
            break;
        }
        in.propertyValues.push_back(
            {row.real(host::dcpt::VALOR), row.day(host::dcpt::FCH_TRAMITE)});
    }
    return in;
}

}  // namespace kolva::schedule
