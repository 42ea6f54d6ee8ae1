// The in-memory state of one schedule build: the schedule queue QLI, the queue of pending extra
// payments QCP, the period-deduction group LOC, the working variables of the projection, four
// further reals and the statement buffer. A default-constructed ScheduleState is the state at
// the start of a call: queues empty, buffers cleared, every number 0 and every text blank.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/date.h"
#include "schedule/decimal.h"
#include "schedule/explain.h"
#include "schedule/queue.h"

namespace kolva::schedule {

// Width of the date key texts QLI:FECHA and QCP:FECHA.
inline constexpr std::size_t kDateKeyWidth = 8;

// The key text of a day number: its decimal digits, left-aligned, padded with spaces to 8
// characters (day 73000 -> "73000   "). No sign, picture or separator. Day numbers of the
// calendar up to 9999 have at most 7 digits.
std::string dateKey(host::DayNumber day);
// The day number written in a key text (leading digits; spaces ignored); 0 for a blank key.
host::DayNumber dayFromKey(std::string_view key);

// One row of the schedule queue QLI: a ledger date or a projected installment.
//
// Texts are held without their padding (a blank field is empty), except the key QLI:FECHA, which
// is held padded to its 8 characters so that key order is plain character order.
struct QliRow {
    std::string fecha;      // QLI:FECHA text(8), the key: dateKey() of the row's day
    std::string concepto;   // QLI:CONCEPTO text(4): payroll concept of a ledger movement
    Decimal11 v_k;          // QLI:V_K capital
    Decimal11 v_i;          // QLI:V_I interest
    Decimal11 v_s;          // QLI:V_S insurance
    Decimal11 v_m;          // QLI:V_M always 0
    double v_kc = 0;        // QLI:V_KC always 0
    double saldo = 0;       // QLI:SALDO balance after a projected row; 0 in ledger rows
    std::string val_por;    // QLI:VAL_POR text(1): "P" leaves the capital out of the capital total
    std::string pagado;     // QLI:PAGADO text(1): "!" marks a row counted as paid
    std::int32_t why = -1;  // index of the row's explanation in ScheduleState::explanations

    std::string_view key() const { return fecha; }
    host::DayNumber day() const { return dayFromKey(fecha); }
};

// One entry of QCP: an extra payment recorded in the ledger and not yet applied.
struct QcpRow {
    std::string fecha;  // QCP:FECHA text(8), the key, as QLI:FECHA
    Decimal11 vlrfut;   // QCP:VLRFUT amount still to apply; 0 once applied

    std::string_view key() const { return fecha; }
};

using Qli = KeyedQueue<QliRow>;
using Qcp = KeyedQueue<QcpRow>;

// The LOC group: the result of the latest payroll-period lookup.
struct LocGroup {
    std::uint8_t diaprd = 0;  // LOC:DIAPRD days to the next installment (low 8 bits)
    std::uint8_t conpag = 0;  // LOC:CONPAG 1: a deduction is recorded for the period
    Decimal15 pagint;         // LOC:PAGINT interest of that deduction
    Decimal15 pagcap;         // LOC:PAGCAP capital of that deduction
    std::string anopag;       // LOC:ANOPAG text(4) year of the period; blank: no period
    std::string mespag;       // LOC:MESPAG text(2)
    std::string prdpag;       // LOC:PRDPAG text(2)
};

// The working variables of the projection, all 0 at the start.
struct WorkingVariables {
    double vlrlimite = 0;      // LOC:VLRLIMITE paid-off threshold (MSP:VLRSALDO - MSP:VLRABONADO)
    double cappagado = 0;      // LOC:CAPPAGADO capital counted as repaid so far
    double fechacuota = 0;     // LOC:FECHACUOTA day number of the installment being projected
    double saldo = 0;          // LOC:SALDO balance at the start of the installment
    double interes = 0;        // LOC:INTERES
    std::int32_t intcalc = 0;  // LOC:INTCALC 1: the loan-class interest rule decided
    double abonos = 0;         // LOC:ABONOS extra payments due at this installment
    double capital = 0;        // LOC:CAPITAL
    double abonospend = 0;     // LOC:ABONOSPEND extra payments not yet applied
    double seguro = 0;         // LOC:SEGURO
    double fecharef = 0;       // LOC:FECHAREF day number of the installment just projected
    std::int32_t diasajuste = 0;  // LOC:DIASAJUSTE days added once to the next advance
    std::int32_t mes = 0;         // LOC:MES
    std::int32_t dia = 0;         // LOC:DIA
    std::int32_t diafin = 0;      // LOC:DIAFIN
    double ultdia = 0;            // LOC:ULTDIA
    double anoini = 0;            // LOC:ANOINI lower bound of the period query's year: 0
    std::int32_t idxabono = 0;    // LOC:IDXABONO
    double diasint = 0;           // LOC:DIASINT
    double baseano = 0;           // LOC:BASEANO 360 or 365.25
    double tasaprd = 0;           // LOC:TASAPRD
    std::int32_t diasseg = 0;     // LOC:DIASSEG
    std::int32_t idxfila = 0;     // LOC:IDXFILA row position while printing
};

// The statement buffer: up to 10039 characters of SQL text.
inline constexpr std::size_t kStatementBufferSize = 10040;

struct ScheduleState {
    Qli qli;
    Qcp qcp;
    LocGroup loc;
    WorkingVariables var;
    double vlrprestamo = 0;  // LOC:VLRPRESTAMO
    double vlrinmueble = 0;  // LOC:VLRINMUEBLE
    double fctvida = 0;      // LOC:FCTVIDA
    double fctinmueble = 0;  // LOC:FCTINMUEBLE
    std::string statement;   // the statement buffer's text (at most kStatementBufferSize - 1)
    // What made each row, when the build was asked to explain (QliRow::why); empty otherwise.
    std::vector<RowWhy> explanations;
};

}  // namespace kolva::schedule
