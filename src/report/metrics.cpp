#include "report/metrics.h"

#include <QFontMetricsF>
#include <QString>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <tuple>

namespace kolva::report {
namespace {

constexpr double kMeasureDpi = 7200;

using FontKey = std::tuple<std::string, double, int, bool, bool>;

FontKey keyOf(const FontSpec& f) { return {f.face, f.pointSize, f.weight, f.italic, f.underline}; }

struct Measured {
    QFont font;
    QFontMetricsF metrics;
    double digit;
    double ascent;
    double height;
};

// Metrics objects are costly to build and a report uses two or three fonts: keep one per font.
// Each thread has its own, as Qt font objects are not to be shared across threads.
const Measured& measured(const FontSpec& f) {
    thread_local std::map<FontKey, std::unique_ptr<Measured>> cache;
    auto& slot = cache[keyOf(f)];
    if (!slot) {
        QFont q = qfontFor(f, kMeasureDpi);
        QFontMetricsF m(q);
        const double toMils = 1000.0 / kMeasureDpi;
        slot = std::make_unique<Measured>(Measured{q, m, m.horizontalAdvance(QChar('0')) * toMils,
                                                   m.ascent() * toMils,
                                                   (m.ascent() + m.descent()) * toMils});
    }
    return *slot;
}

}  // namespace

QFont qfontFor(const FontSpec& f, double dpi) {
    QFont q(QString::fromStdString(f.face));
    q.setPixelSize(std::max(1, static_cast<int>(std::lround(f.pointSize * dpi / 72.0))));
    q.setWeight(static_cast<QFont::Weight>(std::clamp(f.weight, 1, 1000)));
    q.setItalic(f.italic);
    q.setUnderline(f.underline);
    q.setKerning(false);  // widths add up glyph by glyph, as in the page images
    return q;
}

double textWidthMils(const FontSpec& f, std::string_view text) {
    const Measured& m = measured(f);
    return m.metrics.horizontalAdvance(
               QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))) *
           1000.0 / kMeasureDpi;
}

double digitWidthMils(const FontSpec& f) { return measured(f).digit; }

double ascentMils(const FontSpec& f) { return measured(f).ascent; }

double lineHeightMils(const FontSpec& f) { return measured(f).height; }

}  // namespace kolva::report
