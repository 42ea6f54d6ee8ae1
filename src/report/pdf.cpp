#include "report/pdf.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <hb-subset.h>
#include <hb.h>
#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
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

// ---- Numbers and strings as PDF writes them, the same in every locale.

// `v` with at most three decimals, without trailing zeros ("12.5", "-0.125", "3").
void appendNumber(std::string& out, double v) {
    long long thousandths = static_cast<long long>(v * 1000.0 + (v < 0 ? -0.5 : 0.5));
    if (thousandths < 0) {
        out += '-';
        thousandths = -thousandths;
    }
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, thousandths / 1000);
    out.append(digits, end);
    long long frac = thousandths % 1000;
    if (frac != 0) {
        out += '.';
        int scale = 100;
        while (frac != 0) {
            out += static_cast<char>('0' + frac / scale);
            frac %= scale;
            scale /= 10;
        }
    }
}

void appendInt(std::string& out, long long v) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
    out.append(digits, end);
}

void appendHex4(std::string& out, unsigned v) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

// A text string of the document information: PDFDocEncoding's printable ASCII as a literal,
// anything else as UTF-16BE with its byte order mark.
std::string textString(std::string_view utf8) {
    const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
    });
    std::string out;
    if (ascii) {
        out += '(';
        for (char c : utf8) {
            if (c == '(' || c == ')' || c == '\\') out += '\\';
            out += c;
        }
        out += ')';
        return out;
    }
    out = "<FEFF";
    for (char32_t c : decodeUtf8(utf8)) {
        if (c >= 0x10000) {
            const char32_t v = c - 0x10000;
            appendHex4(out, 0xD800 + static_cast<unsigned>(v >> 10));
            appendHex4(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
        } else {
            appendHex4(out, static_cast<unsigned>(c));
        }
    }
    out += '>';
    return out;
}

// "2020-01-09T14:05:09" as a PDF date, "D:20200109140509"; empty for anything else.
std::string pdfDate(std::string_view iso) {
    std::string digits;
    for (char c : iso) {
        if (c >= '0' && c <= '9') digits += c;
    }
    if (digits.size() < 8) return {};
    digits.resize(std::min<std::size_t>(digits.size(), 14), '0');
    while (digits.size() < 14) digits += '0';
    return "D:" + digits;
}

// ---- The fonts: one subset of each face a document uses, its glyph ids kept.

// HarfBuzz's face of a measured face, made once per process; HarfBuzz faces may be read by any
// number of threads.
hb_face_t* hbFaceOf(const FaceMetrics& face) {
    static std::mutex mutex;
    static auto* faces = new std::map<const FaceMetrics*, hb_face_t*>;
    std::lock_guard lock(mutex);
    hb_face_t*& slot = (*faces)[&face];
    if (slot == nullptr) {
        hb_blob_t* blob = hb_blob_create_from_file_or_fail(face.file().c_str());
        if (blob == nullptr) return nullptr;
        slot = hb_face_create(blob, static_cast<unsigned>(face.index()));
        hb_blob_destroy(blob);
    }
    return slot;
}

// What the font descriptor says of a face, read once from FreeType under a lock of its own.
struct FaceFacts {
    std::string postScriptName;
    std::array<double, 4> bbox{};
    double ascent = 0, descent = 0, capHeight = 0, italicAngle = 0;
    int flags = 32;  // nonsymbolic
};

const FaceFacts& factsOf(const FaceMetrics& face) {
    static std::mutex mutex;
    static auto* facts = new std::map<const FaceMetrics*, FaceFacts>;
    std::lock_guard lock(mutex);
    auto it = facts->find(&face);
    if (it != facts->end()) return it->second;
    FaceFacts f;
    auto* ft = static_cast<FT_Face>(face.ftFace());
    const double scale = 1000.0 / std::max(1, face.unitsPerEm());
    if (ft != nullptr) {
        const char* ps = FT_Get_Postscript_Name(ft);
        f.postScriptName = ps ? ps : face.familyName();
        f.bbox = {ft->bbox.xMin * scale, ft->bbox.yMin * scale, ft->bbox.xMax * scale,
                  ft->bbox.yMax * scale};
        f.ascent = ft->ascender * scale;
        f.descent = ft->descender * scale;
        f.capHeight = f.ascent;
        if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
            os2 != nullptr && os2->version >= 2 && os2->sCapHeight != 0) {
            f.capHeight = os2->sCapHeight * scale;
        }
        if (auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(ft, FT_SFNT_POST))) {
            f.italicAngle = post->italicAngle / 65536.0;
            if (post->isFixedPitch) f.flags |= 1;
        }
        if (ft->style_flags & FT_STYLE_FLAG_ITALIC) f.flags |= 64;
    }
    for (char& c : f.postScriptName) {
        if (c == ' ' || c == '/' || c == '(' || c == ')' || c == '<' || c == '>' || c == '[' ||
            c == ']' || c == '{' || c == '}' || c == '%' || c == '#') {
            c = '-';
        }
    }
    if (f.postScriptName.empty()) f.postScriptName = "Font";
    return facts->emplace(&face, std::move(f)).first->second;
}

// A glyph run of one text as the page content shows it.
struct TextRun {
    const FaceMetrics* face;
    double pointSize;
    std::uint32_t color;  // 0x00BBGGRR, black for the automatic colour
    double x, y;          // the first glyph's origin, in points from the top left
    std::size_t first;    // its first glyph; it runs to the next run's
};

// A page as the writer takes it, in points: its glyph runs, underlines (x1, x2, y, thickness,
// colour) and rules.
struct PageDrawing {
    std::vector<std::uint32_t> glyphs;
    std::vector<char32_t> chars;  // the character of each glyph, for text extraction
    std::vector<TextRun> runs;
    struct Underline {
        double x1, x2, y, thickness;
        std::uint32_t color;
    };
    std::vector<Underline> underlines;
    std::vector<PlacedLine> lines;
};

Result<PageDrawing> drawingOf(const Page& page, const std::string& path);

void appendColor(std::string& out, std::uint32_t c, const char* op) {
    appendNumber(out, (c & 0xFF) / 255.0);
    out += ' ';
    appendNumber(out, ((c >> 8) & 0xFF) / 255.0);
    out += ' ';
    appendNumber(out, ((c >> 16) & 0xFF) / 255.0);
    out += ' ';
    out += op;
    out += '\n';
}

}  // namespace

struct PdfWriter::Impl {
    std::string path;
    std::FILE* file = nullptr;
    int writeErrno = 0;
    bool open = false;
    bool failedWrite = false;
    double width = 0, height = 0;  // points
    DocumentInfo info;

    // The file as it is written: the byte offset of each object (index: its number).
    long offset = 0;
    std::vector<long> objects{0, 0, 0, 0};  // 0 free; 1 catalog, 2 page tree, 3 information
    std::vector<int> pageObjects;
    libdeflate_compressor* compressor = nullptr;
    std::string content, packed;

    // Each face the document uses: its resource name, the objects reserved for it and the
    // characters of its glyphs.
    struct FontUse {
        int number;  // /F<number>
        int type0, cidFont, descriptor, program, toUnicode;
        std::map<std::uint32_t, char32_t> glyphs;
    };
    std::map<const FaceMetrics*, FontUse> fonts;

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
        if (compressor) libdeflate_free_compressor(compressor);
        if (file) std::fclose(file);
    }
    Status failure(const std::string& what) const {
        std::string m = what + " " + path;
        if (writeErrno != 0) m += ": " + std::string(std::strerror(writeErrno));
        return Status::PrintFailed(m);
    }

    void write(std::string_view bytes) {
        if (failedWrite || bytes.empty()) return;
        if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
            failedWrite = true;
            if (writeErrno == 0) writeErrno = errno;
        }
        offset += static_cast<long>(bytes.size());
    }
    int reserve() {
        objects.push_back(0);
        return static_cast<int>(objects.size() - 1);
    }
    void beginObject(int number) {
        objects[static_cast<std::size_t>(number)] = offset;
        std::string head;
        appendInt(head, number);
        head += " 0 obj\n";
        write(head);
    }
    // A stream object: `dictionary` holds the entries besides /Length and /Filter.
    void stream(int number, std::string_view data, std::string_view dictionary) {
        packed.resize(libdeflate_zlib_compress_bound(compressor, data.size()));
        const std::size_t n = libdeflate_zlib_compress(compressor, data.data(), data.size(),
                                                       packed.data(), packed.size());
        beginObject(number);
        std::string head = "<< /Length ";
        appendInt(head, static_cast<long long>(n));
        head += " /Filter /FlateDecode";
        head += dictionary;
        head += " >>\nstream\n";
        write(head);
        write(std::string_view(packed.data(), n));
        write("\nendstream\nendobj\n");
    }

    Status draw(const PageDrawing& drawing);
    void writeFont(const FaceMetrics& face, const FontUse& use);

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
    w.width = paperWidth * kPointsPerMil;
    w.height = paperHeight * kPointsPerMil;
    w.info = info;
    w.file = std::fopen(path.c_str(), "wb");
    if (w.file == nullptr) {
        w.writeErrno = errno;
        return w.failure("cannot create the PDF file");
    }
    // A statement's file in one or a few writes, not one for every 4 KB.
    (void)std::setvbuf(w.file, nullptr, _IOFBF, 64 * 1024);
    // The fastest level: page contents are short runs of text and numbers, which it packs within
    // a few per cent of the default level. Font programs, made once and kept, take the best.
    w.compressor = libdeflate_alloc_compressor(1);
    if (w.compressor == nullptr) return Status::PrintFailed("no memory for the PDF file " + path);
    // The header, with a comment of high bytes that marks the file as binary.
    w.write("%PDF-1.5\n%\xB5\xED\xAE\xFB\n");
    if (w.failedWrite) return w.failure("cannot write the PDF file");
    w.open = true;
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
    if (!impl_ || !impl_->open) return Status::PrintFailed("the PDF file is not open");
    Impl& w = *impl_;
    // The glyphs are found here, on the caller's thread; only the writing is left to the drawer.
    Result<PageDrawing> drawing = drawingOf(page, w.path);
    if (!drawing.ok()) return drawing.status();
    KOLVA_RETURN_IF_ERROR(w.drawer.joinable() ? w.handOver(std::move(*drawing)) : w.draw(*drawing));
    ++pages_;
    return Status::Ok();
}

Status PdfWriter::settle() {
    if (!impl_ || !impl_->open) return Status::PrintFailed("the PDF file is not open");
    return impl_->settle();
}

namespace {

Result<PageDrawing> drawingOf(const Page& page, const std::string& path) {
    PageDrawing d;
    for (const PlacedText& t : page.texts) {
        const GlyphRun run = glyphRunOf(t);
        if (run.glyphs.empty()) continue;
        if (run.face->ftFace() == nullptr) {
            return Status::PrintFailed("no font for \"" + t.font.face + "\" in " + path + ": " +
                                       run.face->error());
        }
        const std::uint32_t color = t.font.autoColor ? 0u : t.font.color;
        const double y = t.baselineY * kPointsPerMil;
        d.runs.push_back(
            {run.face, t.font.pointSize, color, run.x[0] * kPointsPerMil, y, d.glyphs.size()});
        const std::u32string chars = decodeUtf8(t.text);
        d.glyphs.insert(d.glyphs.end(), run.glyphs.begin(), run.glyphs.end());
        for (std::size_t i = 0; i < run.glyphs.size(); ++i) {
            d.chars.push_back(i < chars.size() ? chars[i] : U'\uFFFD');
        }
        if (t.font.underline) {
            const double em = t.font.pointSize / run.face->unitsPerEm();
            d.underlines.push_back({run.left * kPointsPerMil,
                                    (run.left + run.width) * kPointsPerMil,
                                    y + run.face->underlinePosition() * em,
                                    std::max(1, run.face->underlineThickness()) * em, color});
        }
    }
    d.lines = page.lines;
    return d;
}

}  // namespace

Status PdfWriter::Impl::draw(const PageDrawing& d) {
    content.clear();
    // The texts: one glyph run each, at the position of its first glyph; the glyphs after it
    // stand at their advances, as the page engine placed them.
    const FaceMetrics* face = nullptr;
    double size = -1;
    std::uint32_t color = 0xFFFFFFFFu;
    std::string resources;
    std::vector<int> onPage;
    if (!d.runs.empty()) content += "BT\n";
    for (std::size_t r = 0; r < d.runs.size(); ++r) {
        const TextRun& run = d.runs[r];
        const std::size_t end = r + 1 < d.runs.size() ? d.runs[r + 1].first : d.glyphs.size();
        auto [it, added] = fonts.try_emplace(run.face);
        FontUse& use = it->second;
        if (added) {
            use.number = static_cast<int>(fonts.size());
            use.type0 = reserve();
            use.cidFont = reserve();
            use.descriptor = reserve();
            use.program = reserve();
            use.toUnicode = reserve();
        }
        if (std::find(onPage.begin(), onPage.end(), use.number) == onPage.end()) {
            onPage.push_back(use.number);
            resources += " /F";
            appendInt(resources, use.number);
            resources += ' ';
            appendInt(resources, use.type0);
            resources += " 0 R";
        }
        if (run.face != face || run.pointSize != size) {
            content += "/F";
            appendInt(content, use.number);
            content += ' ';
            appendNumber(content, run.pointSize);
            content += " Tf\n";
            face = run.face;
            size = run.pointSize;
        }
        if (run.color != color) {
            appendColor(content, run.color, "rg");
            color = run.color;
        }
        content += "1 0 0 1 ";
        appendNumber(content, run.x);
        content += ' ';
        appendNumber(content, height - run.y);
        content += " Tm\n<";
        for (std::size_t g = run.first; g < end; ++g) {
            appendHex4(content, d.glyphs[g]);
            use.glyphs.try_emplace(d.glyphs[g], d.chars[g]);
        }
        content += "> Tj\n";
    }
    if (!d.runs.empty()) content += "ET\n";
    auto rule = [&](double x1, double y1, double x2, double y2, double thickness) {
        appendNumber(content, thickness);
        content += " w\n";
        appendNumber(content, x1);
        content += ' ';
        appendNumber(content, height - y1);
        content += " m\n";
        appendNumber(content, x2);
        content += ' ';
        appendNumber(content, height - y2);
        content += " l\nS\n";
    };
    if (!d.underlines.empty() || !d.lines.empty()) content += "0 J\n";
    // Underlines in the colour of their text.
    std::uint32_t stroke = 0;
    bool strokeSet = false;
    for (const auto& u : d.underlines) {
        if (!strokeSet || u.color != stroke) {
            appendColor(content, u.color, "RG");
            stroke = u.color;
            strokeSet = true;
        }
        rule(u.x1, u.y, u.x2, u.y, u.thickness);
    }
    if (!d.lines.empty()) {
        if (!strokeSet || stroke != 0) content += "0 0 0 RG\n";
        for (const PlacedLine& l : d.lines) {
            rule(l.x1 * kPointsPerMil, l.y1 * kPointsPerMil, l.x2 * kPointsPerMil,
                 l.y2 * kPointsPerMil, l.widthMils * kPointsPerMil);
        }
    }

    const int contents = reserve();
    stream(contents, content, "");
    const int pageObject = reserve();
    pageObjects.push_back(pageObject);
    beginObject(pageObject);
    std::string dict = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ";
    appendNumber(dict, width);
    dict += ' ';
    appendNumber(dict, height);
    dict += "] /Contents ";
    appendInt(dict, contents);
    dict += " 0 R /Resources << /Font <<";
    dict += resources;
    dict += " >> >> >>\nendobj\n";
    write(dict);
    if (failedWrite) return failure("cannot write the PDF file");
    return Status::Ok();
}

// The embedded program of a face: the subset of its glyphs that a document shows, their ids
// kept, compressed. Every subset holds the face's glyphs of printable ASCII besides those shown,
// so that documents of the same labels and digits share one program, made once per process and
// given again (a subset is a pure function of the face and its glyphs: the bytes do not depend
// on which document made it first).
struct FontProgram {
    std::string name;  // the subset's tag and the face's PostScript name
    std::vector<std::uint32_t> glyphs;
    std::string compressed;
    std::size_t length = 0;
};

std::shared_ptr<const FontProgram> programOf(const FaceMetrics& face,
                                             const std::vector<std::uint32_t>& shown) {
    std::vector<std::uint32_t> glyphs = shown;
    glyphs.push_back(0);
    for (char32_t c = 0x20; c < 0x7F; ++c) glyphs.push_back(face.glyphOf(c));
    std::sort(glyphs.begin(), glyphs.end());
    glyphs.erase(std::unique(glyphs.begin(), glyphs.end()), glyphs.end());

    using Key = std::pair<const FaceMetrics*, std::vector<std::uint32_t>>;
    static std::mutex mutex;
    static auto* programs = new std::map<Key, std::shared_ptr<const FontProgram>>;
    Key key{&face, glyphs};
    {
        std::lock_guard lock(mutex);
        if (auto it = programs->find(key); it != programs->end()) return it->second;
    }
    auto program = std::make_shared<FontProgram>();
    program->glyphs = glyphs;
    // The subset's tag: six capitals drawn from the glyphs it holds.
    std::uint32_t hash = 2166136261u;
    for (std::uint32_t glyph : glyphs) hash = (hash ^ glyph) * 16777619u;
    for (int i = 0; i < 6; ++i, hash /= 26) program->name += static_cast<char>('A' + hash % 26);
    program->name += '+';
    program->name += factsOf(face).postScriptName;

    std::string bytes;
    if (hb_face_t* hb = hbFaceOf(face)) {
        if (hb_subset_input_t* input = hb_subset_input_create_or_fail()) {
            hb_set_t* set = hb_subset_input_glyph_set(input);
            for (std::uint32_t glyph : glyphs) hb_set_add(set, glyph);
            hb_subset_input_set_flags(input,
                                      HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NO_HINTING);
            hb_set_t* drop = hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
            for (const char* tag : {"GSUB", "GPOS", "GDEF", "kern", "DSIG"}) {
                hb_set_add(drop, hb_tag_from_string(tag, 4));
            }
            if (hb_face_t* subset = hb_subset_or_fail(hb, input)) {
                hb_blob_t* blob = hb_face_reference_blob(subset);
                unsigned length = 0;
                const char* data = hb_blob_get_data(blob, &length);
                bytes.assign(data, length);
                hb_blob_destroy(blob);
                hb_face_destroy(subset);
            }
            hb_subset_input_destroy(input);
        }
    }
    program->length = bytes.size();
    if (libdeflate_compressor* c = libdeflate_alloc_compressor(9)) {
        program->compressed.resize(libdeflate_zlib_compress_bound(c, bytes.size()));
        program->compressed.resize(libdeflate_zlib_compress(
            c, bytes.data(), bytes.size(), program->compressed.data(), program->compressed.size()));
        libdeflate_free_compressor(c);
    }
    std::lock_guard lock(mutex);
    // A process that meets many different glyph sets keeps only the latest ones.
    if (programs->size() >= 256) programs->clear();
    return programs->emplace(std::move(key), std::move(program)).first->second;
}

// The font of one face: a Type 0 font over a CID-keyed TrueType font whose ids are the face's
// glyph ids, its program the subset of the glyphs used (their ids kept), and the map from those
// glyphs back to their characters.
void PdfWriter::Impl::writeFont(const FaceMetrics& face, const FontUse& use) {
    const FaceFacts& facts = factsOf(face);
    std::vector<std::uint32_t> shown;
    shown.reserve(use.glyphs.size());
    for (const auto& [glyph, c] : use.glyphs) shown.push_back(glyph);
    const std::shared_ptr<const FontProgram> program = programOf(face, shown);
    const std::string& name = program->name;
    // Every glyph of the program with its character: the ones shown as the text had them, the
    // rest as the face maps printable ASCII.
    std::map<std::uint32_t, char32_t> chars = use.glyphs;
    for (char32_t c = 0x20; c < 0x7F; ++c) chars.try_emplace(face.glyphOf(c), c);
    chars.erase(0);

    std::string dict;
    beginObject(use.type0);
    dict = "<< /Type /Font /Subtype /Type0 /BaseFont /" + name +
           " /Encoding /Identity-H /DescendantFonts [";
    appendInt(dict, use.cidFont);
    dict += " 0 R] /ToUnicode ";
    appendInt(dict, use.toUnicode);
    dict += " 0 R >>\nendobj\n";
    write(dict);

    beginObject(use.cidFont);
    dict = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + name +
           " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
           " /FontDescriptor ";
    appendInt(dict, use.descriptor);
    dict += " 0 R /CIDToGIDMap /Identity /W [";
    const double scale = 1000.0 / std::max(1, face.unitsPerEm());
    for (std::uint32_t glyph : program->glyphs) {
        appendInt(dict, glyph);
        dict += " [";
        appendNumber(dict, face.advance(glyph) * scale);
        dict += "] ";
    }
    dict += "] >>\nendobj\n";
    write(dict);

    beginObject(use.descriptor);
    dict = "<< /Type /FontDescriptor /FontName /" + name + " /Flags ";
    appendInt(dict, facts.flags);
    dict += " /FontBBox [";
    for (std::size_t i = 0; i < 4; ++i) {
        if (i) dict += ' ';
        appendNumber(dict, facts.bbox[i]);
    }
    dict += "] /ItalicAngle ";
    appendNumber(dict, facts.italicAngle);
    dict += " /Ascent ";
    appendNumber(dict, facts.ascent);
    dict += " /Descent ";
    appendNumber(dict, facts.descent);
    dict += " /CapHeight ";
    appendNumber(dict, facts.capHeight);
    dict += " /StemV 80 /FontFile2 ";
    appendInt(dict, use.program);
    dict += " 0 R >>\nendobj\n";
    write(dict);

    beginObject(use.program);
    dict = "<< /Length ";
    appendInt(dict, static_cast<long long>(program->compressed.size()));
    dict += " /Filter /FlateDecode /Length1 ";
    appendInt(dict, static_cast<long long>(program->length));
    dict += " >>\nstream\n";
    write(dict);
    write(program->compressed);
    write("\nendstream\nendobj\n");

    std::string cmap =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    std::vector<std::pair<std::uint32_t, char32_t>> pairs(chars.begin(), chars.end());
    for (std::size_t at = 0; at < pairs.size(); at += 100) {
        const std::size_t n = std::min<std::size_t>(100, pairs.size() - at);
        appendInt(cmap, static_cast<long long>(n));
        cmap += " beginbfchar\n";
        for (std::size_t i = at; i < at + n; ++i) {
            cmap += '<';
            appendHex4(cmap, pairs[i].first);
            cmap += "> <";
            const char32_t c = pairs[i].second;
            if (c >= 0x10000) {
                appendHex4(cmap, 0xD800 + static_cast<unsigned>((c - 0x10000) >> 10));
                appendHex4(cmap, 0xDC00 + static_cast<unsigned>((c - 0x10000) & 0x3FF));
            } else {
                appendHex4(cmap, static_cast<unsigned>(c));
            }
            cmap += ">\n";
        }
        cmap += "endbfchar\n";
    }
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    stream(use.toUnicode, cmap, "");
}

Status PdfWriter::finish() {
    if (!impl_ || !impl_->open) return Status::PrintFailed("the PDF file is not open");
    Impl& w = *impl_;
    Status drawn = w.settle();
    w.stopDrawer();
    w.open = false;
    if (!drawn.ok()) return drawn;
    for (const auto& [face, use] : w.fonts) w.writeFont(*face, use);

    std::string dict;
    w.beginObject(1);
    w.write("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
    w.beginObject(2);
    dict = "<< /Type /Pages /Kids [";
    for (std::size_t i = 0; i < w.pageObjects.size(); ++i) {
        if (i) dict += ' ';
        appendInt(dict, w.pageObjects[i]);
        dict += " 0 R";
    }
    dict += "] /Count ";
    appendInt(dict, static_cast<long long>(w.pageObjects.size()));
    dict += " >>\nendobj\n";
    w.write(dict);
    w.beginObject(3);
    dict = "<< /Title " + textString(w.info.title) + " /Creator " + textString(w.info.creator) +
           " /Producer " + textString(w.info.creator);
    if (const std::string date = pdfDate(w.info.created); !date.empty()) {
        dict += " /CreationDate (" + date + ")";
    }
    dict += " >>\nendobj\n";
    w.write(dict);

    const long xref = w.offset;
    std::string table = "xref\n0 ";
    appendInt(table, static_cast<long long>(w.objects.size()));
    table += "\n0000000000 65535 f \n";
    for (std::size_t i = 1; i < w.objects.size(); ++i) {
        char entry[24];
        std::snprintf(entry, sizeof entry, "%010ld 00000 n \n", w.objects[i]);
        table += entry;
    }
    table += "trailer\n<< /Size ";
    appendInt(table, static_cast<long long>(w.objects.size()));
    table += " /Root 1 0 R /Info 3 0 R >>\nstartxref\n";
    appendInt(table, xref);
    table += "\n%%EOF\n";
    w.write(table);

    bool writeFailed = w.failedWrite || std::ferror(w.file) != 0;
    if (writeFailed && w.writeErrno == 0) w.writeErrno = errno;
    const bool flushed = std::fflush(w.file) == 0;
    if (!flushed && w.writeErrno == 0) w.writeErrno = errno;
    const bool closed = std::fclose(w.file) == 0;
    if (!closed && w.writeErrno == 0) w.writeErrno = errno;
    w.file = nullptr;
    if (writeFailed || !flushed || !closed) return w.failure("cannot write the PDF file");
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
