// Text measures in mils with the real metrics of the font that a face name resolves to
// (fontconfig: "Arial" is Liberation Sans when fonts-liberation2 is installed).
//
// Qt rounds a font's pixel size to a whole pixel at the device's resolution, which makes widths
// drift with the resolution by up to about 1 %. Measures here are taken at 7200 dots per inch,
// where every size in hundredths of a point is a whole number of pixels, so they are the design
// widths. Needs a QGuiApplication.
#pragma once

#include <QFont>
#include <string_view>

#include "report/page.h"

namespace kolva::report {

// Width of a UTF-8 text in the font.
double textWidthMils(const FontSpec& font, std::string_view text);
// Width of the digit "0" (every digit of the fonts used has the same advance).
double digitWidthMils(const FontSpec& font);
// Distance from the top of a line to the baseline.
double ascentMils(const FontSpec& font);
// Height of a line of the font (ascent plus descent).
double lineHeightMils(const FontSpec& font);

// A QFont for `font` whose pixel size is the font's size at `dpi` dots per inch.
QFont qfontFor(const FontSpec& font, double dpi);

}  // namespace kolva::report
