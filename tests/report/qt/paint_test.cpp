// The pages painted with QPainter: the same display lists as the PDF, at any resolution.
#include "report/qt/paint.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "../fixture.h"
#include "report/report.h"

namespace kolva::report {
namespace {

// A fixture statement of `rows` installments and one ledger line.
struct Statement {
    testing_fixture::Loan loan;
    Report report;
    explicit Statement(int rows) {
        loan.addInstallments(rows);
        loan.add({80010, 0, 0, 0, 0, "0101"});
        ReportVariables rpt;
        std::int32_t idx = 0;
        EXPECT_TRUE(report.open().ok());
        EXPECT_TRUE(
            printStatement(report, loan.sources(), loan.qli, rpt, idx, loan.lookup(), {}).ok());
        EXPECT_TRUE(report.finish().ok());
    }
    const Document& doc() const { return report.document(); }
};

TEST(Image, RendersAPageAtTheRequestedResolution) {
    Statement st(3);
    const QImage img = renderPageImage(st.doc(), 0, 100);
    EXPECT_EQ(img.width(), 850);
    EXPECT_EQ(img.height(), 1100);
    // Ink where the rule is (after the opening line and 4 rows: y 1604 + 240 + 1760 + 5 x 177 +
    // 83 mils, x 1187 to 6104), none in the margins.
    auto dark = [&](int x, int y) { return qGray(img.pixel(x, y)) < 128; };
    const int ruleY = (1604 + 240 + 1760 + 5 * 177 + 83) / 10;
    int ink = 0;
    for (int x = 120; x < 610; ++x) ink += dark(x, ruleY) ? 1 : 0;
    EXPECT_NEAR(ink, 492, 3) << "the rule is 4917 mils long";
    int margin = 0;
    for (int y = 0; y < 1100; ++y) margin += dark(10, y) ? 1 : 0;
    EXPECT_EQ(margin, 0);
    EXPECT_TRUE(renderPageImage(st.doc(), 5, 100).isNull() ||
                renderPageImage(st.doc(), 5, 100).pixel(400, 500) == qRgb(255, 255, 255))
        << "a page that does not exist paints nothing";
}

// Right-aligned numbers end at their anchor in the picture as in the PDF: the glyphs stand at the
// positions the page engine measured, whatever the resolution.
TEST(Image, RightAlignedTextEndsAtItsAnchorAtAnyResolution) {
    Statement st(3);
    const Page& page = st.doc().pages.at(0);
    // The right-aligned text with nothing else on its line within a quarter inch to its right.
    const PlacedText* number = nullptr;
    for (const PlacedText& t : page.texts) {
        if (t.align != Align::kRight || t.text.size() < 5) continue;
        bool alone = true;
        for (const PlacedText& o : page.texts) {
            alone = alone && (&o == &t || std::abs(o.baselineY - t.baselineY) > 150 ||
                              o.boxX + o.boxW < t.anchorX || o.boxX > t.anchorX + 250);
        }
        if (alone) number = &t;
    }
    ASSERT_NE(number, nullptr);
    for (double dpi : {96.0, 300.0}) {
        const QImage img = renderPageImage(st.doc(), 0, dpi);
        const int y0 = static_cast<int>((number->baselineY - 90) * dpi / 1000.0);
        const int y1 = static_cast<int>((number->baselineY + 5) * dpi / 1000.0);
        int rightmost = -1;
        for (int y = y0; y <= y1; ++y) {
            for (int x = 0; x < img.width(); ++x) {
                if (qGray(img.pixel(x, y)) < 160 && x > rightmost &&
                    x < (number->anchorX + 100) * dpi / 1000.0) {
                    rightmost = x;
                }
            }
        }
        // The last digit's ink ends a little inside its advance (the side bearing).
        const double endMils = (rightmost + 1) * 1000.0 / dpi;
        EXPECT_NEAR(endMils, number->anchorX - 5, 12) << dpi << " dpi";
    }
}

}  // namespace
}  // namespace kolva::report

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
