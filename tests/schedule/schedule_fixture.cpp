/*
 * Puts a loan with its master data in a database, builds its schedule and renders the result as
 * text. Rows are given as column and text pairs, which setColumn converts by the type in the
 * record layout. The fixture inserts through db() directly, while its reads and the projection are
 * given host_, whose db is the recorder, so the recorded calls hold none of the setup inserts. A
 * test inserts its loan before build(), which follows the keys from the loan to its master records
 * and then projects into state_.
 */
#include "schedule_fixture.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "host/date.h"

namespace kolva::schedule::testing {

// An unknown column, or a malformed date or real, comes back as InvalidData with the offending
// text, so a typo in a test row shows up instead of being ignored.
Status setColumn(host::Record& record, std::string_view column, const std::string& value) {
    const host::Field* f = record.layout().find(column);
    if (f == nullptr) {
        return Status::InvalidData(
            fmt::format("{} has no column {}", record.layout().file, column));
    }
    switch (f->type) {
        case host::FieldType::kText:
            return record.setText(*f, value);
        case host::FieldType::kDate: {
            std::optional<host::DayNumber> day = host::dayFromIso(value);
            if (!day) return Status::InvalidData("not a date: " + value);
            record.setDay(*f, *day);
            return Status::Ok();
        }
        case host::FieldType::kReal: {
            // from_chars reads a "." whatever the process locale.
            double v = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
            // The whole text must be used: "12x" parses as 12 but stops before the x, so it is
            // refused, and an empty text fails with an error code.
            if (ec != std::errc() || end != value.data() + value.size())
                return Status::InvalidData("not a number: " + value);
            record.setReal(*f, v);
            return Status::Ok();
        }
        case host::FieldType::kLong:
            record.setLong(*f, static_cast<std::int32_t>(std::stol(value)));
            return Status::Ok();
    }
    return Status::Ok();
}

Status insertRow(host::Database& db, const host::RecordLayout& layout, const Columns& base,
                 const Columns& overrides) {
    host::Record record(layout);
    for (const auto& [c, v] : base) KOLVA_RETURN_IF_ERROR(setColumn(record, c, v));
    // Applied second so that an override replaces the base value of the same column; a failure in
    // either pass returns before the insert.
    for (const auto& [c, v] : overrides) KOLVA_RETURN_IF_ERROR(setColumn(record, c, v));
    return db.insert(record);
}

Status insertMasterData(host::Database& db) {
    KOLVA_RETURN_IF_ERROR(insertRow(db, host::kEmp,
                                    {{"EMPLEADO", "E1"},
                                     {"APELLIDOS", "PEREZ"},
                                     {"NOMBRES", "ANA"},
                                     {"TIPO_NOM", "Q"},
                                     {"CLASE_NOM", "01"}}));
    KOLVA_RETURN_IF_ERROR(insertRow(db, host::kTnm, {{"TIPO_NOM", "Q"}, {"DIAS", "15"}}));
    KOLVA_RETURN_IF_ERROR(insertRow(db, host::kCmp, {{"CLASE_PRE", "SIN"}}));
    KOLVA_RETURN_IF_ERROR(insertRow(db, host::kCmp, {{"CLASE_PRE", "INT"}, {"CPTINTERES", "I01"}}));
    KOLVA_RETURN_IF_ERROR(insertRow(db, host::kCmp, {{"CLASE_PRE", "SEG"}, {"CPTSEGURO", "S01"}}));
    return insertRow(db, host::kCmp,
                     {{"CLASE_PRE", "ALL"}, {"CPTINTERES", "I01"}, {"CPTSEGURO", "S01"}});
}

const Columns& defaultLoan() {
    static const Columns loan = {
        {"EMPLEADO", "E1"},
        {"N_PRESTAMO", "P1"},
        {"DESCRIPCION", "Prestamo"},
        {"CLASE_PRE", "SIN"},
        {"F_INICIO", "2023-01-15"},
        {"VALOR", "1000000"},
        {"VLRSALDO", "1000000"},
        {"VLRABONADO", "0"},
        {"AMORTIZACION", "15"},
        {"MODALIDAD", "V"},
        {"I", "0"},
        {"DIASINTERES", "15"},
        {"CUOTA", "250000"},
        {"FACTOR", "0"},
        {"TIPOANO", "C"},
        {"FORMAPAGO", "Q"},
    };
    return loan;
}

namespace {
std::string iso(const QliRow& r) {
    const host::DayNumber d = r.day();
    return d == 0 ? std::string("-") : host::isoFromDay(d);
}
}  // namespace

std::string render(const Qli& qli) {
    std::string out;
    qli.forEach([&](const QliRow& r) {
        // EXPECT does not stop the loop, so a bad row is reported with its key and the rendered
        // text is still complete for the comparison.
        EXPECT_EQ(r.v_m.units(), 0) << r.fecha;
        EXPECT_EQ(r.v_kc, 0) << r.fecha;
        out += fmt::format("{} k={} i={} s={} saldo={}", iso(r), r.v_k.units(), r.v_i.units(),
                           r.v_s.units(), r.saldo);
        if (!r.val_por.empty()) out += " " + r.val_por;
        if (!r.pagado.empty()) out += " " + r.pagado;
        if (!r.concepto.empty()) out += " " + r.concepto;
        out += "\n";
    });
    return out;
}

std::string renderDates(const Qli& qli) {
    std::string out;
    qli.forEach([&](const QliRow& r) {
        const host::CivilDate d = host::civilFromDay(r.day());
        if (!out.empty()) out += ' ';
        out += fmt::format("{:02}.{:02}.{}", d.day, d.month, d.year);
    });
    return out;
}

void ScheduleTest::SetUp() {
    EngineTest::SetUp();
    // A skip in the base SetUp returns only from that function; without this check the lines below
    // would run for a skipped test.
    if (IsSkipped()) return;
    recorder_ = std::make_unique<RecordingDatabase>(db());
    host_.db = recorder_.get();
    KOLVA_ASSERT_OK(insertMasterData(db()));
}

Status ScheduleTest::insertLoan(const Columns& overrides) {
    return insertRow(db(), host::kMsp, defaultLoan(), overrides);
}

Status ScheduleTest::insertLedger(const Columns& movement) {
    return insertRow(db(), host::kLib, {{"EMPLEADO", "E1"}, {"N_PRESTAMO", "P1"}}, movement);
}

Status ScheduleTest::loadMasterRecords() {
    // Each later read takes its key from a record read before it: loan P1 gives class SIN and
    // employee E1, and E1 gives payroll type Q. Clearing each buffer first keeps values of an
    // earlier build out of the key.
    host_.msp.clear();
    KOLVA_RETURN_IF_ERROR(host_.msp.setText(host::msp::EMPLEADO, "E1"));
    KOLVA_RETURN_IF_ERROR(host_.msp.setText(host::msp::N_PRESTAMO, "P1"));
    KOLVA_RETURN_IF_ERROR(host_.db->read(host_.msp));
    host_.cmp.clear();
    host_.cmp.assignText(host::cmp::CLASE_PRE, host_.msp.text(host::msp::CLASE_PRE));
    KOLVA_RETURN_IF_ERROR(host_.db->read(host_.cmp));
    host_.emp.clear();
    host_.emp.assignText(host::emp::EMPLEADO, host_.msp.text(host::msp::EMPLEADO));
    KOLVA_RETURN_IF_ERROR(host_.db->read(host_.emp));
    host_.tnm.clear();
    host_.tnm.assignText(host::tnm::TIPO_NOM, host_.emp.text(host::emp::TIPO_NOM));
    return host_.db->read(host_.tnm);
}

Status ScheduleTest::build(const ProjectionOptions& options) {
    KOLVA_RETURN_IF_ERROR(loadMasterRecords());
    // Replaced on every build so that rows of an earlier one do not mix in; events_ and recorder_
    // are not reset here and go on accumulating.
    state_ = ScheduleState{};
    return projectInstallments(state_, host_, events_, options);
}

}  // namespace kolva::schedule::testing
