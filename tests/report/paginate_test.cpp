// Pagination alone: the layout and a text measure give pages, with no font file, no temporary
// folder and no device.
#include "report/paginate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "fixture.h"

namespace kolva::report {
namespace {

// Every character 60 mils wide, digits 50; lines 120 high with the baseline at 90.
struct FixedMeasure final : TextMeasure {
    double textWidth(const FontSpec&, std::string_view text) const override {
        return 60.0 * static_cast<double>(decodeCount(text));
    }
    double digitWidth(const FontSpec&) const override { return 50; }
    double ascent(const FontSpec&) const override { return 90; }
    double lineHeight(const FontSpec&) const override { return 120; }
    static std::size_t decodeCount(std::string_view s) {
        std::size_t n = 0;
        for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        return n;
    }
};

const PlacedText* control(const Page& page, int number) {
    for (const PlacedText& t : page.texts) {
        if (t.control == number) return &t;
    }
    return nullptr;
}

const PlacedText* text(const Page& page, std::string_view s) {
    for (const PlacedText& t : page.texts) {
        if (t.text == s) return &t;
    }
    return nullptr;
}

TEST(Paginator, GivesPagesMeasuredWithTheMeasureItIsGivenAndTouchesNoFile) {
    // A temporary folder that cannot exist: pagination must not need one.
    const char* before = std::getenv("TMPDIR");
    const std::string saved = before ? before : "";
    setenv("TMPDIR", "/nonexistent/kolva", 1);

    testing_fixture::Loan loan;
    ReportVariables rpt;
    Values v;
    bindValues(v, loan.sources(), rpt, schedule::QliRow{});
    v.setNumber("QLI:FECHA", 80000);
    const FixedMeasure measure;
    Paginator pages(resolveLayout(statementLayout(), std::nullopt, false), measure);
    std::vector<Page> done;
    ASSERT_TRUE(pages.printBand(-1, v, done).ok());
    ASSERT_TRUE(pages.printBand(14, v, done).ok());
    EXPECT_TRUE(done.empty()) << "nothing is finished while the body has room";
    EXPECT_EQ(pages.bodyUsed(), 240 + 1760);
    // 8875 - 2000 leaves room for 38 lines of 177; the 39th starts page 2.
    for (int i = 0; i < 38; ++i) ASSERT_TRUE(pages.printBand(46, v, done).ok());
    EXPECT_TRUE(done.empty());
    ASSERT_TRUE(pages.printBand(46, v, done).ok());
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(pages.pageNumber(), 2);
    EXPECT_EQ(pages.bodyUsed(), 177);
    pages.finish(done);
    ASSERT_EQ(done.size(), 2u);
    pages.finish(done);
    EXPECT_EQ(done.size(), 2u) << "a finished page is not finished twice";

    // The fixed texts are as wide as the measure says: "Empleado :" (10 characters, control 11)
    // takes its width from its content and ends at its box's right edge.
    const PlacedText* empleado = control(done[0], 11);
    ASSERT_NE(empleado, nullptr);
    EXPECT_EQ(empleado->boxW, 600);
    EXPECT_EQ(empleado->baselineY, empleado->boxY + 90);
    EXPECT_EQ(empleado->boxH, 120);
    // The page number's picture is in the header of both pages, each with its own number.
    EXPECT_NE(text(done[0], "Pagina    1"), nullptr);
    EXPECT_NE(text(done[1], "Pagina    2"), nullptr);
    // A right-aligned date of a schedule line ends 60 mils inside its box, which is as wide as
    // its picture's characters in digits.
    const PlacedText* date = control(done[1], 47);
    ASSERT_NE(date, nullptr);
    EXPECT_EQ(date->align, Align::kRight);
    EXPECT_EQ(date->anchorX, date->boxX + date->boxW - 60);
    EXPECT_EQ(date->text, "09.01.2020");
    EXPECT_EQ(date->boxW, 10 * 50) << "ten characters in digits";

    if (before) {
        setenv("TMPDIR", saved.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

TEST(Paginator, RefusesAnUnknownBandOrAMissingVariableAndPlacesNothing) {
    const FixedMeasure measure;
    Paginator pages(resolveLayout(statementLayout(), std::nullopt, false), measure);
    std::vector<Page> done;
    EXPECT_EQ(pages.printBand(2, Values{}, done).message(), "the report has no detail band 2");
    EXPECT_EQ(pages.printBand(46, Values{}, done).code(), StatusCode::kInvalidData);
    EXPECT_EQ(pages.pageNumber(), 0);
    pages.finish(done);
    EXPECT_TRUE(done.empty());
}

}  // namespace
}  // namespace kolva::report
