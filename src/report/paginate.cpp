#include "report/paginate.h"

#include <cmath>
#include <map>
#include <string>

#include "host/text.h"
#include "report/picture.h"

namespace kolva::report {
namespace {

int roundMils(double v) { return static_cast<int>(std::lround(v)); }

// The parsed picture of a control; the layout's pictures are fixed, so a bad one is a defect of
// the layout table that the tests catch.
const Picture& pictureOf(const ControlDef& c) {
    thread_local std::map<std::string_view, Picture> cache;
    auto it = cache.find(c.picture);
    if (it == cache.end()) {
        Result<Picture> p = parsePicture(c.picture);
        it = cache.emplace(c.picture, p.ok() ? p.value() : Picture{}).first;
    }
    return it->second;
}

// Variables that a band's controls show and `values` lacks, as "?CONTROL (VARIABLE)".
std::string missingVariables(const BandDef& band, const Values& values) {
    std::string missing;
    for (const ControlDef& c : band.controls) {
        if (c.kind == ControlKind::kVariable && values.find(c.shows) == nullptr) {
            if (!missing.empty()) missing += ", ";
            missing += std::string(c.name) + " (" + std::string(c.shows) + ")";
        }
    }
    return missing;
}

// Places the controls of `band` with its top-left corner at (bx, by).
void placeBand(const ResolvedLayout& layout, const TextMeasure& measure, const BandDef& band,
               int bx, int by, const Values& values, int pageNumber, Page& page) {
    for (const ControlDef& c : band.controls) {
        if (c.kind == ControlKind::kLine) {
            page.lines.push_back(PlacedLine{bx + c.x, by + c.y, bx + c.x + c.width, by + c.y, 10});
            continue;
        }
        const FontSpec& font = layout.fontOf(band, c);
        std::string text;
        const Picture* pic = nullptr;
        if (c.kind == ControlKind::kText) {
            text = std::string(c.shows);
        } else if (c.kind == ControlKind::kPageCount) {
            pic = &pictureOf(c);
            text = formatPattern(pageNumber, *pic);
        } else {
            pic = &pictureOf(c);
            text = formatValue(*values.find(c.shows), *pic);
        }
        const bool fixedWidthPicture =
            pic && (pic->kind == Picture::Kind::kNumeric || pic->kind == Picture::Kind::kDate ||
                    pic->kind == Picture::Kind::kTime);

        PlacedText t;
        t.font = font;
        t.control = c.number;
        t.boxX = bx + c.x;
        t.boxY = by + c.y;
        // A picture of numbers, dates or times is as wide as its characters in digits; a text as
        // the text itself.
        const double pictureWidth = fixedWidthPicture ? pic->width * measure.digitWidth(font)
                                                      : measure.textWidth(font, text);
        t.boxW = c.width == kFromContent ? roundMils(pictureWidth) : c.width;
        t.boxH = c.height == kFromContent ? roundMils(measure.lineHeight(font)) : c.height;
        t.baselineY = t.boxY + roundMils(measure.ascent(font));

        switch (c.align) {
            case Align::kLeft:
                if (pic && pic->kind == Picture::Kind::kNumeric) {
                    // Leading spaces of a number's picture text stand for digits: the last
                    // character ends where the picture's width ends. A date or a time has no
                    // leading spaces and starts at the control's edge like any text.
                    t.text = host::ltrim(text);
                    t.align = Align::kRight;
                    t.anchorX = t.boxX + roundMils(pictureWidth);
                } else {
                    t.text = text;
                    t.align = Align::kLeft;
                    t.anchorX = t.boxX;
                }
                break;
            case Align::kCenter:
                t.text = host::trim(text);
                t.align = Align::kCenter;
                t.anchorX = t.boxX + t.boxW / 2;
                break;
            case Align::kRight:
                t.text = host::trim(text);
                t.align = Align::kRight;
                t.anchorX = t.boxX + t.boxW - c.offset;
                break;
        }
        if (host::isBlank(t.text)) continue;  // blank-when-zero and empty texts draw nothing
        page.texts.push_back(std::move(t));
    }
}

}  // namespace

Paginator::Paginator(const ResolvedLayout& layout, const TextMeasure& measure)
    : layout_(layout), measure_(&measure) {}

void Paginator::startPage(const Values& values) {
    ++pageNumber_;
    current_ = Page{};
    const BandDef& header = *layout_.def->header;
    placeBand(layout_, *measure_, header, header.x, header.y, values, pageNumber_, current_);
    pageOpen_ = true;
    bodyUsed_ = 0;
}

void Paginator::finishPage(std::vector<Page>& finished) {
    const BandDef& footer = *layout_.def->footer;
    placeBand(layout_, *measure_, footer, footer.x, layout_.footerY, Values{}, pageNumber_,
              current_);
    finished.push_back(std::move(current_));
    current_ = Page{};
    pageOpen_ = false;
}

Status Paginator::printBand(int number, const Values& values, std::vector<Page>& finished) {
    const BandDef* band = findBand(*layout_.def, number);
    if (band == nullptr) {
        return Status::InvalidData("the report has no detail band " + std::to_string(number));
    }
    std::string missing = missingVariables(*band, values);
    const std::string headerMissing = missingVariables(*layout_.def->header, values);
    if (!headerMissing.empty()) missing += (missing.empty() ? "" : ", ") + headerMissing;
    if (!missing.empty()) {
        return Status::InvalidData("band " + std::to_string(number) + ": no value for " + missing);
    }

    if (!pageOpen_) startPage(values);
    // A band is never split; one taller than the whole body prints on a page of its own.
    if (bodyUsed_ > 0 && bodyUsed_ + band->height > layout_.body.height) {
        finishPage(finished);
        startPage(values);
    }
    placeBand(layout_, *measure_, *band, layout_.body.x, layout_.body.y + bodyUsed_, values,
              pageNumber_, current_);
    bodyUsed_ += band->height;
    return Status::Ok();
}

void Paginator::finish(std::vector<Page>& finished) {
    if (pageOpen_) finishPage(finished);
}

}  // namespace kolva::report
