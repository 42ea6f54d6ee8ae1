/*
 * Draws a document page through a QPainter, scaling mils to the device's resolution, and can do so
 * into a new image. paintPage draws the texts as positioned glyph runs first and the lines over
 * them, taking fonts from a per-thread cache. renderPageImage sets the image's resolution before
 * painting, because paintPage derives its scale from it.
 */
#include "report/qt/paint.h"

#include <QGlyphRun>
#include <QPen>
#include <QRawFont>
#include <cmath>
#include <map>
#include <utility>

#include "report/metrics.h"

namespace kolva::report {
namespace {

// The face at a pixel size, loaded from the same file the page engine measured (Qt font objects
// stay on the thread that made them).
const QRawFont& rawFontOf(const FaceMetrics& face, double pixelSize) {
    // The key holds the face's address, so a face must stay in place while its fonts are cached.
    // Map nodes do not move, so returned references survive later insertions.
    thread_local std::map<std::pair<const FaceMetrics*, double>, QRawFont> fonts;
    auto [it, added] = fonts.try_emplace({&face, pixelSize});
    if (added) {
        // A font that fails to load is cached too; paintPage skips its texts.
        it->second =
            QRawFont(QString::fromStdString(face.file()), pixelSize, QFont::PreferNoHinting);
    }
    return it->second;
}

}  // namespace

void paintPage(const Document& doc, std::size_t index, QPainter& painter) {
    if (index >= doc.pages.size()) return;
    const Page& page = doc.pages[index];
    QPaintDevice* device = painter.device();
    const double dpiX = device->logicalDpiX();
    const double dpiY = device->logicalDpiY();
    const double sx = dpiX / 1000.0, sy = dpiY / 1000.0;

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);

    QList<quint32> glyphs;
    QList<QPointF> positions;
    for (const PlacedText& t : page.texts) {
        const GlyphRun run = glyphRunOf(t);
        if (run.glyphs.empty()) continue;
        // A point is 1/72 inch: 12 pt at 96 dpi gives 16 pixels.
        const QRawFont& font = rawFontOf(*run.face, t.font.pointSize * dpiY / 72.0);
        if (!font.isValid()) continue;
        // Red is in the lowest byte: 0x0000FF is pure red, 0xFF0000 pure blue.
        const std::uint32_t c = t.font.autoColor ? 0u : t.font.color;
        painter.setPen(QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                              static_cast<int>((c >> 16) & 0xFF)));
        glyphs.resize(static_cast<qsizetype>(run.glyphs.size()));
        positions.resize(static_cast<qsizetype>(run.glyphs.size()));
        for (std::size_t i = 0; i < run.glyphs.size(); ++i) {
            glyphs[static_cast<qsizetype>(i)] = run.glyphs[i];
            // Positions are absolute on the page, which is why the run is drawn at (0, 0).
            positions[static_cast<qsizetype>(i)] = QPointF(run.x[i] * sx, t.baselineY * sy);
        }
        QGlyphRun glyphRun;
        glyphRun.setRawFont(font);
        glyphRun.setGlyphIndexes(glyphs);
        glyphRun.setPositions(positions);
        glyphRun.setUnderline(t.font.underline);
        painter.drawGlyphRun(QPointF(0, 0), glyphRun);
    }
    for (const PlacedLine& l : page.lines) {
        QPen pen(Qt::black);
        pen.setWidthF(l.widthMils * sy);
        // A flat cap ends the line exactly at its end points.
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        painter.drawLine(QPointF(l.x1 * sx, l.y1 * sy), QPointF(l.x2 * sx, l.y2 * sy));
    }
    painter.restore();
}

QImage renderPageImage(const Document& doc, std::size_t index, double dpi) {
    // 8500 x 11000 mils at 100 dpi gives 850 x 1100 pixels.
    const int w = static_cast<int>(std::lround(doc.paperWidth * dpi / 1000.0));
    const int h = static_cast<int>(std::lround(doc.paperHeight * dpi / 1000.0));
    QImage image(w, h, QImage::Format_RGB32);
    // An inch is 0.0254 m, so 96 dpi becomes 3780 dots per metre.
    const int dpm = static_cast<int>(std::lround(dpi / 0.0254));
    image.setDotsPerMeterX(dpm);
    image.setDotsPerMeterY(dpm);
    image.fill(Qt::white);
    QPainter painter(&image);
    paintPage(doc, index, painter);
    // The painter must let go of the image before it is returned.
    painter.end();
    return image;
}

}  // namespace kolva::report
