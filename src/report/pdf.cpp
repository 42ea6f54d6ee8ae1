#include "report/pdf.h"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "report/metrics.h"

namespace kolva::report {
namespace {

constexpr double kPointsPerMil = 72.0 / 1000.0;

// cairo's font face for a measured face: one per face for the life of the process (cairo locks
// the FreeType face around its own use of it).
cairo_font_face_t* cairoFaceOf(const FaceMetrics& face) {
    static std::mutex mutex;
    static auto* faces = new std::map<const FaceMetrics*, cairo_font_face_t*>;
    std::lock_guard lock(mutex);
    cairo_font_face_t*& slot = (*faces)[&face];
    if (slot == nullptr && face.ftFace() != nullptr) {
        slot = cairo_ft_font_face_create_for_ft_face(static_cast<FT_Face>(face.ftFace()), 0);
    }
    return slot;
}

cairo_status_t writeToFile(void* closure, const unsigned char* data, unsigned int length) {
    auto* file = static_cast<std::FILE*>(closure);
    return std::fwrite(data, 1, length, file) == length ? CAIRO_STATUS_SUCCESS
                                                        : CAIRO_STATUS_WRITE_ERROR;
}

void setColor(cairo_t* cr, std::uint32_t c) {
    cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                         ((c >> 16) & 0xFF) / 255.0);
}

// A page as cairo takes it, in points: the glyphs of its texts in batches of one font, size and
// colour, the underlines (x1, x2, y, thickness) and the rules.
struct PageDrawing {
    struct Batch {
        cairo_font_face_t* face;
        double pointSize;
        std::uint32_t color;  // 0x00BBGGRR, black for the automatic colour
        std::size_t first;    // its first glyph; it runs to the next batch's
    };
    std::vector<cairo_glyph_t> glyphs;
    std::vector<Batch> batches;
    std::vector<std::array<double, 4>> underlines;
    std::vector<PlacedLine> lines;
};

Result<PageDrawing> drawingOf(const Page& page, const std::string& path);

}  // namespace

struct PdfWriter::Impl {
    std::string path;
    std::FILE* file = nullptr;
    int writeErrno = 0;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    cairo_font_options_t* options = nullptr;

    // Drawing on the writer's own thread: the pages waiting for it, and the first failure.
    static constexpr std::size_t kWaitingPages = 2;
    std::thread drawer;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<PageDrawing> waiting;
    bool drawing = false;  // the drawer holds a page it took from `waiting`
    bool closing = false;
    Status failed;

    ~Impl() {
        stopDrawer();
        if (cr) cairo_destroy(cr);
        if (surface) cairo_surface_destroy(surface);
        if (options) cairo_font_options_destroy(options);
        if (file) std::fclose(file);
    }
    Status failure(const std::string& what) const {
        std::string m = what + " " + path;
        if (writeErrno != 0) m += ": " + std::string(std::strerror(writeErrno));
        return Status::PrintFailed(m);
    }

    Status draw(const PageDrawing& drawing);

    void drawWaitingPages() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return closing || !waiting.empty(); });
            if (waiting.empty()) return;
            PageDrawing page = std::move(waiting.front());
            waiting.pop_front();
            drawing = true;
            const bool wanted = failed.ok();
            lock.unlock();
            // After a failure the pages are only let go: the file is lost anyway.
            Status s = wanted ? draw(page) : Status::Ok();
            page = PageDrawing{};
            lock.lock();
            drawing = false;
            if (failed.ok() && !s.ok()) failed = std::move(s);
            changed.notify_all();
        }
    }
    Status handOver(PageDrawing&& page) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !failed.ok() || waiting.size() < kWaitingPages; });
        if (!failed.ok()) return failed;
        waiting.push_back(std::move(page));
        changed.notify_all();
        return Status::Ok();
    }
    Status settle() {
        if (!drawer.joinable()) return Status::Ok();
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return waiting.empty() && !drawing; });
        return failed;
    }
    void stopDrawer() {
        if (!drawer.joinable()) return;
        {
            std::lock_guard lock(mutex);
            waiting.clear();  // pages never settled are not wanted any more
            closing = true;
        }
        changed.notify_all();
        drawer.join();
    }
};

PdfWriter::PdfWriter() = default;
PdfWriter::~PdfWriter() = default;

Status PdfWriter::open(const std::string& path, int paperWidth, int paperHeight,
                       const DocumentInfo& info, PdfDrawing drawing) {
    impl_ = std::make_unique<Impl>();
    pages_ = 0;
    Impl& w = *impl_;
    w.path = path;
    w.file = std::fopen(path.c_str(), "wb");
    if (w.file == nullptr) {
        w.writeErrno = errno;
        return w.failure("cannot create the PDF file");
    }
    {
        // cairo stamps a new surface with the local time through localtime(), whose result is
        // one buffer for the whole process: surfaces are made one at a time.
        static std::mutex creating;
        std::lock_guard lock(creating);
        w.surface = cairo_pdf_surface_create_for_stream(
            writeToFile, w.file, paperWidth * kPointsPerMil, paperHeight * kPointsPerMil);
    }
    cairo_pdf_surface_set_metadata(w.surface, CAIRO_PDF_METADATA_TITLE, info.title.c_str());
    cairo_pdf_surface_set_metadata(w.surface, CAIRO_PDF_METADATA_CREATOR, info.creator.c_str());
    if (!info.created.empty()) {
        cairo_pdf_surface_set_metadata(w.surface, CAIRO_PDF_METADATA_CREATE_DATE,
                                       info.created.c_str());
    }
    w.cr = cairo_create(w.surface);
    w.options = cairo_font_options_create();
    // Glyphs stand where the page engine measured them: no hinting moves them.
    cairo_font_options_set_hint_metrics(w.options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(w.options, CAIRO_HINT_STYLE_NONE);
    cairo_set_font_options(w.cr, w.options);
    if (cairo_status(w.cr) != CAIRO_STATUS_SUCCESS) return w.failure("cannot write the PDF file");
    if (drawing == PdfDrawing::kOwnThread) {
        try {
            w.drawer = std::thread([&w] { w.drawWaitingPages(); });
        } catch (const std::system_error&) {
            // No thread to be had: the caller draws its pages itself.
        }
    }
    return Status::Ok();
}

Status PdfWriter::addPage(const Page& page) {
    if (!impl_ || impl_->cr == nullptr) return Status::PrintFailed("the PDF file is not open");
    Impl& w = *impl_;
    // The glyphs are found here, on the caller's thread; only cairo's work is left to the drawer.
    Result<PageDrawing> drawing = drawingOf(page, w.path);
    if (!drawing.ok()) return drawing.status();
    KOLVA_RETURN_IF_ERROR(w.drawer.joinable() ? w.handOver(std::move(*drawing)) : w.draw(*drawing));
    ++pages_;
    return Status::Ok();
}

Status PdfWriter::settle() {
    if (!impl_ || impl_->cr == nullptr) return Status::PrintFailed("the PDF file is not open");
    return impl_->settle();
}

namespace {

Result<PageDrawing> drawingOf(const Page& page, const std::string& path) {
    PageDrawing d;
    const FaceMetrics* current = nullptr;
    for (const PlacedText& t : page.texts) {
        const GlyphRun run = glyphRunOf(t);
        if (run.glyphs.empty()) continue;
        const std::uint32_t color = t.font.autoColor ? 0u : t.font.color;
        if (d.batches.empty() || run.face != current ||
            t.font.pointSize != d.batches.back().pointSize || color != d.batches.back().color) {
            cairo_font_face_t* face = cairoFaceOf(*run.face);
            if (face == nullptr) {
                return Status::PrintFailed("no font for \"" + t.font.face + "\" in " + path + ": " +
                                           run.face->error());
            }
            d.batches.push_back({face, t.font.pointSize, color, d.glyphs.size()});
            current = run.face;
        }
        const double y = t.baselineY * kPointsPerMil;
        for (std::size_t i = 0; i < run.glyphs.size(); ++i) {
            d.glyphs.push_back(cairo_glyph_t{run.glyphs[i], run.x[i] * kPointsPerMil, y});
        }
        if (t.font.underline) {
            const double em = t.font.pointSize / run.face->unitsPerEm();
            d.underlines.push_back({run.left * kPointsPerMil,
                                    (run.left + run.width) * kPointsPerMil,
                                    y + run.face->underlinePosition() * em,
                                    std::max(1, run.face->underlineThickness()) * em});
        }
    }
    d.lines = page.lines;
    return d;
}

}  // namespace

Status PdfWriter::Impl::draw(const PageDrawing& d) {
    // The texts of one font and colour go to cairo together: each keeps its own glyph positions
    // and comes out as its own run of text, and cairo's per-operation bookkeeping is paid once.
    for (std::size_t b = 0; b < d.batches.size(); ++b) {
        const PageDrawing::Batch& batch = d.batches[b];
        const std::size_t end = b + 1 < d.batches.size() ? d.batches[b + 1].first : d.glyphs.size();
        cairo_set_font_face(cr, batch.face);
        cairo_set_font_size(cr, batch.pointSize);
        setColor(cr, batch.color);
        cairo_show_glyphs(cr, d.glyphs.data() + batch.first, static_cast<int>(end - batch.first));
    }
    // Underlines in the colour of the last text (the font step gives every text the same one).
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    for (const auto& [x1, x2, y, thickness] : d.underlines) {
        cairo_set_line_width(cr, thickness);
        cairo_move_to(cr, x1, y);
        cairo_line_to(cr, x2, y);
        cairo_stroke(cr);
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    for (const PlacedLine& l : d.lines) {
        cairo_set_line_width(cr, l.widthMils * kPointsPerMil);
        cairo_move_to(cr, l.x1 * kPointsPerMil, l.y1 * kPointsPerMil);
        cairo_line_to(cr, l.x2 * kPointsPerMil, l.y2 * kPointsPerMil);
        cairo_stroke(cr);
    }
    cairo_show_page(cr);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS || std::ferror(file)) {
        if (writeErrno == 0) writeErrno = errno;
        return failure("cannot write the PDF file");
    }
    return Status::Ok();
}

Status PdfWriter::finish() {
    if (!impl_ || impl_->cr == nullptr) return Status::PrintFailed("the PDF file is not open");
    Impl& w = *impl_;
    Status drawn = w.settle();
    w.stopDrawer();
    if (!drawn.ok()) return drawn;
    cairo_destroy(w.cr);
    w.cr = nullptr;
    cairo_surface_finish(w.surface);
    const cairo_status_t status = cairo_surface_status(w.surface);
    cairo_surface_destroy(w.surface);
    w.surface = nullptr;
    const bool writeFailed = std::ferror(w.file) != 0;
    if (writeFailed) w.writeErrno = errno;
    const bool flushed = std::fflush(w.file) == 0;
    if (!flushed && w.writeErrno == 0) w.writeErrno = errno;
    const bool closed = std::fclose(w.file) == 0;
    if (!closed && w.writeErrno == 0) w.writeErrno = errno;
    w.file = nullptr;
    if (status != CAIRO_STATUS_SUCCESS || writeFailed || !flushed || !closed) {
        return w.failure("cannot write the PDF file");
    }
    return Status::Ok();
}

Status writePdf(const Document& doc, const std::string& path, int copies) {
    copies = std::max(1, copies);
    if (doc.pages.empty()) {
        // A document that kept only its PDF file gives that file, as one copy.
        if (doc.pdfFile.empty()) return Status::PrintFailed("no page to print into " + path);
        if (copies > 1) {
            return Status::PrintFailed("the pages are no longer at hand for " +
                                       std::to_string(copies) + " copies into " + path);
        }
        return copyPdf(doc.pdfFile, path);
    }
    PdfWriter writer;
    KOLVA_RETURN_IF_ERROR(
        writer.open(path, doc.paperWidth, doc.paperHeight, doc.info, PdfDrawing::kOwnThread));
    for (int copy = 0; copy < copies; ++copy) {
        for (const Page& page : doc.pages) KOLVA_RETURN_IF_ERROR(writer.addPage(page));
    }
    return writer.finish();
}

Status copyPdf(const std::string& from, const std::string& to) {
    std::FILE* in = std::fopen(from.c_str(), "rb");
    if (in == nullptr) {
        return Status::PrintFailed("cannot read the PDF file " + from + ": " +
                                   std::strerror(errno));
    }
    std::FILE* out = std::fopen(to.c_str(), "wb");
    if (out == nullptr) {
        const int e = errno;
        std::fclose(in);
        return Status::PrintFailed("cannot create the PDF file " + to + ": " + std::strerror(e));
    }
    char buffer[1 << 16];
    bool ok = true;
    int error = 0;
    for (std::size_t n; ok && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
        if (std::fwrite(buffer, 1, n, out) != n) ok = false, error = errno;
    }
    if (std::ferror(in)) ok = false, error = error ? error : errno;
    std::fclose(in);
    if (std::fclose(out) != 0 && ok) ok = false, error = errno;
    if (!ok) {
        return Status::PrintFailed("cannot write the PDF file " + to + ": " + std::strerror(error));
    }
    return Status::Ok();
}

}  // namespace kolva::report
