// Pagination: the layout's bands placed on pages, measured with a text measure, and nothing else
// (no file, no font server of its own, no device). The report (report.h) hands the pages it
// returns to the output sinks: page images, the PDF, the painters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/status.h"
#include "report/layout.h"
#include "report/page.h"
#include "report/picture.h"
#include "report/values.h"

namespace kolva::report {

// How wide and high texts are, in mils. fontFileMeasure() (metrics.h) reads the font files.
class TextMeasure {
  public:
    virtual ~TextMeasure() = default;
    virtual double textWidth(const FontSpec& font, std::string_view text) const = 0;
    virtual double digitWidth(const FontSpec& font) const = 0;  // the advance of "0"
    virtual double ascent(const FontSpec& font) const = 0;      // top of the line to the baseline
    virtual double lineHeight(const FontSpec& font) const = 0;  // ascent plus descent
};

class Paginator {
  public:
    // `layout` is kept by value; `measure` must outlive the paginator.
    Paginator(const ResolvedLayout& layout, const TextMeasure& measure);

    // Places detail band `number` (-1, 14, 46 or 57) at the current position of the page body,
    // its controls showing `values` as they stand now. A band that does not fit in the rest of
    // the body first finishes the page (footer), appended to `finished`, and starts the next one
    // (header with the page number one higher, showing `values`). The first band starts page 1.
    // A band is never split. InvalidData for an unknown band or a variable of the band (or of the
    // page header) that `values` lacks: nothing is placed then.
    Status printBand(int number, const Values& values, std::vector<Page>& finished);

    // Finishes the page being printed, if any, appending it to `finished`.
    void finish(std::vector<Page>& finished);

    // The number values printed so far that did not fit their control's picture (shown as "#"
    // characters): the first of each variable, in the order printed.
    const std::vector<PictureOverflow>& overflows() const { return overflows_; }

    int pageNumber() const { return pageNumber_; }  // 0 before the first band
    int bodyUsed() const { return bodyUsed_; }      // mils of the body taken on this page
    const ResolvedLayout& layout() const { return layout_; }

  private:
    // A control as this paginator places it: its picture parsed and the measures of its font
    // taken once, the first time a band is printed, so that placing a band looks nothing up.
    struct ControlPlan {
        const ControlDef* def = nullptr;
        FontSpec font;
        Picture picture;
        bool hasPicture = false;
        bool fixedWidth = false;     // numbers, dates, times: as wide as their characters
        int pictureWidth = 0;        // mils, fixedWidth only
        int boxHeight = 0;           // the control's height, or its font's line
        int ascent = 0;              // top of the box to the baseline
        std::size_t valueIndex = 0;  // kVariable: its place in the band's looked-up values
    };
    struct BandPlan {
        const BandDef* band = nullptr;
        std::vector<ControlPlan> controls;
        std::size_t variables = 0;  // controls that show a variable
    };

    void plan();
    BandPlan planOf(const BandDef& band) const;
    // The values of the plan's variables, in order, into `out`; the names that `values` lacks
    // are appended to `missing` as "?CONTROL (VARIABLE)".
    static void lookUp(const BandPlan& plan, const Values& values, std::vector<const Value*>& out,
                       std::string& missing);
    void place(const BandPlan& plan, int bx, int by, const std::vector<const Value*>& values);
    void startPage();
    void finishPage(std::vector<Page>& finished);
    void noteOverflow(const ControlDef& c, double amount);

    ResolvedLayout layout_;
    const TextMeasure* measure_;
    bool planned_ = false;
    BandPlan header_, footer_;
    std::vector<BandPlan> details_;  // as layout_.def->details
    // The values the band being printed and the page header show, for this call of printBand.
    std::vector<const Value*> bandValues_, headerValues_;
    Page current_;
    std::vector<PictureOverflow> overflows_;
    bool pageOpen_ = false;
    int pageNumber_ = 0;
    int bodyUsed_ = 0;
};

}  // namespace kolva::report
