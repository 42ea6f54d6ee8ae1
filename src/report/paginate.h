// Pagination: the layout's bands placed on pages, measured with a text measure, and nothing else
// (no file, no font server of its own, no device). The report (report.h) hands the pages it
// returns to the output sinks: page images, the PDF, the painters.
#pragma once

#include <string_view>
#include <vector>

#include "host/status.h"
#include "report/layout.h"
#include "report/page.h"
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

    int pageNumber() const { return pageNumber_; }  // 0 before the first band
    int bodyUsed() const { return bodyUsed_; }      // mils of the body taken on this page
    const ResolvedLayout& layout() const { return layout_; }

  private:
    void startPage(const Values& values);
    void finishPage(std::vector<Page>& finished);

    ResolvedLayout layout_;
    const TextMeasure* measure_;
    Page current_;
    bool pageOpen_ = false;
    int pageNumber_ = 0;
    int bodyUsed_ = 0;
};

}  // namespace kolva::report
