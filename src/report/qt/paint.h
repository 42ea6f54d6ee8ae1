// The one paint routine: draws a page of a Document on any Qt paint device (PDF writer, printer,
// image, preview widget). Coordinates are converted from mils to device units with the device's
// own resolution; texts are drawn as the glyph runs the page engine measured (metrics.h), from
// the same font files.
#pragma once

#include <QImage>
#include <QPainter>

#include "report/page.h"

namespace kolva::report {

// Paints page `index` of `doc` with `painter`, whose device is set up for the paper (origin at the
// paper's top-left corner, full-page mode).
void paintPage(const Document& doc, std::size_t index, QPainter& painter);

// Renders page `index` to an image at `dpi` dots per inch, white background (previews, tests).
QImage renderPageImage(const Document& doc, std::size_t index, double dpi);

}  // namespace kolva::report
