// A finished page as a display list: every text and line placed on the paper, in thousandths of
// an inch (mils) from the paper's top-left corner. The page engine makes it; one paint routine
// (paint.h) draws it on every device, and the metafile writer turns it into a page image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kolva::report {

struct FontSpec {
    std::string face = "Arial";
    double pointSize = 8;
    int weight = 400;  // 400 regular, 700 bold
    bool italic = false;
    bool underline = false;
    std::uint32_t color = 0;  // 0x00BBGGRR as the host stores colours
    bool autoColor = true;    // "automatic" colour: black on paper
    friend bool operator==(const FontSpec&, const FontSpec&) = default;
};

enum class Align : std::uint8_t { kLeft, kCenter, kRight };

// One text as placed: drawn with its font so that `anchorX` is its left end (kLeft), its centre
// (kCenter) or its right end (kRight), on the baseline `baselineY`. The control's box is kept for
// tests and debugging.
struct PlacedText {
    std::string text;  // UTF-8
    FontSpec font;
    int anchorX = 0;
    int baselineY = 0;
    Align align = Align::kLeft;
    int boxX = 0, boxY = 0, boxW = 0, boxH = 0;
    int control = 0;  // control number, 0 for the unnumbered texts
};

struct PlacedLine {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int widthMils = 10;
};

struct Page {
    std::vector<PlacedText> texts;
    std::vector<PlacedLine> lines;
};

// What a printed file says of itself: its title, the program that made it and when (the run's own
// clock, "YYYY-MM-DDTHH:MM:SS" local time; empty: no date is written), so that the same statement
// printed at the same moment gives the same file.
struct DocumentInfo {
    std::string title = "Impresion de Libranzas";
    std::string creator = "kolva";
    std::string created;
};

// A value whose digits do not fit the picture of the control that shows it: the page shows "#"
// characters there, as the layout says, and the host may tell the user.
struct PictureOverflow {
    std::string variable;  // "QLI:SALDO", "RPT:V_KT"
    std::string picture;   // "n-12b"
    double amount = 0;     // the value that did not fit
    friend bool operator==(const PictureOverflow&, const PictureOverflow&) = default;
};

// The printed statement: its pages in order, and for each the temporary page-image file that the
// engine wrote for it (the preview page list). The engine also writes the pages into a PDF file
// as they are finished (one copy); a report that was told nobody will look at its pages keeps
// only that file and the page images, not the display lists.
struct Document {
    int paperWidth = 8500;  // mils, as the pages lie: 11000 x 8500 when landscape is set
    int paperHeight = 11000;
    bool landscape = false;
    DocumentInfo info;
    std::vector<Page> pages;             // empty when the display lists were not kept
    std::vector<std::string> pageFiles;  // empty when no page image was made
    std::string pdfFile;  // the pages as a PDF, once finished; empty when it could not be written
    int pageCount = 0;    // pages finished, kept or not
    // Values that printed as "#" characters: the first of each variable, in the order printed.
    std::vector<PictureOverflow> overflows;
};

}  // namespace kolva::report
