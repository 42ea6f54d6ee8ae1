// The ledger: the loan's recorded movements become schedule rows and pending extra payments.
//
// Movements are applied in one order whatever order the database returned them in, and the
// amounts of one date add up, so that one ledger gives one schedule on every engine.

#include <fmt/format.h>

#include <algorithm>
#include <tuple>

#include "host/globals.h"
#include "host/text.h"
#include "schedule/build.h"

namespace kolva::schedule {

namespace {

std::string describeMovement(const LoanTerms& terms, const Movement& m) {
    return fmt::format("LIB row {}, FECHA={}", terms.describe(), host::isoFromDay(m.fecha));
}

// Adds `amount` to a whole-unit field: the sum enters the field as any real does.
Status addTo(Decimal11& field, double amount, std::string_view column, const LoanTerms& terms,
             const Movement& m) {
    // The sum is built aside and stored only when it fits, so a failed conversion leaves the field
    // as it was. Each addition passes through the whole-unit field, so fractions of single
    // movements are not carried over to the next one.
    Result<Decimal11> sum = Decimal11::fromReal(field.real() + amount, column);
    if (!sum.ok()) {
        return Status::InvalidData(fmt::format("{}{} of {}",
                                               field.units() == 0 ? "" : "the sum of ",
                                               sum.status().message(), describeMovement(terms, m)));
    }
    field = sum.value();
    return Status::Ok();
}

// Adds the movement's amount to the column of its type, then sets its concept and paid mark.
Status classify(const LoanTerms& terms, const Movement& m, QliRow& q, MovementWhy* why) {
    const std::string_view tipomov = m.tipomov;
    Column column = Column::kNone;
    double amount = 0;
    bool valuedP = false;
    // A movement without a type counts as capital, like C and M. With VAL_POR "P" the column takes
    // VALOR_P instead of VALOR. A type outside these branches adds to no column, yet its concept
    // and paid mark still reach the row.
    if (tipomov == "C" || tipomov == "M" || tipomov.empty()) {
        const bool byValorP = m.val_por == "P";
        valuedP = byValorP;
        amount = byValorP ? m.valor_p : m.valor;
        KOLVA_RETURN_IF_ERROR(
            addTo(q.v_k, amount, byValorP ? "LIB.VALOR_P" : "LIB.VALOR", terms, m));
        q.val_por = std::string(host::rtrim(std::string_view(m.val_por).substr(0, 1)));
        column = Column::kCapital;
    } else if (tipomov == "I") {
        amount = m.valor;
        KOLVA_RETURN_IF_ERROR(addTo(q.v_i, amount, "LIB.VALOR", terms, m));
        column = Column::kInterest;
    } else if (tipomov == "S") {
        amount = m.valor;
        KOLVA_RETURN_IF_ERROR(addTo(q.v_s, amount, "LIB.VALOR", terms, m));
        column = Column::kInsurance;
    }
    q.concepto = std::string(host::rtrim(std::string_view(m.concepto).substr(0, 4)));
    if (m.vlrpagado > 0) {
        q.pagado.assign(1, '!');
    } else {
        q.pagado.clear();
    }
    if (why != nullptr) {
        *why = MovementWhy{m.fecha, m.concepto,  m.tipomov,
                           m.valor, column,      column == Column::kNone ? 0 : amount,
                           m.valor, m.vlrpagado, valuedP};
    }
    return Status::Ok();
}

}  // namespace

// The amounts take part in the comparison because each addition enters a whole-unit field, so the
// order of adding can change a total.
bool appliedBefore(const Movement& a, const Movement& b) {
    return std::tie(a.fecha, a.tipomov, a.concepto, a.valor, a.valor_p, a.val_por, a.vlrpagado,
                    a.marca) < std::tie(b.fecha, b.tipomov, b.concepto, b.valor, b.valor_p,
                                        b.val_por, b.vlrpagado, b.marca);
}

Status applyLedger(Build& b, std::vector<Movement> movements) {
    ScheduleState& st = b.state;
    st.var.abonospend = 0;
    std::stable_sort(movements.begin(), movements.end(), appliedBefore);

    for (const Movement& m : movements) {
        const std::string key = dateKey(m.fecha);
        QliRow& q = st.qli.buffer();
        q.fecha = key;
        const bool found = st.qli.get();
        if (!found) {
            // When get() finds no row it leaves the buffer alone, so the previous date's values
            // are still in it and must be cleared. PAGADO needs no reset here, since classify()
            // sets or clears it for every movement.
            q.v_k = q.v_i = q.v_s = q.v_m = Decimal11();
            q.val_por.clear();
            q.concepto.clear();
            q.why = -1;
            if (b.options.explain) {
                q.why = static_cast<std::int32_t>(st.explanations.size());
                st.explanations.emplace_back(LedgerWhy{});
            }
        }
        MovementWhy* why = nullptr;
        if (q.why >= 0) {
            auto& list =
                std::get<LedgerWhy>(st.explanations[static_cast<std::size_t>(q.why)]).movements;
            why = &list.emplace_back();
        }
        KOLVA_RETURN_IF_ERROR(classify(b.terms, m, q, why));
        // update() writes to the row that get() made current, so nothing may move the current row
        // of this queue between the two calls.
        if (found) {
            st.qli.update();
        } else {
            st.qli.add();
        }

        // The second queue holds one pending extra payment per date. It takes VALOR whatever the
        // type, even where the schedule row took VALOR_P.
        QcpRow& e = st.qcp.buffer();
        e.fecha = key;
        if (!st.qcp.get()) {
            e.vlrfut = Decimal11();
            KOLVA_RETURN_IF_ERROR(addTo(e.vlrfut, m.valor, "LIB.VALOR", b.terms, m));
            st.qcp.add();
        } else {
            KOLVA_RETURN_IF_ERROR(addTo(e.vlrfut, m.valor, "LIB.VALOR", b.terms, m));
            st.qcp.update();
        }
        // The total keeps fractions that the queue entries lose: two payments of 100.4 on
        // different days give 200.8 here but 100 in each entry.
        st.var.abonospend += m.valor;
    }
    return Status::Ok();
}

}  // namespace kolva::schedule
