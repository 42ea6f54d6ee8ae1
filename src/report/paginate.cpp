/*
 * Turns a sequence of detail bands and their values into pages of placed texts and lines, in mils.
 * The first printBand call that names a known band measures the controls of the whole layout into
 * band plans. Such a call then looks up the values of the band and of the page header before
 * anything is placed, opens a page if none is open, and places the band below what the body
 * already holds. A page moves to the caller's vector when the next band does not fit, and the last
 * one when finish is called.
 */
#include "report/paginate.h"

#include <cmath>
#include <string>

#include "host/text.h"
#include "report/picture.h"

namespace kolva::report {
namespace {

// Halves go away from zero: 62.5 becomes 63.
int roundMils(double v) { return static_cast<int>(std::lround(v)); }

// Keeps of `text` only `part`, a view into it.
void keepOnly(std::string& text, std::string_view part) {
    // An empty view need not point into `text`, so its address must not be used for the
    // subtraction below.
    if (part.empty()) {
        text.clear();
        return;
    }
    // The tail is cut before the head, because `start` counts from the old beginning. For "  12 "
    // with the part "12", start is 2: the first erase leaves "  12", the second "12".
    const auto start = static_cast<std::size_t>(part.data() - text.data());
    text.erase(start + part.size());
    text.erase(0, start);
}

}  // namespace

Paginator::Paginator(const ResolvedLayout& layout, const TextMeasure& measure)
    : layout_(layout), measure_(&measure) {}

Paginator::BandPlan Paginator::planOf(const BandDef& band) const {
    BandPlan plan;
    plan.band = &band;
    plan.controls.reserve(band.controls.size());
    for (const ControlDef& c : band.controls) {
        ControlPlan cp;
        cp.def = &c;
        if (c.kind == ControlKind::kLine) {
            plan.controls.push_back(std::move(cp));
            continue;
        }
        cp.font = layout_.fontOf(band, c);
        if (c.kind == ControlKind::kVariable || c.kind == ControlKind::kPageCount) {
            // The layout's pictures are checked when the program is built.
            Result<Picture> p = parsePicture(c.picture);
            cp.picture = p.ok() ? p.value() : Picture{};
            cp.hasPicture = true;
        }
        // Counts variables only, in control order, which is the order in which lookUp pushes their
        // values. If the two differed, controls would show each other's values.
        if (c.kind == ControlKind::kVariable) cp.valueIndex = plan.variables++;
        const Picture::Kind k = cp.picture.kind;
        cp.fixedWidth = cp.hasPicture && (k == Picture::Kind::kNumeric ||
                                          k == Picture::Kind::kDate || k == Picture::Kind::kTime);
        if (cp.fixedWidth) {
            // Rounded once, after multiplying: six characters of 55.6 mils give 334, where
            // rounding each first would give 336.
            cp.pictureWidth = roundMils(cp.picture.width * measure_->digitWidth(cp.font));
        }
        cp.boxHeight =
            c.height == kFromContent ? roundMils(measure_->lineHeight(cp.font)) : c.height;
        cp.ascent = roundMils(measure_->ascent(cp.font));
        plan.controls.push_back(std::move(cp));
    }
    return plan;
}

void Paginator::plan() {
    header_ = planOf(*layout_.def->header);
    footer_ = planOf(*layout_.def->footer);
    details_.clear();
    // The order must stay that of the definition, since printBand finds a band's plan by its
    // position there.
    for (const BandDef& b : layout_.def->details) details_.push_back(planOf(b));
    planned_ = true;
}

void Paginator::lookUp(const BandPlan& plan, const Values& values, std::vector<const Value*>& out,
                       std::string& missing) {
    out.clear();
    for (const ControlPlan& cp : plan.controls) {
        if (cp.def->kind != ControlKind::kVariable) continue;
        const Value* v = values.find(cp.def->shows);
        if (v == nullptr) {
            if (!missing.empty()) missing += ", ";
            missing += std::string(cp.def->name) + " (" + std::string(cp.def->shows) + ")";
        }
        // A null is pushed too, so that the values after it keep the index their controls were
        // planned with.
        out.push_back(v);
    }
}

void Paginator::noteOverflow(const ControlDef& c, double amount) {
    for (const PictureOverflow& o : overflows_) {
        if (o.variable == c.shows) return;
    }
    overflows_.push_back({std::string(c.shows), std::string(c.picture.text()), amount});
}

// Places the controls of the plan's band with its top-left corner at (bx, by).
void Paginator::place(const BandPlan& plan, int bx, int by,
                      const std::vector<const Value*>& values) {
    Page& page = current_;
    for (const ControlPlan& cp : plan.controls) {
        const ControlDef& c = *cp.def;
        if (c.kind == ControlKind::kLine) {
            // The rule is horizontal and 10 mils thick; the control's height plays no part.
            page.lines.push_back(PlacedLine{bx + c.x, by + c.y, bx + c.x + c.width, by + c.y, 10});
            continue;
        }
        PlacedText t;
        std::string& text = t.text;
        if (c.kind == ControlKind::kText) {
            text.assign(c.shows);
        } else if (c.kind == ControlKind::kPageCount) {
            text = formatPattern(pageNumber_, cp.picture);
        } else {
            const Value* v = cp.valueIndex < values.size() ? values[cp.valueIndex] : nullptr;
            if (v == nullptr) continue;  // a band printed without values (the footer)
            text = formatValue(*v, cp.picture);
            // A result of "#" characters alone counts as an overflow. The test for empty text is
            // needed because find_first_not_of returns npos for an empty string as well, which
            // would record a blank value.
            if (v->isNumber() && !text.empty() && cp.picture.kind == Picture::Kind::kNumeric &&
                text.find_first_not_of('#') == std::string::npos) {
                noteOverflow(c, v->number);
            }
        }

        t.font = cp.font;
        t.control = c.number;
        t.boxX = bx + c.x;
        t.boxY = by + c.y;
        // A picture of numbers, dates or times is as wide as its characters in digits; a text as
        // the text itself.
        const bool fromContent = c.width == kFromContent;
        // Text is measured before the trimming below, so a box sized from its content includes the
        // outer spaces. The 0 is for a control with a width of its own and no fixed-width picture,
        // where nothing reads it.
        const int pictureWidth =
            cp.fixedWidth ? cp.pictureWidth
                          : (fromContent ? roundMils(measure_->textWidth(cp.font, text)) : 0);
        t.boxW = fromContent ? pictureWidth : c.width;
        t.boxH = cp.boxHeight;
        t.baselineY = t.boxY + cp.ascent;

        switch (c.align) {
            case Align::kLeft:
                if (cp.hasPicture && cp.picture.kind == Picture::Kind::kNumeric) {
                    // Leading spaces of a number's picture text stand for digits: the last
                    // character ends where the picture's width ends. A date or a time has no
                    // leading spaces and starts at the control's edge like any text.
                    keepOnly(text, host::ltrim(text));
                    t.align = Align::kRight;
                    // The picture's width counts here, not the box's: in a box at 1000 that is 500
                    // wide, a picture of 334 mils ends its number at 1334.
                    t.anchorX = t.boxX + pictureWidth;
                } else {
                    t.align = Align::kLeft;
                    t.anchorX = t.boxX;
                }
                break;
            case Align::kCenter:
                keepOnly(text, host::trim(text));
                t.align = Align::kCenter;
                t.anchorX = t.boxX + t.boxW / 2;
                break;
            case Align::kRight:
                keepOnly(text, host::trim(text));
                t.align = Align::kRight;
                // With a box at 1000, 500 wide, an offset of 20 puts the right end at 1480.
                t.anchorX = t.boxX + t.boxW - c.offset;
                break;
        }
        if (host::isBlank(t.text)) continue;  // blank-when-zero and empty texts draw nothing
        page.texts.push_back(std::move(t));
    }
}

void Paginator::startPage() {
    // Raised before the header is placed, because a page-count control there prints this number.
    ++pageNumber_;
    current_ = Page{};
    const BandDef& header = *layout_.def->header;
    place(header_, header.x, header.y, headerValues_);
    pageOpen_ = true;
    bodyUsed_ = 0;
}

void Paginator::finishPage(std::vector<Page>& finished) {
    place(footer_, footer_.band->x, layout_.footerY, {});
    finished.push_back(std::move(current_));
    // The move leaves the page's contents unspecified, so an empty one takes its place.
    current_ = Page{};
    pageOpen_ = false;
}

Status Paginator::printBand(int number, const Values& values, std::vector<Page>& finished) {
    const BandDef* band = findBand(*layout_.def, number);
    if (band == nullptr) {
        return Status::InvalidData("the report has no detail band " + std::to_string(number));
    }
    if (!planned_) plan();
    const BandPlan& bandPlan =
        details_[static_cast<std::size_t>(band - layout_.def->details.data())];
    std::string missing;
    lookUp(bandPlan, values, bandValues_, missing);
    // The header's values are looked up even when no new page is due, so a missing one is reported
    // before the band is placed and not halfway through a page change.
    lookUp(header_, values, headerValues_, missing);
    if (!missing.empty()) {
        return Status::InvalidData("band " + std::to_string(number) + ": no value for " + missing);
    }

    if (!pageOpen_) startPage();
    // A band is never split; one taller than the whole body prints on a page of its own.
    if (bodyUsed_ > 0 && bodyUsed_ + band->height > layout_.body.height) {
        // With a body of 7000 mils and 6500 used, a band of 500 still fits exactly, while one of
        // 600 comes here. startPage sets bodyUsed_ back to 0, so the band is then placed at the
        // top of the body.
        finishPage(finished);
        startPage();
    }
    place(bandPlan, layout_.body.x, layout_.body.y + bodyUsed_, bandValues_);
    bodyUsed_ += band->height;
    return Status::Ok();
}

void Paginator::finish(std::vector<Page>& finished) {
    // Without an open page nothing is appended, so a second call adds no empty page.
    if (pageOpen_) finishPage(finished);
}

}  // namespace kolva::report
