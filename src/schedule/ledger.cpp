// The ledger scan: the loan's recorded movements become schedule rows and pending extra payments.

#include <fmt/format.h>

#include "host/layouts.h"
#include "host/routines.h"
#include "schedule/build.h"

namespace kolva::schedule {

namespace lib = host::lib;
namespace msp = host::msp;

namespace {

std::string describeMovement(const host::Record& row) {
    return fmt::format("LIB row EMPLEADO={}, N_PRESTAMO={}, FECHA={}", row.text(lib::EMPLEADO),
                       row.text(lib::N_PRESTAMO), host::isoFromDay(row.day(lib::FECHA)));
}

Result<Decimal11> amount(const host::Record& row, const host::Field& field) {
    return Decimal11::fromReal(row.real(field),
                               fmt::format("LIB.{} of {}", field.name, describeMovement(row)));
}

// Puts the movement's amount into the column of its type, then its concept and paid mark.
// Amount columns are set, not added to: the last movement of a type on a date wins.
Status classify(const host::Record& row, QliRow& q) {
    const std::string_view tipomov = host::rtrim(row.text(lib::TIPOMOV));
    if (tipomov == "C" || tipomov == "M" || tipomov.empty()) {
        const bool byValorP = isCode(row.text(lib::VAL_POR), "P");
        Result<Decimal11> k = amount(row, byValorP ? lib::VALOR_P : lib::VALOR);
        if (!k.ok()) return k.status();
        q.v_k = k.value();
        q.val_por = std::string(host::rtrim(row.text(lib::VAL_POR).substr(0, 1)));
    } else if (tipomov == "I") {
        Result<Decimal11> i = amount(row, lib::VALOR);
        if (!i.ok()) return i.status();
        q.v_i = i.value();
    } else if (tipomov == "S") {
        Result<Decimal11> s = amount(row, lib::VALOR);
        if (!s.ok()) return s.status();
        q.v_s = s.value();
    }
    q.concepto = std::string(host::rtrim(row.text(lib::CONCEPTO).substr(0, 4)));
    if (row.real(lib::VLRPAGADO) > 0) {
        q.pagado.assign(1, '!');
    } else {
        q.pagado.clear();
    }
    return Status::Ok();
}

}  // namespace

Status scanLedger(Build& b) {
    ScheduleState& st = b.state;
    host::Record& row = b.host.lib;
    const host::Record& loan = b.host.msp;

    st.var.abonospend = 0;

    std::string sql = "Select * from LIB  WHERE  LIB.EMPLEADO = ";
    sql += host::FNSQLFMT(loan.text(msp::EMPLEADO));
    sql += " AND ";
    sql += " LIB.N_PRESTAMO = ";
    sql += host::FNSQLFMT(loan.text(msp::N_PRESTAMO));
    sql += " ORDER BY LIB.FECHA";
    KOLVA_RETURN_IF_ERROR(setStatement(st, sql));

    const std::string_view statement = host::rtrim(st.statement);
    Status sent;
    std::unique_ptr<host::Cursor> cursor = b.host.db->execute(statement, sent);
    if (!sent.ok()) {
        if (!b.events.stop(sent.message() + " LIB  " + sent.driverMessage())) {
            return Status::EndRequested("ended at the failed ledger query: " + sent.toString());
        }
        b.events.setClipboard(statement);
    }
    if (cursor == nullptr) return Status::Ok();

    for (;;) {
        Status fetched = cursor->fetch(row);
        if (fetched.isNotFound()) break;
        if (!fetched.ok()) return fetched;
        b.events.advance("Buscando Libranza");

        // The query asks for this loan only; a row of another ends the scan all the same.
        if (host::rtrim(row.text(lib::EMPLEADO)) != host::rtrim(loan.text(msp::EMPLEADO)) ||
            host::rtrim(row.text(lib::N_PRESTAMO)) != host::rtrim(loan.text(msp::N_PRESTAMO))) {
            break;
        }
        if (row.real(lib::VLRPAGADO) > 0) row.setReal(lib::VALOR, row.real(lib::VLRPAGADO));
        if (host::isBlank(row.text(lib::MARCA))) continue;

        const std::string key = dateKey(row.day(lib::FECHA));
        QliRow& q = st.qli.buffer();
        q.fecha = key;
        if (!st.qli.get()) {
            q.v_k = q.v_i = q.v_s = q.v_m = Decimal11();
            q.val_por.clear();
            q.concepto.clear();
            KOLVA_RETURN_IF_ERROR(classify(row, q));
            st.qli.add();
        } else {
            KOLVA_RETURN_IF_ERROR(classify(row, q));
            st.qli.update();
        }

        QcpRow& e = st.qcp.buffer();
        e.fecha = key;
        if (!st.qcp.get()) {
            Result<Decimal11> v = amount(row, lib::VALOR);
            if (!v.ok()) return v.status();
            e.vlrfut = v.value();
            st.qcp.add();
        }
        st.var.abonospend += row.real(lib::VALOR);
    }
    return Status::Ok();
}

}  // namespace kolva::schedule
