/*
 * Draws one page of a document through a QPainter, scaling mils to the device's logical dots, and
 * can do so into a new image of a chosen resolution. The image gets its dots per metre before
 * painting starts, because the page routine takes its scale from the painter's device alone. Texts
 * are drawn first, then lines.
 */
#include "report/paint.h"

#include <QFontMetricsF>
#include <QPen>
#include <cmath>
#include <optional>

#include "report/metrics.h"

namespace kolva::report {

void paintPage(const Document& doc, std::size_t index, QPainter& painter) {
    // An index past the end draws nothing, so renderPageImage then gives a blank white page.
    if (index >= doc.pages.size()) return;
    const Page& page = doc.pages[index];
    QPaintDevice* device = painter.device();
    const double dpiX = device->logicalDpiX();
    const double dpiY = device->logicalDpiY();
    // At 96 dpi the factor is 0.096: 1000 mils become 96 dots.
    const double sx = dpiX / 1000.0, sy = dpiY / 1000.0;

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);

    const FontSpec* current = nullptr;
    QFont qfont;
    std::optional<QFontMetricsF> metrics;
    for (const PlacedText& t : page.texts) {
        if (current == nullptr || !(*current == t.font)) {
            qfont = qfontFor(t.font, dpiY);
            painter.setFont(qfont);
            metrics.emplace(qfont, device);
            // Points into the page's own texts, which do not change here, so neighbours with equal
            // fonts share one QFont and its metrics.
            current = &t.font;
        }
        // Red is the low byte: 0x000000FF gives QColor(255, 0, 0).
        const std::uint32_t c = t.font.autoColor ? 0u : t.font.color;
        painter.setPen(QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                              static_cast<int>((c >> 16) & 0xFF)));
        const QString s = QString::fromStdString(t.text);
        double x = t.anchorX * sx;
        if (t.align != Align::kLeft) {
            // Measured with the device's own metrics, so the text ends exactly at its anchor
            // whatever the device's rounding of the font size.
            const double w = metrics->horizontalAdvance(s);
            // For an anchor at 100 and a text 40 dots wide, drawing starts at 60 when
            // right-aligned and at 80 when centred.
            x -= t.align == Align::kRight ? w : w / 2;
        }
        painter.drawText(QPointF(x, t.baselineY * sy), s);
    }
    for (const PlacedLine& l : page.lines) {
        QPen pen(Qt::black);
        pen.setWidthF(l.widthMils * sy);
        // A flat cap ends the line at its end points; a square one would add half the width at
        // both ends.
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        painter.drawLine(QPointF(l.x1 * sx, l.y1 * sy), QPointF(l.x2 * sx, l.y2 * sy));
    }
    painter.restore();
}

QImage renderPageImage(const Document& doc, std::size_t index, double dpi) {
    const int w = static_cast<int>(std::lround(doc.paperWidth * dpi / 1000.0));
    const int h = static_cast<int>(std::lround(doc.paperHeight * dpi / 1000.0));
    QImage image(w, h, QImage::Format_RGB32);
    // An inch is 0.0254 m, so 96 dpi becomes 3780 dots per metre.
    const int dpm = static_cast<int>(std::lround(dpi / 0.0254));
    image.setDotsPerMeterX(dpm);
    image.setDotsPerMeterY(dpm);
    // A new QImage has uninitialised pixels.
    image.fill(Qt::white);
    QPainter painter(&image);
    paintPage(doc, index, painter);
    painter.end();
    return image;
}

}  // namespace kolva::report
