// The statement report's layout as data: the page, the page header and footer, the detail bands
// and every control with its number, what it shows, its picture, position, alignment, offset and
// font. The page engine, the font step and the tests all read this one table.
//
// Measures are thousandths of an inch (mils). Bands of the page are placed from the paper's
// top-left corner; a control from its band's top-left corner. kFromContent marks a width or height
// the layout does not give: the engine takes it from the picture or the text in the control's font.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "report/page.h"
#include "report/picture.h"

namespace kolva::report {

inline constexpr int kFromContent = -1;

enum class ControlKind : unsigned char {
    kText,       // a fixed text
    kVariable,   // a variable shown through a picture
    kPageCount,  // the number of the page being printed, through a pattern picture
    kLine,       // a horizontal rule
};

struct ControlDef {
    int number;             // 0 for the unnumbered texts
    std::string_view name;  // "?GLO:EMPRESA"; empty for the unnumbered texts
    ControlKind kind;
    std::string_view shows;   // variable name (kVariable) or the text itself (kText)
    PictureLiteral picture;   // empty for texts and the line; checked when the program is built
    int x, y, width, height;  // width/height may be kFromContent
    Align align = Align::kLeft;
    int offset = 0;        // right alignment: the text ends this far inside the right edge
    bool ownFont = false;  // the control names its own font (see LayoutDef::ownFont)
};

enum class BandKind : unsigned char { kHeader, kDetail, kFooter };

struct BandDef {
    int number;  // detail bands: -1, 14, 46, 57; the header and footer have none (0)
    std::string_view name;
    BandKind kind;
    int x, y, width, height;  // detail bands: only the height; they flow in the page body
    std::span<const ControlDef> controls;
    bool ownFont = false;
};

struct Rect {
    int x, y, width, height;
};

struct LayoutDef {
    int paperWidth, paperHeight;  // portrait
    int paperCode;                // Windows paper code of a user-defined size
    Rect body;
    const BandDef* header;
    const BandDef* footer;
    std::span<const BandDef> details;
    FontSpec reportFont;
    FontSpec ownFont;   // the font that the title and the first detail band name for themselves
    int highestNumber;  // the font step addresses 1..highestNumber
};

// The statement report (the module's resource holds exactly this).
const LayoutDef& statementLayout();

// A detail band by number; nullptr when the layout has none.
const BandDef* findBand(const LayoutDef& layout, int number);

// The layout as a report opened with a setup sees it: the page (turned or not) and every
// control's font after the font step.
struct ResolvedLayout {
    const LayoutDef* def = nullptr;
    int paperWidth = 0, paperHeight = 0;
    bool landscape = false;
    Rect body{};
    int footerY = 0;
    std::optional<FontSpec> replacement;

    // The font a control of `band` prints with.
    const FontSpec& fontOf(const BandDef& band, const ControlDef& control) const;
};

ResolvedLayout resolveLayout(const LayoutDef& def, const std::optional<FontSpec>& replacement,
                             bool landscape);

}  // namespace kolva::report
