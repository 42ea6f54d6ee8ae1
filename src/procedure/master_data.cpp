/*
 * Runs four keyed reads from a table of steps, stopping at the first required record that is
 * missing or at a database error. Each step names the buffer to fill, its key field and the field
 * the key comes from. Buffers filled before a stop keep their records.
 */
#include "procedure/master_data.h"

#include "host/layouts.h"

namespace kolva::procedure {

namespace {

enum class Read { kFound, kNotFound, kFailed };

// Separates a missing record from a real failure; `error` is written only for the latter.
Read readByKey(host::Database& db, host::Record& record, Status& error) {
    Status s = db.read(record);
    if (s.ok()) return Read::kFound;
    if (s.isNotFound()) return Read::kNotFound;
    error = std::move(s);
    return Read::kFailed;
}

}  // namespace

MasterData readMasterData(host::ThreadHost& host, UserInterface& ui, Status& error) {
    if (!host.db) {
        error = Status::Unavailable("no database is open on this thread");
        return MasterData::kFailed;
    }
    host::Database& db = *host.db;

    // The members are references, so a source is read when its step runs and not when the table is
    // built.
    struct Step {
        host::Record& record;
        const host::Field& key;
        const host::Record& from;
        const host::Field& source;
        std::string_view missing;  // empty: a missing record is no failure
    };
    // The order is binding: the TNM key comes from host.emp, which the step before it fills.
    // Swapped, the payroll type would be looked up with whatever employee was in the buffer
    // earlier.
    const Step steps[] = {
        {host.cmp, host::cmp::CLASE_PRE, host.msp, host::msp::CLASE_PRE, kClassNotFound},
        {host.emp, host::emp::EMPLEADO, host.msp, host::msp::EMPLEADO, kEmployeeNotFound},
        {host.tnm, host::tnm::TIPO_NOM, host.emp, host::emp::TIPO_NOM, kPayrollTypeNotFound},
        {host.fpf, host::fpf::FORMAPAGO, host.msp, host::msp::FORMAPAGO, {}},
    };
    for (const Step& step : steps) {
        // Must precede the key copy, as clearing afterwards would wipe the key.
        step.record.clear();
        // Copied as the host assigns: the key fields are as wide as their sources.
        step.record.assignText(step.key, step.from.text(step.source));
        switch (readByKey(db, step.record, error)) {
            case Read::kFound:
                break;
            case Read::kFailed:
                return MasterData::kFailed;
            case Read::kNotFound:
                if (step.missing.empty()) {
                    // Removes the key copied above, so an absent payment form leaves a blank
                    // buffer; the break leaves the switch and the loop goes on.
                    step.record.clear();
                    break;
                }
                ui.message(step.missing);
                return MasterData::kMissing;
        }
    }
    return MasterData::kFound;
}

}  // namespace kolva::procedure
