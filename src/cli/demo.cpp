/*
 * Fills an empty database with a small made-up company so that the loan commands have data to work
 * on. Control enters at addDemoCompany, which checks that MSP holds no loans, opens a transaction
 * and hands over to addAll. That function walks literal tables of text and passes each row to
 * insertRow, which converts the text by the column types of the record layout and inserts one
 * record; addPeriods generates the payroll calendar through the same path. The first error travels
 * back up through the returned Status and makes addDemoCompany roll back, so the company is added
 * whole or not at all. The tables refer to one another by plain codes, so a code changed in one
 * table must be changed in the others.
 */
#include "cli/demo.h"

#include <charconv>
#include <initializer_list>
#include <string>
#include <utility>

#include "host/date.h"
#include "host/layouts.h"
#include "host/record.h"

namespace kolva::cli {

namespace {

using host::Field;
using host::FieldType;
using host::Record;
using host::RecordLayout;

using Column = std::pair<std::string_view, std::string_view>;

// One row of `layout` from column texts: texts as they are, dates as ISO text, numbers in decimal.
Status insertRow(host::Database& db, const RecordLayout& layout,
                 std::initializer_list<Column> columns) {
    // Columns the caller does not name keep whatever a fresh record holds. The EDU loan class
    // relies on this: it passes no CPTSEGURO.
    Record record(layout);
    for (const auto& [name, text] : columns) {
        const Field* f = layout.find(name);
        // An unknown column name ends the load instead of being skipped, so a misspelt name in the
        // tables below shows up as an error that gives the layout's file and the name.
        if (!f)
            return Status::InvalidData(std::string(layout.file) + " has no column " +
                                       std::string(name));
        // The layout, not the caller, decides how a text is read. That lets the tables below write
        // amounts, dates and codes alike as strings.
        switch (f->type) {
            case FieldType::kText:
                KOLVA_RETURN_IF_ERROR(record.setText(*f, text));
                break;
            case FieldType::kDate: {
                const auto day = host::dayFromIso(text);
                // The table and column go into the message because the caller passes the status on
                // unchanged, and the text alone would not show which row is wrong.
                if (!day)
                    return Status::InvalidData(std::string(layout.file) + "." + std::string(name) +
                                               ": bad date " + std::string(text));
                record.setDay(*f, *day);
                break;
            }
            case FieldType::kReal: {
                // from_chars, unlike stod, reads a "." whatever the process locale.
                double v = 0;
                const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
                // Both tests are needed: "12x" parses as 12 without an error code but stops at the
                // x, while an empty text sets the error code. A real column therefore has to be
                // given "0", not "".
                if (ec != std::errc() || end != text.data() + text.size())
                    return Status::InvalidData(std::string(layout.file) + "." + std::string(name) +
                                               ": bad number " + std::string(text));
                record.setReal(*f, v);
                break;
            }
            case FieldType::kLong: {
                std::int32_t v = 0;
                std::from_chars(text.data(), text.data() + text.size(), v);
                record.setLong(*f, v);
                break;
            }
        }
    }
    // The insert comes after the loop, so a row with a column rejected above is not written even
    // in part.
    return db.insert(record);
}

// Pads to two digits, for values below 100: 3 gives "03" and 12 gives "12".
std::string two(unsigned n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// The year is written without padding, so the result has the YYYY-MM-DD form only for four-digit
// years: 2024, 2, 9 gives "2024-02-09".
std::string iso(int year, unsigned month, unsigned day) {
    return std::to_string(year) + "-" + two(month) + "-" + two(day);
}

// Payroll periods of one payroll type and class: fortnights (1st-15th, 16th-end of month) or
// whole months, for every month of the years given.
Status addPeriods(host::Database& db, std::string_view tipo, std::string_view clase,
                  bool fortnightly, int firstYear, int lastYear) {
    // Both end years are included, and a first year after the last adds nothing. The years 2022 to
    // 2027 give 6 x 12 x 2 = 144 fortnights or 72 whole months for one type and class.
    for (int y = firstYear; y <= lastYear; ++y) {
        for (unsigned m = 1; m <= 12; ++m) {
            // The last day depends on the year as well as the month: the second fortnight of
            // February ends on the 28th in 2023 and on the 29th in 2024.
            const unsigned last = static_cast<unsigned>(host::daysInMonth(y, m));
            // Column holds string views, so these texts are kept in named strings that outlive the
            // insertRow calls below. The same goes for the dates.
            const std::string ano = std::to_string(y), mes = two(m);
            if (fortnightly) {
                // April 2023 gives 2023-04-01 to 2023-04-15 as period 01 and 2023-04-16 to
                // 2023-04-30 as period 02; the two leave no gap and share no day.
                const std::string a = iso(y, m, 1), b = iso(y, m, 15), c = iso(y, m, 16),
                                  d = iso(y, m, last);
                KOLVA_RETURN_IF_ERROR(insertRow(db, host::kCpr,
                                                {{"TIPO_NOM", tipo},
                                                 {"CLASE_NOM", clase},
                                                 {"ANO", ano},
                                                 {"MES", mes},
                                                 {"PERIODO", "01"},
                                                 {"F_INICIAL", a},
                                                 {"F_FINAL", b}}));
                KOLVA_RETURN_IF_ERROR(insertRow(db, host::kCpr,
                                                {{"TIPO_NOM", tipo},
                                                 {"CLASE_NOM", clase},
                                                 {"ANO", ano},
                                                 {"MES", mes},
                                                 {"PERIODO", "02"},
                                                 {"F_INICIAL", c},
                                                 {"F_FINAL", d}}));
            } else {
                // A whole month is numbered 01, the same as a first fortnight, so the period
                // number identifies a row only together with the payroll type. The monthly
                // deductions in addAll use 01 accordingly.
                const std::string a = iso(y, m, 1), d = iso(y, m, last);
                KOLVA_RETURN_IF_ERROR(insertRow(db, host::kCpr,
                                                {{"TIPO_NOM", tipo},
                                                 {"CLASE_NOM", clase},
                                                 {"ANO", ano},
                                                 {"MES", mes},
                                                 {"PERIODO", "01"},
                                                 {"F_INICIAL", a},
                                                 {"F_FINAL", d}}));
            }
        }
    }
    return Status::Ok();
}

// Inserts the tables one after another and stops at the first failure, leaving the rows already
// inserted for the caller to undo. It must therefore run inside the transaction that
// addDemoCompany opens.
Status addAll(host::Database& db) {
    KOLVA_RETURN_IF_ERROR(insertRow(db, host::kCia, {{"NOMBRE", "Industrias Quelvoro S.A.S."}}));
    KOLVA_RETURN_IF_ERROR(insertRow(db, host::kMam, {{"DESCRIPCION", "Nomina Principal"}}));

    // Payroll types: fortnightly and monthly.
    KOLVA_RETURN_IF_ERROR(insertRow(db, host::kTnm, {{"TIPO_NOM", "Q15"}, {"DIAS", "15"}}));
    // The AMORTIZACION of each loan below equals the DIAS of its employee's payroll type: 15 under
    // Q15 and 30 under M30. Moving an employee to the other type means changing the loans too.
    KOLVA_RETURN_IF_ERROR(insertRow(db, host::kTnm, {{"TIPO_NOM", "M30"}, {"DIAS", "30"}}));

    KOLVA_RETURN_IF_ERROR(
        insertRow(db, host::kFpf, {{"FORMAPAGO", "N"}, {"DESCRIPCION", "Descuento por nomina"}}));
    // Loan E-23-003 is the one that uses "C"; the other loans use "N".
    KOLVA_RETURN_IF_ERROR(
        insertRow(db, host::kFpf, {{"FORMAPAGO", "C"}, {"DESCRIPCION", "Pago en caja"}}));

    // Loan classes: with interest and insurance, with interest only, with neither, and housing
    // with life and property insurance.
    KOLVA_RETURN_IF_ERROR(insertRow(db, host::kCmp,
                                    {{"CLASE_PRE", "LIB"},
                                     {"DESCRIPCION", "Libre inversion"},
                                     {"CPTINTERES", "INT"},
                                     {"CPTSEGURO", "SEG"}}));
    // No insurance concept is named here, and the EDU loan below has a FACTOR of 0 to agree with
    // it.
    KOLVA_RETURN_IF_ERROR(
        insertRow(db, host::kCmp,
                  {{"CLASE_PRE", "EDU"}, {"DESCRIPCION", "Educacion"}, {"CPTINTERES", "INT"}}));
    KOLVA_RETURN_IF_ERROR(
        insertRow(db, host::kCmp, {{"CLASE_PRE", "CAL"}, {"DESCRIPCION", "Calamidad domestica"}}));
    KOLVA_RETURN_IF_ERROR(insertRow(db, host::kCmp,
                                    {{"CLASE_PRE", "VIV"},
                                     {"DESCRIPCION", "Vivienda"},
                                     {"CPTINTERES", "INTV"},
                                     {"CPTSEGURO", "SEGV"}}));

    // Insurance factors, per mille per 360 days.
    KOLVA_RETURN_IF_ERROR(insertRow(
        db, host::kVcpt, {{"VARIABLE", "Fct_Seg_Vida"}, {"CONCEPTO", "SEG"}, {"VALOR", "0.8"}}));
    KOLVA_RETURN_IF_ERROR(insertRow(
        db, host::kVcpt, {{"VARIABLE", "Fct_Seg_Inm"}, {"CONCEPTO", "SEG"}, {"VALOR", "0"}}));
    // CONCEPTO is what ties a factor to a loan class: it repeats the class's CPTSEGURO, SEG for
    // LIB and SEGV for VIV. Each concept has one row for either variable, and SEG sets its second
    // one to 0.
    KOLVA_RETURN_IF_ERROR(insertRow(
        db, host::kVcpt, {{"VARIABLE", "Fct_Seg_Vida"}, {"CONCEPTO", "SEGV"}, {"VALOR", "1"}}));
    KOLVA_RETURN_IF_ERROR(insertRow(
        db, host::kVcpt, {{"VARIABLE", "Fct_Seg_Inm"}, {"CONCEPTO", "SEGV"}, {"VALOR", "2"}}));

    // Payroll concepts of the ledger.
    for (const auto& [code, text] :
         {Column{"PRES", "Cuota prestamo"}, Column{"INT", "Intereses prestamo"},
          Column{"SEG", "Seguro de vida deudores"}, Column{"ABON", "Abono extraordinario"},
          Column{"CESA", "Abono con cesantias"}, Column{"PRIM", "Abono con prima de servicios"}}) {
        // The CONCEPTO of each ledger movement below is one of these codes.
        KOLVA_RETURN_IF_ERROR(
            insertRow(db, host::kCpt, {{"CONCEPTO", code}, {"DESCRIPCION", text}}));
    }

    // Employees.
    struct Emp {
        // The six employees cover the four pairs of payroll type and class, and each has at least
        // one loan. A new pair would also need its own addPeriods call below.
        std::string_view code, apellidos, nombres, tipo, clase;
    };
    for (const Emp& e : {Emp{"10203040", "GARCIA LOPEZ", "MARIA FERNANDA", "Q15", "ADM"},
                         Emp{"52345678", "RODRIGUEZ PEREZ", "JUAN CARLOS", "M30", "OPE"},
                         Emp{"79111222", "MARTINEZ GOMEZ", "LUIS ALBERTO", "Q15", "OPE"},
                         Emp{"43555666", "HERNANDEZ DIAZ", "ANA LUCIA", "M30", "ADM"},
                         Emp{"80777888", "SANCHEZ RUIZ", "PEDRO JOSE", "Q15", "ADM"},
                         Emp{"1020304050", "TORRES VARGAS", "CAROLINA", "M30", "OPE"}}) {
        KOLVA_RETURN_IF_ERROR(insertRow(db, host::kEmp,
                                        {{"EMPLEADO", e.code},
                                         {"APELLIDOS", e.apellidos},
                                         {"NOMBRES", e.nombres},
                                         {"TIPO_NOM", e.tipo},
                                         {"CLASE_NOM", e.clase}}));
    }

    // Payroll periods 2022 to 2027 of every payroll type and class in use.
    KOLVA_RETURN_IF_ERROR(addPeriods(db, "Q15", "ADM", true, 2022, 2027));
    KOLVA_RETURN_IF_ERROR(addPeriods(db, "Q15", "OPE", true, 2022, 2027));
    // The flag has to agree with the payroll type: false makes whole months for M30, true makes
    // fortnights for Q15.
    KOLVA_RETURN_IF_ERROR(addPeriods(db, "M30", "ADM", false, 2022, 2027));
    KOLVA_RETURN_IF_ERROR(addPeriods(db, "M30", "OPE", false, 2022, 2027));

    // Loans: every day-count code ("C" 360 days with month lengths, "J" 365.25 days, blank).
    struct Loan {
        // The members are filled by position and share one type, so two values swapped in a row
        // below still compile. Keep this order and the order of the rows in step.
        std::string_view emp, num, desc, fpres, fapro, clase, finicio, valor, vlrsaldo, vlrabonado,
            plazo, amort, modalidad, i, noexento, diasint, cuota, factor, tipoano, formapago;
    };
    // In the two interest-free CAL loans the figures tie up exactly: C-25-010 has 9 x 100000 =
    // 900000 and C-24-007 has 12 x 150000 = 1800000, PLAZO times CUOTA giving VALOR. VLRSALDO is
    // typed in, not worked out from the movements or deductions below, so editing those leaves the
    // balance as it is.
    const Loan loans[] = {
        {"10203040",   "L-23-001",   "Libre inversion vehiculo",
         "2023-01-20", "2023-01-27", "LIB",
         "2023-02-15", "5000000",    "3200000",
         "0",          "24",         "15",
         "A",          "18",         "1000000",
         "15",         "250000",     "1",
         "C",          "N"},
        {"10203040",   "C-25-010",   "Calamidad inundacion",
         "2025-01-30", "2025-02-03", "CAL",
         "2025-02-15", "900000",     "900000",
         "0",          "9",          "15",
         "",           "0",          "0",
         "0",          "100000",     "0",
         "C",          "N"},
        {"52345678",   "V-22-014",   "Credito de vivienda",
         "2022-05-02", "2022-05-20", "VIV",
         "2022-06-30", "60000000",   "41500000",
         "0",          "96",         "30",
         "V",          "12",         "55000000",
         "30",         "1200000",    "1.5",
         "J",          "N"},
        {"79111222",   "C-24-007",   "Calamidad domestica",
         "2024-02-26", "2024-03-01", "CAL",
         "2024-03-15", "1800000",    "1200000",
         "0",          "12",         "15",
         "",           "0",          "0",
         "0",          "150000",     "0",
         "",           "N"},
        {"43555666",   "E-23-003",   "Posgrado en finanzas",
         "2023-01-10", "2023-01-16", "EDU",
         "2023-01-30", "8000000",    "2600000",
         "0",          "24",         "30",
         "A",          "15",         "2000000",
         "30",         "400000",     "0",
         "C",          "C"},
        {"80777888",   "L-24-021",   "Libre inversion estudio",
         "2023-12-18", "2023-12-22", "LIB",
         "2024-01-15", "3500000",    "2900000",
         "0",          "24",         "15",
         "V",          "16.5",       "500000",
         "15",         "180000",     "1",
         "J",          "N"},
        {"1020304050", "V-25-002", "Mejora de vivienda", "2024-12-12", "2025-01-15", "VIV",
         "2025-01-31", "45000000", "45000000",           "0",          "60",         "30",
         "A",          "11",       "40000000",           "30",         "950000",     "1",
         "C",          "N"},
    };
    // This is where the positional members get their column names; a column added to the table
    // needs a member, a value in each row and an entry here.
    for (const Loan& l : loans) {
        KOLVA_RETURN_IF_ERROR(
            insertRow(db, host::kMsp, {{"EMPLEADO", l.emp},         {"N_PRESTAMO", l.num},
                                       {"DESCRIPCION", l.desc},     {"F_PRESTAMO", l.fpres},
                                       {"F_APROBADO", l.fapro},     {"CLASE_PRE", l.clase},
                                       {"F_INICIO", l.finicio},     {"VALOR", l.valor},
                                       {"VLRSALDO", l.vlrsaldo},    {"VLRABONADO", l.vlrabonado},
                                       {"PLAZO", l.plazo},          {"AMORTIZACION", l.amort},
                                       {"MODALIDAD", l.modalidad},  {"I", l.i},
                                       {"VLRNOEXENTO", l.noexento}, {"DIASINTERES", l.diasint},
                                       {"CUOTA", l.cuota},          {"FACTOR", l.factor},
                                       {"TIPOANO", l.tipoano},      {"FORMAPAGO", l.formapago}}));
    }

    // Ledger movements. A movement with a mark is an extra payment; a blank mark is a routine
    // movement that the statement leaves out.
    struct Mov {
        std::string_view emp, num, fecha, concepto, valor, pagado, valpor, marca, tipo, valorp;
    };
    // The rows differ on purpose in their amounts. The "P" row has VALOR 600000, VLRPAGADO 0 and
    // VALOR_P 550000, so it shows which of the three a reader took. L-23-001 also has two marked
    // movements on 2023-06-30, so loan and date together do not identify a movement.
    const Mov movements[] = {
        {"10203040", "L-23-001", "2023-03-15", "PRES", "250000", "250000", "", "", "C", "0"},
        {"10203040", "L-23-001", "2023-06-30", "CESA", "800000", "800000", "", "X", "C", "0"},
        {"10203040", "L-23-001", "2023-06-30", "INT", "12000", "12000", "", "X", "I", "0"},
        {"10203040", "L-23-001", "2023-12-20", "PRIM", "600000", "0", "P", "X", "C", "550000"},
        {"10203040", "L-23-001", "2024-01-15", "SEG", "4000", "4000", "", "X", "S", "0"},
        {"52345678", "V-22-014", "2023-02-14", "CESA", "3500000", "3500000", "", "X", "C", "0"},
        {"52345678", "V-22-014", "2024-02-14", "CESA", "3800000", "3800000", "", "X", "C", "0"},
        {"80777888", "L-24-021", "2024-06-28", "PRIM", "500000", "0", "", "X", "C", "0"},
        {"80777888", "L-24-021", "2024-12-20", "PRIM", "500000", "0", "", "X", "C", "0"},
        {"43555666", "E-23-003", "2024-02-10", "ABON", "1000000", "1000000", "", "X", "C", "0"},
    };
    for (const Mov& m : movements) {
        KOLVA_RETURN_IF_ERROR(insertRow(db, host::kLib,
                                        {{"EMPLEADO", m.emp},
                                         {"N_PRESTAMO", m.num},
                                         {"FECHA", m.fecha},
                                         {"CONCEPTO", m.concepto},
                                         {"VALOR", m.valor},
                                         {"VLRPAGADO", m.pagado},
                                         {"VAL_POR", m.valpor},
                                         {"MARCA", m.marca},
                                         {"TIPOMOV", m.tipo},
                                         {"VALOR_P", m.valorp}}));
    }

    // Deductions that payroll has already recorded, per loan and period: the gross amount, the
    // part of it that is not capital (insurance) and the interest.
    struct Ded {
        // The order here is otros, bruto, interes: the part that is not capital comes before the
        // gross amount.
        std::string_view tipo, clase, emp, num, ano, mes, periodo, otros, bruto, interes;
    };
    // In each row the gross amount less the other part equals the loan's CUOTA: 253333 - 3333 =
    // 250000 for L-23-001. Taking off the interest of 36750 as well leaves 213250 of capital. The
    // payroll type and class repeat those of the employee, and year, month and period name a row
    // that addPeriods has made.
    const Ded deductions[] = {
        {"Q15", "ADM", "10203040", "L-23-001", "2023", "03", "01", "3333", "253333", "36750"},
        {"Q15", "ADM", "10203040", "L-23-001", "2023", "03", "02", "3333", "253333", "35900"},
        {"Q15", "ADM", "10203040", "L-23-001", "2023", "04", "01", "3333", "253333", "35050"},
        {"Q15", "ADM", "10203040", "L-23-001", "2023", "04", "02", "3333", "253333", "34200"},
        {"M30", "OPE", "52345678", "V-22-014", "2022", "08", "01", "32500", "1232500", "585000"},
        {"M30", "OPE", "52345678", "V-22-014", "2022", "09", "01", "32500", "1232500", "578000"},
        {"M30", "ADM", "43555666", "E-23-003", "2023", "03", "01", "0", "400000", "95000"},
        {"Q15", "OPE", "79111222", "C-24-007", "2024", "03", "02", "0", "150000", "0"},
    };
    for (const Ded& d : deductions) {
        KOLVA_RETURN_IF_ERROR(insertRow(db, host::kPcd,
                                        {{"TIPO_NOM", d.tipo},
                                         {"CLASE_NOM", d.clase},
                                         {"EMPLEADO", d.emp},
                                         {"N_PRESTAMO", d.num},
                                         {"ANO", d.ano},
                                         {"MES", d.mes},
                                         {"PERIODO", d.periodo},
                                         {"VLROTROS", d.otros},
                                         {"VLRBRUTO", d.bruto},
                                         {"VLRINTERES", d.interes}}));
    }

    // Property values of the housing loans; the most recent positive one counts.
    struct Prop {
        // A value is tied to its loan by the loan number alone, without the employee, so the loan
        // numbers above have to differ between employees too.
        std::string_view num, valor, fecha;
    };
    // V-22-014 lists its older value first and counts 165000000. V-25-002 lists its newest first,
    // but that one is 0, so 120000000 of 2024-11-20 counts. Neither the row order nor the date
    // alone gives the right answer.
    for (const Prop& p :
         {Prop{"V-22-014", "150000000", "2022-05-10"}, Prop{"V-22-014", "165000000", "2024-03-01"},
          Prop{"V-25-002", "0", "2025-01-10"}, Prop{"V-25-002", "120000000", "2024-11-20"}}) {
        KOLVA_RETURN_IF_ERROR(insertRow(
            db, host::kDcpt, {{"CNSMSPS", p.num}, {"VALOR", p.valor}, {"FCH_TRAMITE", p.fecha}}));
    }
    return Status::Ok();
}

}  // namespace

// Expects the schema to exist already; runInit creates it just before. Only MSP is counted to
// decide whether the database is empty, so a second run after a successful one finds the seven
// demo loans and returns an error without writing.
Status addDemoCompany(host::Database& db) {
    Result<std::int64_t> loans = db.count(host::kMsp);
    if (!loans.ok()) return loans.status();
    if (loans.value() > 0) {
        return Status::InvalidData("the database already holds " + std::to_string(loans.value()) +
                                   " loans in MSP; the demo company goes only into an empty one");
    }
    // The transaction starts after the check, so the early returns above have nothing to roll
    // back.
    KOLVA_RETURN_IF_ERROR(db.begin());
    Status s = addAll(db);
    // The rollback's own status is dropped so that the caller gets the error that stopped the
    // load.
    if (!s.ok()) {
        (void)db.rollback();
        return s;
    }
    // The commit can fail as well, so its status is the result; Ok means that the whole company
    // was committed.
    return db.commit();
}

}  // namespace kolva::cli
