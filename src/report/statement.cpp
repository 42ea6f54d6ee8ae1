/*
 * Prints a loan statement band by band: -1, then 14, then 46 for the opening line and each
 * schedule row, then 57. The schedule is walked twice, because RPT:VALOR has to be known before
 * band 14 and is built from totals that need every row. Three things are shared along the way: the
 * caller's ReportVariables, the QLI row buffer that each get() refills, and one Values that the
 * bands read from. Sources are bound once, while the line variables are bound again before each
 * band. Amounts live as picture texts, so an overflow in a total persists and carries into
 * RPT:VALOR.
 */
#include "report/statement.h"

#include <cmath>
#include <tuple>

#include "host/layouts.h"
#include "report/picture.h"

namespace kolva::report {
namespace {

// Being consteval, this parses the picture during compilation; numericPicture must stay usable in
// constant expressions.
consteval NumericPicture numeric(std::string_view text) { return numericPicture(text); }

const NumericPicture& n9() {
    static const NumericPicture p = numeric("n9");
    return p;
}
const NumericPicture& n11() {
    static const NumericPicture p = numeric("n11");
    return p;
}
const NumericPicture& n11b() {
    static const NumericPicture p = numeric("n11b");
    return p;
}
const NumericPicture& n12b() {
    static const NumericPicture p = numeric("n12b");
    return p;
}
const NumericPicture& n13b() {
    static const NumericPicture p = numeric("n13b");
    return p;
}

// Adds whole units to a total kept as a picture text. The total's text is read back through the
// picture first; a text that has become "#" characters cannot be read and stays as it is.
void addToTotal(std::string& total, const NumericPicture& pic, std::int64_t units) {
    // A blank text has to read back as 0 here, since totals start out as spaces.
    std::optional<double> v = readBack(total, pic);
    if (!v) return;
    // Picture texts of these totals hold whole numbers far below 2^53: exact as integers.
    const std::int64_t sum = std::llround(*v) + units;
    total = formatNumber(static_cast<double>(sum), pic);
}

// A picture text that has become "#" characters: its digits did not fit.
bool overflowed(std::string_view text) {
    // An empty text does not count as overflow, and one other character is enough to rule it out:
    // "###" is true, "12#" is false.
    return !text.empty() && text.find_first_not_of('#') == std::string_view::npos;
}

void bindRecord(Values& values, std::string_view file, const host::Record& rec) {
    for (const host::Field& f : rec.layout().fields) {
        const std::string name = std::string(file) + ":" + std::string(f.name);
        switch (f.type) {
            case host::FieldType::kText:
                values.setText(name, std::string(rec.text(f)));
                break;
            case host::FieldType::kDate:
                values.setNumber(name, rec.day(f));
                break;
            case host::FieldType::kReal:
                values.setNumber(name, rec.real(f));
                break;
            case host::FieldType::kLong:
                values.setNumber(name, rec.longValue(f));
                break;
        }
    }
}

}  // namespace

ConceptLookup cptLookup(host::Database& db, host::Record& cpt) {
    return [&db, &cpt](std::string_view code) -> Result<std::optional<std::string>> {
        // Clearing first keeps fields of the previously read concept out of this lookup.
        cpt.clear();
        cpt.assignText(host::cpt::CONCEPTO, code);
        // A missing record prints an empty description, as the routine does; a read that failed
        // would print one as well, without a word, so it fails the statement instead.
        if (Status s = db.read(cpt); !s.ok()) {
            cpt.clear();
            if (s.isNotFound()) return std::optional<std::string>();
            return Status::Unavailable("the description of concept " +
                                       std::string(host::rtrim(code)) +
                                       " (CPT) could not be read: " + s.toString());
        }
        // An owned copy, because the next call clears and refills cpt.
        return std::optional<std::string>(std::string(cpt.text(host::cpt::DESCRIPCION)));
    };
}

namespace {

// What stays as it is while one statement prints: the globals and the records.
void bindSources(Values& values, const StatementSources& src) {
    values.setText("GLO:EMPRESA", src.glo.empresa);
    values.setText("GLO:USUARIO", src.glo.usuario);
    values.setNumber("GLO:FECHA", src.glo.fecha);
    values.setNumber("GLO:HORA", src.glo.hora);
    bindRecord(values, "MSP", src.msp);
    bindRecord(values, "EMP", src.emp);
    bindRecord(values, "CMP", src.cmp);
    bindRecord(values, "FPF", src.fpf);
    bindRecord(values, "MAM", src.mam);
}

// What changes from one band to the next.
void bindLine(Values& values, const ReportVariables& rpt, const schedule::QliRow& row) {
    values.setText("RPT:VLR_EXC", rpt.vlrExc);
    values.setText("RPT:VALOR", rpt.valor);
    values.setText("RPT:CUOTA", rpt.cuota);
    values.setText("RPT:VTOTAL", rpt.vtotal);
    values.setText("RPT:V_KT", rpt.vKt);
    values.setText("RPT:V_IT", rpt.vIt);
    values.setText("RPT:V_ST", rpt.vSt);
    values.setText("RPT:V_MT", rpt.vMt);
    values.setNumber("RPT:CPERIODO", rpt.cperiodo);
    values.setText("LOC:APELLNOMB", rpt.apellnomb);
    values.setText("LOC:DESCRIPCION", rpt.descripcion);

    values.setText("QLI:FECHA", row.fecha);
    values.setText("QLI:CONCEPTO", row.concepto);
    values.setNumber("QLI:V_K", row.v_k.real());
    values.setNumber("QLI:V_I", row.v_i.real());
    values.setNumber("QLI:V_S", row.v_s.real());
    values.setNumber("QLI:V_M", row.v_m.real());
    values.setNumber("QLI:SALDO", row.saldo);
    values.setText("QLI:VAL_POR", row.val_por);
    values.setText("QLI:PAGADO", row.pagado);
}

}  // namespace

// Binds everything in one call. printStatement uses the two halves separately, so a new variable
// belongs in bindSources only if it cannot change between bands.
void bindValues(Values& values, const StatementSources& src, const ReportVariables& rpt,
                const schedule::QliRow& row) {
    bindSources(values, src);
    bindLine(values, rpt, row);
}

Status printStatement(Report& report, const StatementSources& src, schedule::Qli& qli,
                      ReportVariables& rpt, std::int32_t& idxfila, const ConceptLookup& lookup,
                      const ProgressStep& progress) {
    Status first;
    Values values;
    bindSources(values, src);
    // Reads rpt and the QLI buffer at the moment of the call, so whatever a band shows must be set
    // before print(). A failure is remembered, not returned, and later bands still print.
    auto print = [&](int band) {
        bindLine(values, rpt, qli.buffer());
        Status s = report.printBand(band, values);
        if (first.ok() && !s.ok()) first = s;
    };

    rpt.vKt = formatNumber(0, n12b());
    rpt.vIt = formatNumber(0, n11b());
    rpt.vSt = formatNumber(0, n11b());
    rpt.vMt = formatNumber(0, n11b());

    // Only trailing spaces go, so a blank NOMBRES leaves the joining space at the end of the name.
    const std::string name = std::string(host::rtrim(src.emp.text(host::emp::APELLIDOS))) + " " +
                             std::string(host::rtrim(src.emp.text(host::emp::NOMBRES)));
    rpt.apellnomb = utf8Left(name, 35);
    print(-1);

    if (qli.count() > 0) {
        // The exact sums beside the picture texts: a total that no longer fits its picture is
        // told with the amount it should have shown.
        std::int64_t kt = 0, it = 0, st = 0, mt = 0, vtotal = 0;
        const std::size_t n = qli.count();
        for (idxfila = 1; static_cast<std::size_t>(idxfila) <= n; ++idxfila) {
            qli.get(static_cast<std::size_t>(idxfila));
            const schedule::QliRow& row = qli.buffer();
            // A "P" row stays out of V_KT but still counts in VTOTAL: with V_K 100 and V_I 10,
            // V_KT gains 0 and VTOTAL gains 110.
            if (row.val_por != "P") {
                addToTotal(rpt.vKt, n12b(), row.v_k.units());
                kt += row.v_k.units();
            }
            addToTotal(rpt.vIt, n11b(), row.v_i.units());
            addToTotal(rpt.vSt, n11b(), row.v_s.units());
            addToTotal(rpt.vMt, n11b(), row.v_m.units());
            addToTotal(rpt.vtotal, n13b(), row.v_k.units() + row.v_i.units());
            it += row.v_i.units();
            st += row.v_s.units();
            mt += row.v_m.units();
            vtotal += row.v_k.units() + row.v_i.units();
        }
        const std::tuple<const char*, const char*, const std::string*, std::int64_t> totals[] = {
            {"RPT:V_KT", "n12b", &rpt.vKt, kt},
            {"RPT:V_IT", "n11b", &rpt.vIt, it},
            {"RPT:V_ST", "n11b", &rpt.vSt, st},
            {"RPT:V_MT", "n11b", &rpt.vMt, mt},
            {"RPT:VTOTAL", "n13b", &rpt.vtotal, vtotal}};
        // The text decides, not the sum. A total that overflowed midway keeps its "#" characters
        // even if later negative rows bring the exact sum back within the picture.
        for (const auto& [variable, picture, text, sum] : totals) {
            if (overflowed(*text)) {
                report.noteOverflow({variable, picture, static_cast<double>(sum)});
            }
        }
    }

    // Example: VALOR 1000 and VLRNOEXENTO 1200 give -200, which "n9" cannot show, so it is noted
    // as an overflow of -200.
    const double exempt = src.msp.real(host::msp::VALOR) - src.msp.real(host::msp::VLRNOEXENTO);
    rpt.vlrExc = formatNumber(exempt, n9());
    if (overflowed(rpt.vlrExc)) report.noteOverflow({"RPT:VLR_EXC", "n9", exempt});
    {
        // Each total read back through its own picture and added exactly. A total that has
        // overflowed makes the amount unknown, and the amount shows as overflow too.
        std::int64_t sum = 0;
        bool lost = false;
        const std::pair<const std::string*, const NumericPicture*> totals[] = {
            {&rpt.vKt, &n12b()}, {&rpt.vIt, &n11b()}, {&rpt.vSt, &n11b()}, {&rpt.vMt, &n11b()}};
        // Example: totals of 1000, 50, 5 and 0 give 1055. With no rows, all four are still the
        // blank zeros set at the start and the sum is 0.
        for (const auto& [text, pic] : totals) {
            std::optional<double> v = readBack(*text, *pic);
            if (v) {
                sum += std::llround(*v);
            } else {
                lost = true;
            }
        }
        rpt.valor = lost ? std::string(11, '#') : formatNumber(static_cast<double>(sum), n11());
        // When a total was lost, that total has already been noted, and there is no known amount
        // to report for RPT:VALOR.
        if (!lost && overflowed(rpt.valor)) {
            report.noteOverflow({"RPT:VALOR", "n11", static_cast<double>(sum)});
        }
    }
    print(14);

    if (qli.count() > 0) {
        // The totals pass left the last row in the buffer; without this reset the opening line
        // would show its amounts. RPT:CPERIODO is not set here, so the line's number is 0 only if
        // rpt came in that way.
        qli.buffer() = schedule::QliRow{};
        idxfila = 0;
        qli.buffer().saldo = src.msp.real(host::msp::VALOR);
        rpt.cuota = formatNumber(0, n12b());
        print(46);

        const std::size_t n = qli.count();
        for (idxfila = 1; static_cast<std::size_t>(idxfila) <= n; ++idxfila) {
            qli.get(static_cast<std::size_t>(idxfila));
            const schedule::QliRow& row = qli.buffer();
            if (progress) progress("Generando Reporte");
            // Otherwise a row with a blank concept would print the previous row's description.
            rpt.descripcion.clear();
            if (!host::isBlank(row.concepto)) {
                Result<std::optional<std::string>> d =
                    lookup ? lookup(row.concepto) : std::optional<std::string>();
                // Unlike a band error, this ends the statement at once: the current row, band 57
                // and settle() are not reached.
                if (!d.ok()) return d.status();
                rpt.descripcion = d.value() ? std::string(utf8Left(*d.value(), 20)) : std::string();
            }
            rpt.cperiodo = idxfila;
            // Added in whole units before formatting: V_K 800 and V_I 45 give 845.
            const std::int64_t cuota = row.v_k.units() + row.v_i.units();
            rpt.cuota = formatNumber(static_cast<double>(cuota), n12b());
            if (overflowed(rpt.cuota)) {
                report.noteOverflow({"RPT:CUOTA", "n12b", static_cast<double>(cuota)});
            }
            print(46);
        }
    }

    print(57);
    // settle() runs even after a band has failed, but its own error is returned only when no
    // earlier one is held.
    if (Status s = report.settle(); first.ok() && !s.ok()) first = s;
    return first;
}

}  // namespace kolva::report
