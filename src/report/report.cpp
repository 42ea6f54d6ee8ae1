#include "report/report.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "host/atomic_file.h"
#include "host/text.h"
#include "report/metrics.h"
#include "report/wmf.h"

namespace kolva::report {
namespace {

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

}  // namespace

Report::Report() = default;

Report::~Report() { release(); }

Status Report::open(const ReportSetup& setup) {
    if (open_) return Status::InvalidData("report is already open");
    release();  // the pages of an earlier opening, if any
    const ResolvedLayout layout = resolveLayout(statementLayout(), setup.font, setup.landscape);
    keepPages_ = setup.keepPages;
    pageImages_ = setup.pageImages;
    if (!setup.pdfFile.empty() && !keepPages_ && !pageImages_) {
        // Nothing but the PDF is kept: it is written where it is to stay, and no folder is made.
        // Where no temporary can be made, the PDF goes into the folder as ever, and printing it
        // then fails with the reason.
        Result<std::unique_ptr<host::AtomicFile>> temp =
            host::AtomicFile::create(setup.pdfFile, setup.pdfLinks);
        if (temp.ok()) {
            inPlace_ = std::move(temp).value();
            registerDir(inPlace_->tempPath());
        }
    }
    if (!inPlace_) {
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        if (ec) {
            return Status::IoError("no temporary directory for the page images: " + ec.message());
        }
        std::string templ = (base / "kolva-pages-XXXXXX").string();
        // Listed for removal when the program is stopped by a signal.
        if (!host::makeTemporaryDirectory(templ)) {
            return Status::IoError("cannot create a directory for the page images under " +
                                   base.string());
        }
        dir_ = templ;
        registerDir(dir_);
    }
    doc_ = Document{};
    doc_.paperWidth = layout.paperWidth;
    doc_.paperHeight = layout.paperHeight;
    doc_.landscape = layout.landscape;
    doc_.info = setup.info;
    pdfPath_ = inPlace_ ? inPlace_->writerPath()
                        : (std::filesystem::path(dir_) / "statement.pdf").string();
    pdf_ = std::make_unique<PdfWriter>();
    if (Status s =
            pdf_->open(pdfPath_, doc_.paperWidth, doc_.paperHeight, doc_.info, setup.pdfDrawing);
        !s.ok()) {
        Status ignored;
        pdfFailed(std::move(s), ignored);
        if (!keepPages_ && !inPlace_) {
            release();
            return Status::IoError(ignored.message());
        }
    }
    paginator_ = std::make_unique<Paginator>(layout, fontFileMeasure());
    open_ = true;
    return Status::Ok();
}

Status Report::sinkPages() {
    Status result;
    for (Page& page : finished_) {
        ++doc_.pageCount;
        if (pageImages_) {
            char name[32];
            std::snprintf(name, sizeof name, "page-%04d.wmf", doc_.pageCount);
            const std::string path = (std::filesystem::path(dir_) / name).string();
            Status image = writeWmf(page, doc_.paperWidth, doc_.paperHeight, path);
            if (image.ok()) {
                doc_.pageFiles.push_back(path);
            } else if (result.ok()) {
                result = std::move(image);
            }
        }
        // The PDF takes every page; a page it cannot take is an error only when nothing else
        // keeps the page (the document can still be printed from its display lists otherwise).
        if (pdf_) {
            if (Status s = pdf_->addPage(page); !s.ok()) pdfFailed(std::move(s), result);
        }
        if (keepPages_) doc_.pages.push_back(std::move(page));
    }
    finished_.clear();
    return result;
}

void Report::pdfFailed(Status failure, Status& result) {
    pdf_.reset();
    if (inPlace_) {
        // The file could not take the PDF: printing it says so, as a copy would have.
        if (inPlaceFailure_.ok()) inPlaceFailure_ = inPlace_->failure(failure.toString());
        return;
    }
    if (!keepPages_ && result.ok()) result = Status::IoError(failure.message());
}

Status Report::settle() {
    Status result;
    if (pdf_) {
        if (Status s = pdf_->settle(); !s.ok()) pdfFailed(std::move(s), result);
    }
    return result;
}

Status Report::printBand(int number, const Values& values) {
    if (!open_) return Status::InvalidData("report is not open: band " + std::to_string(number));
    KOLVA_RETURN_IF_ERROR(paginator_->printBand(number, values, finished_));
    for (const PictureOverflow& o : paginator_->overflows()) noteOverflow(o);
    // The band is printed even when the previous page's image failed: the pages stay complete.
    return sinkPages();
}

void Report::noteOverflow(PictureOverflow overflow) {
    for (const PictureOverflow& o : doc_.overflows) {
        if (o.variable == overflow.variable) return;
    }
    doc_.overflows.push_back(std::move(overflow));
}

Status Report::finish() {
    if (!paginator_) return Status::Ok();
    paginator_->finish(finished_);
    Status result = sinkPages();
    if (pdf_ && doc_.pageCount > 0) {
        if (Status s = pdf_->finish(); s.ok()) {
            pdf_.reset();
            doc_.pdfFile = inPlace_ ? inPlace_->tempPath() : pdfPath_;
        } else {
            pdfFailed(std::move(s), result);
        }
    }
    return result;
}

Status Report::commitPdf() {
    const bool inPlace = inPlace_ != nullptr;
    Result<std::unique_ptr<host::AtomicFile>> pdf = takePdf();
    Status result = pdf.ok() ? pdf.value()->commit(host::kPdfFileCheck) : pdf.status();
    if (!result.ok() && inPlace) doc_.pdfFile.clear();
    if (result.ok() || result.code() == StatusCode::kPrintFailed) return result;
    return Status::PrintFailed(result.message());
}

Result<std::unique_ptr<host::AtomicFile>> Report::takePdf() {
    if (!inPlace_) return Status::PrintFailed("the PDF is not written beside its file");
    Status result = inPlaceFailure_;
    if (result.ok() && doc_.pdfFile.empty()) {
        result = Status::PrintFailed("no page to print into " + inPlace_->finalPath());
    }
    if (!result.ok()) {
        dropInPlace();
        if (result.code() == StatusCode::kPrintFailed) return result;
        return Status::PrintFailed(result.message());
    }
    doc_.pdfFile = inPlace_->finalPath();
    std::unique_ptr<host::AtomicFile> file = std::move(inPlace_);
    {
        std::lock_guard<std::mutex> lock(openDirsMutex());
        openDirs().erase(file->tempPath());
    }
    return file;
}

void Report::dropInPlace() {
    if (!inPlace_) return;
    const std::string temp = inPlace_->tempPath();
    inPlace_.reset();  // removes the temporary unless it took its name
    std::lock_guard<std::mutex> lock(openDirsMutex());
    openDirs().erase(temp);
}

void Report::close() { open_ = false; }

void Report::release() {
    pdf_.reset();
    dropInPlace();
    inPlaceFailure_ = Status::Ok();
    std::error_code ec;
    for (const std::string& f : doc_.pageFiles) std::filesystem::remove(f, ec);
    if (!dir_.empty()) {
        std::filesystem::remove_all(dir_, ec);
        unregisterDir(dir_);
    }
    dir_.clear();
    doc_ = Document{};
    paginator_.reset();
    finished_.clear();
    open_ = false;
}

}  // namespace kolva::report
