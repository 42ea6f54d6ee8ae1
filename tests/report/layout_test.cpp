// The layout table and the page engine: numbering, placement of the controls, pagination, the
// font step and landscape.
#include "report/layout.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>

#include "fixture.h"
#include "report/metrics.h"
#include "report/picture.h"
#include "report/report.h"

namespace kolva::report {
namespace {

namespace fs = std::filesystem;

using testing_fixture::Loan;

// Returns the first match in the order of page.texts. A control of the schedule band occurs once
// per line, so for those this is the topmost line's cell; tests that need a later row loop
// themselves. The pointer leads into the page and lives only as long as it does.
const PlacedText* findControl(const Page& page, int control) {
    for (const PlacedText& t : page.texts) {
        if (t.control == control) return &t;
    }
    return nullptr;
}

// The whole text must match, not a part of it, and the first match wins.
const PlacedText* findText(const Page& page, std::string_view text) {
    for (const PlacedText& t : page.texts) {
        if (t.text == text) return &t;
    }
    return nullptr;
}

// Left and right ends of a placed text, in mils, by the font's metrics.
double leftEnd(const PlacedText& t) {
    // The anchor means a different point for each alignment. With an anchor of 100 and a width of
    // 40, the text starts at 100 when left-aligned, at 80 when centred and at 60 when
    // right-aligned.
    const double w = textWidthMils(t.font, t.text);
    switch (t.align) {
        case Align::kLeft:
            return t.anchorX;
        case Align::kCenter:
            return t.anchorX - w / 2;
        case Align::kRight:
            return t.anchorX - w;
    }
    return 0;
}
// Built on leftEnd, so a right-aligned text ends at its anchor, up to rounding in the arithmetic.
double rightEnd(const PlacedText& t) { return leftEnd(t) + textWidthMils(t.font, t.text); }

TEST(Metrics, ArialResolvesToAMetricCompatibleFaceMeasuredAtDesignSize) {
    const FontSpec arial = statementLayout().reportFont;
    // Without fonts-liberation2, Arial falls back to a face 14 % wider and every "-" width and
    // right alignment of the layout moves.
    EXPECT_EQ(faceFor(arial).familyName(), "Liberation Sans") << faceFor(arial).file();
    // Liberation Sans: digits 1139/2048 em, "1,234,567" 9111/2048 em; 8 pt = 111.11 mils.
    const double em = 8 * 1000.0 / 72;
    // This gives about 61.8 mils a digit, the unit behind the "-" widths and the digit-aligned
    // numbers checked in the tests below.
    EXPECT_NEAR(digitWidthMils(arial), em * 1139 / 2048, 0.01);
    EXPECT_NEAR(textWidthMils(arial, "1,234,567"), em * 9111 / 2048, 0.01);
    EXPECT_NEAR(ascentMils(arial), 100.6, 0.5);
}

TEST(Layout, NumbersOneToSixtyThreeOnceEachAndThirtySevenVariables) {
    const LayoutDef& l = statementLayout();
    // A multiset keeps duplicates: a number used twice would give a count of 2, which a plain set
    // would hide.
    std::multiset<int> numbers;
    int variables = 0, unnumbered = 0;
    auto visit = [&](const BandDef& b) {
        // Bands and controls share one numbering. Band -1 is outside it and is skipped here; only
        // controls, not bands, are counted as unnumbered.
        if (b.number > 0) numbers.insert(b.number);
        for (const ControlDef& c : b.controls) {
            if (c.number > 0) {
                numbers.insert(c.number);
            } else {
                ++unnumbered;
            }
            if (c.kind == ControlKind::kVariable) ++variables;
            if (!c.picture.empty()) {
                EXPECT_TRUE(parsePicture(c.picture).ok()) << c.name << " " << c.picture.text();
            }
        }
    };
    visit(*l.header);
    visit(*l.footer);
    for (const BandDef& b : l.details) visit(b);
    // Together with the loop below this proves the numbering complete: 63 entries with each of 1
    // to 63 present once leaves no place for a gap, a repeat or a higher number.
    EXPECT_EQ(numbers.size(), 63u);
    for (int n = 1; n <= 63; ++n) EXPECT_EQ(numbers.count(n), 1u) << n;
    EXPECT_EQ(variables, 37);
    EXPECT_EQ(unnumbered, 6) << "the title and five labels of the loan block";
    EXPECT_EQ(l.highestNumber, 63);
    ASSERT_NE(findBand(l, -1), nullptr);
    EXPECT_EQ(findBand(l, -1)->height, 240);
    EXPECT_EQ(findBand(l, 14)->height, 1760);
    EXPECT_EQ(findBand(l, 46)->height, 177);
    EXPECT_EQ(findBand(l, 57)->height, 542);
    // Number 2 belongs to a control of the page header, the time, so looking it up as a detail
    // band must find nothing.
    EXPECT_EQ(findBand(l, 2), nullptr);
}

// A statement of `rows` installments printed with the printing routine.
struct Printed {
    // The report is declared after the loan and is therefore destroyed before it. Its destructor
    // also removes the page images, so a test that uses the files must keep this object alive.
    Loan loan;
    Report report;
    ReportVariables rpt;
    std::int32_t idx = 0;
    // Runs the full sequence of open, print and finish, so the pages and their images are complete
    // once the object exists. Failures are reported with EXPECT because the fatal ASSERT forms
    // return from the function and cannot be used in a constructor.
    Printed(int rows, const ReportSetup& setup = {}, const char* ledgerConcept = nullptr) {
        loan.addInstallments(rows);
        // The extra row has zero amounts and only a concept. It comes after the installments, so
        // it is the last schedule line.
        if (ledgerConcept) loan.add({80010, 0, 0, 0, 0, ledgerConcept});
        EXPECT_TRUE(report.open(setup).ok());
        EXPECT_TRUE(
            printStatement(report, loan.sources(), loan.qli, rpt, idx, loan.lookup(), {}).ok());
        EXPECT_TRUE(report.finish().ok());
    }
    // An index past the last page throws instead of reading beyond the vector.
    const Page& page(std::size_t i) const { return report.document().pages.at(i); }
};

TEST(Layout, PlacesTheHeaderAndTheLoanBlockWhereTheLayoutSays) {
    Printed p(3);
    const Page& page = p.page(0);
    // Header band at (365, 990); body at (354, 1604).
    const PlacedText* title = findText(page, "Impresion de Libranzas");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->align, Align::kCenter);
    // The centre of the control's box: 3865 / 2 is cut to 1932, so the anchor is 365 + 2094 + 1932
    // = 4391.
    EXPECT_EQ(title->anchorX, 365 + 2094 + 3865 / 2);
    EXPECT_EQ(title->boxY, 990 + 198);
    EXPECT_FALSE(title->font.autoColor) << "the title names its own black font";

    const PlacedText* pageNo = findControl(page, 4);
    ASSERT_NE(pageNo, nullptr);
    EXPECT_EQ(pageNo->text, "Pagina    1");
    EXPECT_EQ(pageNo->anchorX, 365 + 6375);
    EXPECT_EQ(findControl(page, 7)->text, "09.01.2020");
    EXPECT_EQ(findControl(page, 2)->text, "14.05.09");
    EXPECT_EQ(findControl(page, 9)->text, "SUPERVISOR");

    // Baselines sit one ascent below the control's top.
    const PlacedText* empleado = findControl(page, 11);
    ASSERT_NE(empleado, nullptr);
    EXPECT_EQ(empleado->boxY, 1604 + 10);
    EXPECT_EQ(empleado->baselineY - empleado->boxY,
              static_cast<int>(std::lround(ascentMils(empleado->font))));
    // The surnames are stored with trailing spaces; they are dropped and a single space joins the
    // two parts.
    EXPECT_EQ(findControl(page, 13)->text, "PEREZ GOMEZ ANA");

    // Band 14 follows band -1 (height 240).
    const PlacedText* valor = findControl(page, 43);
    ASSERT_NE(valor, nullptr);
    // Three installments of 50,000 capital, as addInstallments sets the loan's value.
    EXPECT_EQ(valor->text, "150,000");
    EXPECT_EQ(valor->boxX, 354 + 1500);
    // The band's top is the body's top plus the height of the band before it; the control's own
    // offset of 854 then gives 2698.
    EXPECT_EQ(valor->boxY, 1604 + 240 + 854);
    // A left-aligned number keeps the leading spaces of its picture as digit widths: its last
    // digit ends where 11 digits would.
    EXPECT_NEAR(rightEnd(*valor), 354 + 1500 + 11 * digitWidthMils(valor->font), 1.0);
}

TEST(Layout, LabelsEndBeforeTheirValuesAndColumnsStandUnderTheirHeadings) {
    // The concept row is added because the installments carry no concept, and the column of
    // control 55 needs a text to measure.
    Printed p(3, {}, "0101");
    const Page& page = p.page(0);
    const struct {
        const char* label;
        int value;
    } labels[] = {
        {"Prestamo No. :", 16},  {"Clase :", 17},          {"Descripcion :", 45},
        {"Forma de Pago :", 21}, {"Valor Prestamo :", 43}, {"Valor a Pagar :", 28},
        {"Plazo :", 15},         {"Amortizacion :", 19},   {"Vlr Excento :", 26},
        {"Fecha :", 25},         {"Aprobado :", 30},       {"Iniciacion :", 33},
        {"Empleado :", 12},
    };
    for (const auto& l : labels) {
        const PlacedText* label = nullptr;
        for (const PlacedText& t : page.texts) {
            // The header band starts at 990 and the body at 1604, so the vertical position tells
            // the two labels apart.
            if (t.text == l.label && t.boxY > 1604) label = &t;  // not the header's "Fecha :"
        }
        const PlacedText* value = findControl(page, l.value);
        ASSERT_NE(label, nullptr) << l.label;
        ASSERT_NE(value, nullptr) << l.label;
        EXPECT_EQ(label->align, Align::kRight) << l.label;
        EXPECT_LT(rightEnd(*label), leftEnd(*value)) << l.label;
        // Being left of the value is not enough: a gap of half an inch or more would mean the
        // label stands in another column.
        EXPECT_LT(leftEnd(*value) - rightEnd(*label), 500) << l.label << " is near its value";
    }

    // The first schedule line (page 1, third line: after the opening line) under the headings.
    const struct {
        const char* heading;
        int control;
    } columns[] = {{"Fecha", 47}, {"Periodo", 48}, {"Capital", 49}, {"Intereses", 50},
                   {"Cuota", 51}, {"Saldo", 52},   {"Seguro", 53},  {"Asociado", 55}};
    for (const auto& c : columns) {
        const PlacedText* heading = nullptr;
        for (const PlacedText& t : page.texts) {
            // The headings are controls 34 to 41; the range keeps an equal text elsewhere on the
            // page from being taken for one.
            if (t.text == c.heading && t.control >= 34 && t.control <= 41) heading = &t;
        }
        const PlacedText* value = nullptr;
        for (const PlacedText& t : page.texts) {
            // Blank cells are passed over because they have no width to compare. The loop does not
            // stop at a match, so the last line with text in this column is the one measured.
            if (t.control == c.control && !t.text.empty() && t.text != " ") value = &t;
        }
        ASSERT_NE(heading, nullptr) << c.heading;
        ASSERT_NE(value, nullptr) << c.heading;
        // The heading's span and the value's span overlap: one stands under the other.
        EXPECT_LT(leftEnd(*heading), rightEnd(*value)) << c.heading;
        // Two spans overlap when each starts before the other ends: 100 to 200 and 150 to 260 do,
        // since 100 < 260 and 150 < 200. Either test alone would also accept spans that lie apart.
        EXPECT_LT(leftEnd(*value), rightEnd(*heading)) << c.heading;
        EXPECT_LT(heading->baselineY, value->baselineY) << c.heading;
    }

    // The totals under their columns: right ends within a few digits of the column's.
    const struct { int total, column; } totals[] = {{60, 49}, {61, 50}, {59, 51}, {62, 53}};
    for (const auto& t : totals) {
        // Both lookups take the first match, so the total is compared with the column's cell on
        // the topmost schedule line.
        const PlacedText* total = findControl(page, t.total);
        const PlacedText* column = findControl(page, t.column);
        ASSERT_NE(total, nullptr) << t.total;
        ASSERT_NE(column, nullptr) << t.column;
        // The tolerance is two digit widths, about 124 mils when a digit takes 61.8.
        EXPECT_NEAR(rightEnd(*total), rightEnd(*column), 2 * digitWidthMils(total->font))
            << t.total;
        EXPECT_GT(total->baselineY, column->baselineY);
    }
    // The rule spans the amount columns above the totals.
    ASSERT_EQ(page.lines.size(), 1u);
    // The rule's ends are measured from the body's left edge at 354, so it runs from 1187 to 6104.
    EXPECT_EQ(page.lines[0].x1, 354 + 833);
    EXPECT_EQ(page.lines[0].x2, 354 + 833 + 4917);
}

TEST(Layout, LeftAlignedValuesStartAtTheirControlOrEndWhereTheirDigitsWould) {
    Printed p(3);
    const Page& page = p.page(0);
    const struct {
        int control;
        int digits;  // 0: the text starts at the control's left edge
        const char* reason;
    } cases[] = {
        {7, 0, "GLO:FECHA d6.: a date has no leading spaces to stand for digits"},
        {2, 0, "GLO:HORA t4.: nor has a time"},
        {25, 0, "MSP:F_PRESTAMO d6."},
        {30, 0, "MSP:F_APROBADO d6."},
        {33, 0, "MSP:F_INICIO d6."},
        {12, 0, "MSP:EMPLEADO s12: a text"},
        {4, 0, "the page number's pattern prints its spaces as they are"},
        {15, 5, "MSP:PLAZO n5: leading spaces stand for digits"},
        {23, 5, "MSP:I n5.2"},
        {26, 9, "RPT:VLR_EXC n9"},
        {28, 11, "RPT:VALOR n11"},
        {31, 6, "MSP:FACTOR n6.2"},
        {43, 11, "MSP:VALOR n11"},
        {48, 3, "RPT:CPERIODO n03"},
    };
    for (const auto& c : cases) {
        const PlacedText* t = findControl(page, c.control);
        ASSERT_NE(t, nullptr) << c.reason;
        if (c.digits == 0) {
            EXPECT_NEAR(leftEnd(*t), t->boxX, 0.5) << c.reason;
        } else {
            // The loan's 24 installments in an n5 picture show the rule: the two digits end five
            // digit widths from the left edge, about 309 mils at 61.8 each, as if three more
            // digits stood before them.
            EXPECT_NEAR(rightEnd(*t), t->boxX + c.digits * digitWidthMils(t->font), 1.0)
                << c.reason;
        }
    }
}

TEST(Layout, ARightAlignedControlWithOffsetEndsThatFarInsideItsBox) {
    Printed p(1);
    const PlacedText* capital = nullptr;
    for (const PlacedText& t : p.page(0).texts) {
        // The last match is kept on purpose: the opening line comes first, and only the
        // installment's line below it shows the 50,000.
        if (t.control == 49) capital = &t;
    }
    ASSERT_NE(capital, nullptr);
    EXPECT_EQ(capital->text, "50,000");
    // The width is rounded to a whole mil: twelve digits of 61.8 mils make a box of 742.
    EXPECT_EQ(capital->boxW, static_cast<int>(std::lround(12 * digitWidthMils(capital->font))))
        << "a \"-\" width of n-12b is twelve digits";
    // The offset of 60 is taken from the right edge of the box. With a box of 742 the anchor is
    // 354 + 1417 + 742 - 60 = 2453.
    EXPECT_EQ(capital->anchorX, 354 + 1417 + capital->boxW - 60);
    EXPECT_NEAR(rightEnd(*capital), capital->anchorX, 0.01);
}

TEST(Pagination, ABandThatDoesNotFitOpensANewPageWithHeaderAndNextNumber) {
    // Body 8875: bands -1 (240) and 14 (1760) leave 6875, room for 38 lines of 177; the opening
    // line and 37 rows fill page 1 and row 38 starts page 2.
    Printed p(60);
    const Document& doc = p.report.document();
    ASSERT_EQ(doc.pages.size(), 2u);
    auto linesOn = [](const Page& page) {
        int n = 0;
        // Control 48 occurs once in each schedule line, so counting it counts the lines.
        for (const PlacedText& t : page.texts) n += t.control == 48 ? 1 : 0;
        return n;
    };
    EXPECT_EQ(linesOn(doc.pages[0]), 38);
    EXPECT_EQ(findControl(doc.pages[1], 4)->text, "Pagina    2");
    EXPECT_NE(findText(doc.pages[1], "Impresion de Libranzas"), nullptr);
    const PlacedText* first = findControl(doc.pages[1], 48);
    ASSERT_NE(first, nullptr);
    // The opening line takes the first of the 38 places on page 1, which leaves rows 1 to 37
    // there.
    EXPECT_EQ(first->text, "038");
    EXPECT_EQ(first->boxY, 1604 + 21) << "at the top of the new page's body";
    // Band 57 (542) still fits under the last line of page 2: 23 lines use 4071.
    EXPECT_NE(findText(doc.pages[1], "Totales .."), nullptr);
    EXPECT_EQ(doc.pageFiles.size(), 2u);
}

TEST(Pagination, TheBandsExactlyFillingTheBodyStayOnOnePage) {
    // -1 (240) + 14 (1760) + opening line and n rows ((n + 1) x 177) + 57 (542), body 8875.
    const struct {
        int rows;
        std::size_t pages;
        const char* reason;
    } cases[] = {
        {34, 1, "8737 of 8875 used"},
        {35, 2, "8914: the totals band no longer fits and moves alone to page 2"},
        {0, 1, "an empty schedule: employee line, loan block and totals"},
    };
    for (const auto& c : cases) {
        // For 34 rows the sum is 240 + 1760 + 35 x 177 + 542 = 8737. One more row adds 177 and
        // passes 8875. With no rows the opening line is still printed, which gives 2719.
        Printed p(c.rows);
        EXPECT_EQ(p.report.document().pages.size(), c.pages) << c.reason;
        const Page& last = p.report.document().pages.back();
        // The totals must be on the last page in each case, also when they are the only band
        // there.
        EXPECT_NE(findText(last, "Totales .."), nullptr) << c.reason;
    }
}

TEST(Pagination, HeaderShowsItsVariablesAsTheyStandWhenThePageStarts) {
    Loan loan;
    Report report;
    ASSERT_TRUE(report.open().ok());
    Values v;
    ReportVariables rpt;
    bindValues(v, loan.sources(), rpt, schedule::QliRow{});
    ASSERT_TRUE(report.printBand(-1, v).ok());
    EXPECT_EQ(report.pageNumber(), 1);
    // Page 1 has its header by now, so the change may show only from page 2 on. A header filled in
    // at the end of the page, or once for the whole report, would fail one of the two checks
    // below.
    v.setText("GLO:USUARIO", "OTRO");
    // Band -1 leaves 8635 of the body, room for 48 lines of 177; the 49th opens page 2.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(report.printBand(46, v).ok());
    ASSERT_TRUE(report.finish().ok());
    const Document& doc = report.document();
    ASSERT_EQ(doc.pages.size(), 2u);
    EXPECT_EQ(findControl(doc.pages[0], 9)->text, "SUPERVISOR");
    EXPECT_EQ(findControl(doc.pages[1], 9)->text, "OTRO");
}

TEST(Report, RefusesUnknownBandsMissingVariablesAndAClosedReport) {
    Report report;
    Values v;
    // This call has to come before open(), since the closed state is what it tests.
    EXPECT_EQ(report.printBand(46, v).code(), StatusCode::kInvalidData) << "not open";
    ASSERT_TRUE(report.open().ok());
    Status s = report.printBand(99, v);
    EXPECT_EQ(s.message(), "the report has no detail band 99");
    // Band -1 exists, but nothing has been bound to v, so the error must name the variable that is
    // missing.
    s = report.printBand(-1, v);
    EXPECT_EQ(s.code(), StatusCode::kInvalidData);
    EXPECT_NE(s.message().find("?MSP:EMPLEADO (MSP:EMPLEADO)"), std::string::npos) << s.message();
    // A band that fails must not start a page either: the pages stay empty and the page number
    // stays 0.
    EXPECT_TRUE(report.document().pages.empty()) << "nothing printed on error";
    EXPECT_EQ(report.pageNumber(), 0);
}

TEST(Report, WritesOnePageImagePerPageAndReleaseRemovesThem) {
    std::vector<std::string> files;
    {
        Printed p(60);
        // The names are copied because release() empties the report's own list, and they are
        // needed afterwards to look for the files.
        files = p.report.document().pageFiles;
        ASSERT_EQ(files.size(), 2u);
        for (const std::string& f : files) {
            EXPECT_TRUE(std::filesystem::exists(f)) << f;
            // The size check catches a file that was created but holds no drawing.
            EXPECT_GT(std::filesystem::file_size(f), 1000u) << f;
        }
        p.report.release();
        EXPECT_TRUE(p.report.document().pageFiles.empty());
    }
    for (const std::string& f : files) EXPECT_FALSE(std::filesystem::exists(f)) << f;
    {
        Printed p(2);
        files = p.report.document().pageFiles;
    }  // the destructor releases too
    // Here release() was not called, so the removal has to come from the end of the report's life.
    for (const std::string& f : files) EXPECT_FALSE(std::filesystem::exists(f)) << f;
}

TEST(Report, APageImageThatCannotBeWrittenIsAnErrorAndThePageIsKept) {
    Loan loan;
    Report report;
    ASSERT_TRUE(report.open().ok());
    Values v;
    ReportVariables rpt;
    bindValues(v, loan.sources(), rpt, schedule::QliRow{});
    while (report.pageNumber() < 2) ASSERT_TRUE(report.printBand(46, v).ok());
    // A page's image is written when the next page starts. Page 1 is therefore on disk, while page
    // 2 is open and waits for finish().
    ASSERT_EQ(report.document().pageFiles.size(), 1u);
    // The directory of the page images disappears under the report.
    const fs::path dir = fs::path(report.document().pageFiles[0]).parent_path();
    // Removing the directory now makes the write of page 2 fail without touching what was already
    // done for page 1.
    fs::remove_all(dir);
    Status s = report.finish();
    EXPECT_EQ(s.code(), StatusCode::kIoError);
    EXPECT_NE(s.message().find("page-0002.wmf"), std::string::npos) << s.message();
    EXPECT_EQ(report.document().pages.size(), 2u) << "the page itself is not lost";
    EXPECT_EQ(report.document().pageFiles.size(), 1u) << "only written files are listed";
}

TEST(Report, AProcessThatExitsWithAnOpenReportLeavesNoPageImages) {
    // The child prints a page, then ends through exit() without destroying its report. Qt runs
    // threads of its own: the child is a fresh run of this program, not a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reads the marker's name from the environment it inherits.
    if (std::getenv("KOLVA_TEST_EXIT_MARKER") == nullptr) {
        // The name contains the process id, which differs in the child. Only the first process
        // makes the name up; the child finds the variable set and uses the same file.
        const fs::path m = fs::temp_directory_path() / ("kolva-exit-" + std::to_string(getpid()));
        setenv("KOLVA_TEST_EXIT_MARKER", m.c_str(), 1);
    }
    const fs::path marker = std::getenv("KOLVA_TEST_EXIT_MARKER");
    // std::exit runs the exit handlers but destroys no heap object, so the clean-up cannot come
    // from the report's destructor. The loop runs to page 2 because only then is the image of page
    // 1 written and its name known. Codes 2 and 3 mark a failed open or print, and _Exit leaves
    // without running the handlers.
    EXPECT_EXIT(
        {
            Loan loan;
            auto* report = new Report;  // like a report on the stack of a caller of exit()
            if (!report->open().ok()) std::_Exit(2);
            Values v;
            bindValues(v, loan.sources(), ReportVariables{}, schedule::QliRow{});
            while (report->pageNumber() < 2) {
                if (!report->printBand(46, v).ok()) std::_Exit(3);
            }
            std::ofstream(marker) << report->document().pageFiles.at(0);
            std::exit(7);
        },
        testing::ExitedWithCode(7), "");
    std::ifstream in(marker);
    std::string file;
    std::getline(in, file);
    fs::remove(marker);
    // An empty name would let the checks below pass without proving anything, since no file has an
    // empty name.
    ASSERT_FALSE(file.empty());
    EXPECT_FALSE(fs::exists(file)) << file;
    // The directory made for the images has to go as well, not just the files in it.
    EXPECT_FALSE(fs::exists(fs::path(file).parent_path())) << file;
}

TEST(Report, AProcessThatExitsWithAnOpenReportLeavesNoPdfBesideItsFile) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (std::getenv("KOLVA_TEST_EXIT_FOLDER") == nullptr) {
        const fs::path d =
            fs::temp_directory_path() / ("kolva-exit-pdf-" + std::to_string(getpid()));
        // Only the first process creates the folder; the child inherits the variable and skips
        // this block.
        fs::create_directory(d);
        setenv("KOLVA_TEST_EXIT_FOLDER", d.c_str(), 1);
    }
    const fs::path folder = std::getenv("KOLVA_TEST_EXIT_FOLDER");
    // Pages and images are switched off so that the report writes its PDF while printing. If it
    // does not, the child ends with code 2, because the test would then have no half-written file
    // to look for. Reaching page 3 means that two pages are complete when the process exits.
    EXPECT_EXIT(
        {
            Loan loan;
            auto* report = new Report;  // like a report on the stack of a caller of exit()
            ReportSetup setup;
            setup.keepPages = false;
            setup.pageImages = false;
            setup.pdfFile = (folder / "s.pdf").string();
            if (!report->open(setup).ok() || !report->writesPdfInPlace()) std::_Exit(2);
            Values v;
            bindValues(v, loan.sources(), ReportVariables{}, schedule::QliRow{});
            while (report->pageNumber() < 3) {
                if (!report->printBand(46, v).ok()) std::_Exit(3);
            }
            std::exit(7);
        },
        testing::ExitedWithCode(7), "");
    std::vector<std::string> left;
    // The whole folder is listed rather than one name looked up, so a temporary file under any
    // name is found.
    for (const auto& entry : fs::directory_iterator(folder))
        left.push_back(entry.path().filename());
    // The folder is removed before the check, so a failure leaves nothing behind; the names are
    // already in the list.
    fs::remove_all(folder);
    EXPECT_EQ(left, std::vector<std::string>{}) << "neither the PDF nor its temporary";
}

TEST(FontStep, EveryNumberedControlAndBandTakesTheChosenFont) {
    FontSpec courier;
    courier.face = "Courier New";
    courier.pointSize = 9;
    courier.weight = 700;
    ReportSetup setup;
    setup.font = courier;
    Printed p(3, setup);
    const Page& page = p.page(0);
    int numbered = 0;
    for (const PlacedText& t : page.texts) {
        // Texts without a number are left out here because their font follows other rules, checked
        // after the loop.
        if (t.control >= 1) {
            EXPECT_EQ(t.font, courier) << t.control;
            ++numbered;
        }
    }
    // Guards the loop above, which would also pass on a page with no numbered texts.
    EXPECT_GT(numbered, 40);
    // Unnumbered: the title keeps the font it names; the labels of band 14 follow their band,
    // which is numbered.
    EXPECT_EQ(findText(page, "Impresion de Libranzas")->font, statementLayout().ownFont);
    EXPECT_EQ(findText(page, "Plazo :")->font, courier);
    // The widths follow the font: twelve digits of Courier for n-12b.
    const PlacedText* capital = findControl(page, 49);
    // A "-" width is measured in the font in use, so choosing another font changes the box and not
    // only the letters.
    EXPECT_EQ(capital->boxW, static_cast<int>(std::lround(12 * digitWidthMils(courier))));
}

TEST(Landscape, TurnsThePaperKeepsThePositionsAndShortensTheBody) {
    ReportSetup setup;
    setup.landscape = true;
    Printed p(60, setup);
    const Document& doc = p.report.document();
    EXPECT_TRUE(doc.landscape);
    EXPECT_EQ(doc.paperWidth, 11000);
    EXPECT_EQ(doc.paperHeight, 8500);
    // Body 8875 - 2500 = 6375: 2000 for bands -1 and 14, room for 24 lines on page 1.
    ASSERT_EQ(doc.pages.size(), 3u);
    int lines = 0;
    // After 2000 for the first two bands, 4375 is left, and 24 lines of 177 take 4248. Page 2
    // holds 36 lines, so the last of the 61 falls on page 3 with the totals.
    for (const PlacedText& t : doc.pages[0].texts) lines += t.control == 48 ? 1 : 0;
    EXPECT_EQ(lines, 24);
    // The same horizontal position as on upright paper: the wider sheet does not move or stretch
    // the layout.
    EXPECT_EQ(findControl(doc.pages[0], 4)->anchorX, 365 + 6375);
    for (const Page& page : doc.pages) {
        // The lower edge of each box must stay above the bottom 500 mils of the turned sheet,
        // headers and footers included.
        for (const PlacedText& t : page.texts) EXPECT_LT(t.boxY + t.boxH, 8500 - 500) << t.text;
    }
    // The page images lie the same way: the placeable header's box is 11000 x 8500.
    ASSERT_EQ(doc.pageFiles.size(), 3u);
    std::ifstream in(doc.pageFiles[0], std::ios::binary);
    // The bytes are unsigned so that values above 127 are not extended with a sign when they are
    // combined.
    unsigned char head[14] = {};
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(head), sizeof head));
    // The header stores 16-bit numbers with the low byte first: 11000 is F8 2A, that is 248 + 42 x
    // 256.
    EXPECT_EQ(head[10] | head[11] << 8, 11000) << "right";
    EXPECT_EQ(head[12] | head[13] << 8, 8500) << "bottom";
}

}  // namespace
}  // namespace kolva::report
