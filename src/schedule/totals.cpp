/*
 * Adds up a payment plan's rows in raw units into running sums, then derives amount_to_pay from
 * four of them, so it must come after the loop; "P" rows add no capital but still count towards
 * installments.
 */
#include "schedule/build.h"
#include "schedule/schedule.h"

namespace kolva::schedule {

ScheduleTotals computeTotals(const Qli& qli) {
    ScheduleTotals t;
    qli.forEach([&t](const QliRow& r) {
        if (!isCode(r.val_por, "P")) t.capital += r.v_k.units();
        t.interest += r.v_i.units();
        t.insurance += r.v_s.units();
        t.other += r.v_m.units();
        t.installments += r.v_k.units() + r.v_i.units();
    });
    t.amount_to_pay = t.capital + t.interest + t.insurance + t.other;
    return t;
}

}  // namespace kolva::schedule
