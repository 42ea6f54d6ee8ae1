#include "report/report.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "host/atomic_file.h"
#include "report/metrics.h"
#include "report/picture.h"
#include "report/wmf.h"

namespace kolva::report {
namespace {

int roundMils(double v) { return static_cast<int>(std::lround(v)); }

// Page-image directories of the reports that are open in this process. A program that ends
// through exit() while a report is open (the user chose to end at a stop message) never runs the
// report's destructor; the exit handler removes what is left so no page image outlives it.
std::mutex& openDirsMutex() {
    static std::mutex m;
    return m;
}
std::set<std::string>& openDirs() {
    // Never destroyed: the exit handler may run after static destructors have started.
    static auto* dirs = new std::set<std::string>;
    return *dirs;
}
void removeOpenDirs() {
    std::lock_guard<std::mutex> lock(openDirsMutex());
    std::error_code ec;
    for (const std::string& d : openDirs()) std::filesystem::remove_all(d, ec);
    openDirs().clear();
}
void registerDir(const std::string& dir) {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(removeOpenDirs); });
    std::lock_guard<std::mutex> lock(openDirsMutex());
    openDirs().insert(dir);
}
void unregisterDir(const std::string& dir) {
    std::lock_guard<std::mutex> lock(openDirsMutex());
    openDirs().erase(dir);
    host::forgetTemporary(dir);
}

std::string trimLeft(const std::string& s) {
    const std::size_t i = s.find_first_not_of(' ');
    return i == std::string::npos ? std::string() : s.substr(i);
}

std::string trim(const std::string& s) {
    std::string t = trimLeft(s);
    const std::size_t j = t.find_last_not_of(' ');
    return j == std::string::npos ? std::string() : t.substr(0, j + 1);
}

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
void placeBand(const ResolvedLayout& layout, const BandDef& band, int bx, int by,
               const Values& values, int pageNumber, Page& page) {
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
        const double pictureWidth =
            fixedWidthPicture ? pic->width * digitWidthMils(font) : textWidthMils(font, text);
        t.boxW = c.width == kFromContent ? roundMils(pictureWidth) : c.width;
        t.boxH = c.height == kFromContent ? roundMils(lineHeightMils(font)) : c.height;
        t.baselineY = t.boxY + roundMils(ascentMils(font));

        switch (c.align) {
            case Align::kLeft:
                if (pic && pic->kind == Picture::Kind::kNumeric) {
                    // Leading spaces of a number's picture text stand for digits: the last
                    // character ends where the picture's width ends. A date or a time has no
                    // leading spaces and starts at the control's edge like any text.
                    t.text = trimLeft(text);
                    t.align = Align::kRight;
                    t.anchorX = t.boxX + roundMils(pictureWidth);
                } else {
                    t.text = text;
                    t.align = Align::kLeft;
                    t.anchorX = t.boxX;
                }
                break;
            case Align::kCenter:
                t.text = trim(text);
                t.align = Align::kCenter;
                t.anchorX = t.boxX + t.boxW / 2;
                break;
            case Align::kRight:
                t.text = trim(text);
                t.align = Align::kRight;
                t.anchorX = t.boxX + t.boxW - c.offset;
                break;
        }
        if (trim(t.text).empty()) continue;  // blank-when-zero and empty texts draw nothing
        page.texts.push_back(std::move(t));
    }
}

}  // namespace

Report::Report() = default;

Report::~Report() { release(); }

Status Report::open(const ReportSetup& setup) {
    if (open_) return Status::InvalidData("report is already open");
    release();  // the pages of an earlier opening, if any
    layout_ = resolveLayout(statementLayout(), setup.font, setup.landscape);
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return Status::IoError("no temporary directory for the page images: " + ec.message());
    std::string templ = (base / "kolva-pages-XXXXXX").string();
    // Listed for removal when the program is stopped by a signal.
    if (!host::makeTemporaryDirectory(templ)) {
        return Status::IoError("cannot create a directory for the page images under " +
                               base.string());
    }
    dir_ = templ;
    registerDir(dir_);
    doc_ = Document{};
    doc_.paperWidth = layout_.paperWidth;
    doc_.paperHeight = layout_.paperHeight;
    doc_.landscape = layout_.landscape;
    pageOpen_ = false;
    pageNumber_ = 0;
    bodyUsed_ = 0;
    open_ = true;
    return Status::Ok();
}

Status Report::startPage(const Values& values) {
    ++pageNumber_;
    current_ = Page{};
    const BandDef& header = *layout_.def->header;
    placeBand(layout_, header, header.x, header.y, values, pageNumber_, current_);
    pageOpen_ = true;
    bodyUsed_ = 0;
    return Status::Ok();
}

Status Report::finishPage() {
    const BandDef& footer = *layout_.def->footer;
    placeBand(layout_, footer, footer.x, layout_.footerY, Values{}, pageNumber_, current_);
    doc_.pages.push_back(std::move(current_));
    current_ = Page{};
    pageOpen_ = false;

    char name[32];
    std::snprintf(name, sizeof name, "page-%04d.wmf", pageNumber_);
    const std::string path = (std::filesystem::path(dir_) / name).string();
    KOLVA_RETURN_IF_ERROR(writeWmf(doc_.pages.back(), doc_.paperWidth, doc_.paperHeight, path));
    doc_.pageFiles.push_back(path);
    return Status::Ok();
}

Status Report::printBand(int number, const Values& values) {
    if (!open_) return Status::InvalidData("report is not open: band " + std::to_string(number));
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

    if (!pageOpen_) KOLVA_RETURN_IF_ERROR(startPage(values));
    // A band is never split; one taller than the whole body prints on a page of its own.
    Status pageImage;
    if (bodyUsed_ > 0 && bodyUsed_ + band->height > layout_.body.height) {
        pageImage = finishPage();
        KOLVA_RETURN_IF_ERROR(startPage(values));
    }
    placeBand(layout_, *band, layout_.body.x, layout_.body.y + bodyUsed_, values, pageNumber_,
              current_);
    bodyUsed_ += band->height;
    // The band is printed even when the previous page's image failed: the pages stay complete.
    return pageImage;
}

Status Report::finish() {
    if (!pageOpen_) return Status::Ok();
    return finishPage();
}

void Report::close() { open_ = false; }

void Report::release() {
    std::error_code ec;
    for (const std::string& f : doc_.pageFiles) std::filesystem::remove(f, ec);
    if (!dir_.empty()) {
        std::filesystem::remove_all(dir_, ec);
        unregisterDir(dir_);
    }
    dir_.clear();
    doc_ = Document{};
    current_ = Page{};
    pageOpen_ = false;
    open_ = false;
}

}  // namespace kolva::report
