/*
 * Measures text from the font files themselves. A FontSpec is matched to a file by fontconfig, the
 * file is loaded once through FreeType into a FaceMetrics, and widths are sums of glyph advances
 * in design units, converted to mils at the end. faceFor() is the common entry and caches its
 * answers for the life of the process. Its cache lock is taken before the FreeType lock, and that
 * order must be kept. startFontSetup() is an optional head start.
 */
#include "report/metrics.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <algorithm>
#include <cmath>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

namespace kolva::report {
namespace {

// FreeType requires that faces of one library are not created or released at the same time, since
// both change the library's shared state.
std::mutex& libraryMutex() {
    static std::mutex m;
    return m;
}

// The process's FreeType library; creating and releasing faces goes through libraryMutex().
FT_Library library() {
    // Runs once. If FreeType cannot start, the null result is kept and each later FaceMetrics
    // reports the error, with no second try.
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        if (FT_Init_FreeType(&l) != 0) l = nullptr;
        return l;
    }();
    return lib;
}

using FaceKey = std::tuple<std::string, int, bool>;

// The font configuration read ahead by startFontSetup(), if it was started. Joined at exit.
struct FontSetup {
    // Whichever of startFontSetup() and matchFace() comes first uses up the flag. After that
    // `done` no longer changes and can be read without a lock.
    std::once_flag started;
    std::shared_future<void> done;
};
FontSetup& fontSetup() {
    static FontSetup setup;
    return setup;
}

// fontconfig's answer for a face name, weight (100..900, 400 regular) and slant: the file and the
// face index inside it.
std::pair<std::string, int> matchFace(const std::string& family, int weight, bool italic) {
    // An empty file name means no match; the FaceMetrics constructor turns it into an error text.
    std::pair<std::string, int> found{"", 0};
    FontSetup& setup = fontSetup();
    std::call_once(setup.started, [] {});  // a setup started elsewhere is complete in `done`
    // `done` is not valid when no setup was started; FcInit() below then does the loading itself.
    if (setup.done.valid()) setup.done.wait();
    if (FcInit() != FcTrue) return found;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    // fontconfig has its own weight scale, on which 400 becomes 80 and 700 becomes 200.
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(std::clamp(weight, 1, 1000)));
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    if (match != nullptr) {
        FcChar8* file = nullptr;
        int index = 0;
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
            // The string belongs to `match`, so it is copied before the pattern is destroyed.
            found.first = reinterpret_cast<const char*>(file);
        }
        if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch) found.second = index;
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return found;
}

// byFile owns the faces, and byKey only points to them, so several requests that resolve to one
// file share one FaceMetrics. Entries are never removed, which keeps references handed out earlier
// valid.
struct Faces {
    std::mutex mutex;
    std::map<FaceKey, const FaceMetrics*> byKey;
    std::map<std::pair<std::string, int>, std::unique_ptr<FaceMetrics>> byFile;
};

Faces& faces() {
    // Never destroyed: the PDF writer may still read the FreeType faces while static objects go.
    static auto* f = new Faces;
    return *f;
}

// Design units become points through the em size, then mils at 72 points to the inch: 1024 units
// of a 2048 em at 8 points are 4 points, or about 55.6 mils.
double pointsToMils(double designUnits, const FaceMetrics& face, double pointSize) {
    return designUnits * pointSize / face.unitsPerEm() * 1000.0 / 72.0;
}

}  // namespace

// A font that cannot be loaded does not throw: error_ is set and face_ is not assigned. faceFor()
// caches such an object as well, so the file is not tried again.
FaceMetrics::FaceMetrics(std::string file, int index) : file_(std::move(file)), index_(index) {
    std::lock_guard lock(libraryMutex());
    FT_Library lib = library();
    FT_Face face = nullptr;
    if (lib == nullptr) {
        error_ = "FreeType could not be started";
        return;
    }
    if (file_.empty() || FT_New_Face(lib, file_.c_str(), index_, &face) != 0) {
        error_ = file_.empty() ? "no font file found" : "cannot read the font file " + file_;
        return;
    }
    face_ = face;
    family_ = face->family_name ? face->family_name : "";
    // The em size is a divisor in the conversions to mils, so it must not be 0.
    unitsPerEm_ = face->units_per_EM > 0 ? face->units_per_EM : 2048;
    ascender_ = face->ascender;
    descender_ = face->descender;
    // FreeType counts upwards from the baseline; the sign is turned so that a position below it is
    // positive.
    underlinePosition_ = -face->underline_position;
    underlineThickness_ = face->underline_thickness;

    advances_.resize(static_cast<std::size_t>(face->num_glyphs));
    std::vector<FT_Fixed> raw(advances_.size());
    // Unscaled advances are in design units and need no size set on the face, so one table serves
    // all point sizes. If the call fails, the advances stay 0.
    if (!raw.empty() && FT_Get_Advances(face, 0, static_cast<FT_UInt>(raw.size()),
                                        FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING, raw.data()) == 0) {
        for (std::size_t i = 0; i < raw.size(); ++i) {
            advances_[i] = static_cast<std::int32_t>(raw[i]);
        }
    }
    FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    FT_UInt glyph = 0;
    // FreeType reports the end of the character map with glyph 0. Each code goes into exactly one
    // of the two tables.
    for (FT_ULong c = FT_Get_First_Char(face, &glyph); glyph != 0;
         c = FT_Get_Next_Char(face, c, &glyph)) {
        if (c < kDirect) {
            direct_[c] = glyph;
        } else {
            cmap_.emplace(static_cast<char32_t>(c), glyph);
        }
    }
}

FaceMetrics::~FaceMetrics() {
    if (face_ != nullptr) {
        std::lock_guard lock(libraryMutex());
        FT_Done_Face(static_cast<FT_Face>(face_));
    }
}

double FaceMetrics::ascentMils(double pointSize) const {
    return ascender_ * pointSize / unitsPerEm_ * 1000.0 / 72.0;
}

// The descender is negative below the baseline, so it is negated to give a positive depth: -434 in
// a 2048 em at 8 points is about 23.5 mils.
double FaceMetrics::descentMils(double pointSize) const {
    return -descender_ * pointSize / unitsPerEm_ * 1000.0 / 72.0;
}

// Returns without waiting for the font configuration. It has no effect once a font has been
// matched or a setup started.
void startFontSetup() {
    FontSetup& setup = fontSetup();
    std::call_once(setup.started, [&setup] {
        setup.done = std::async(std::launch::async, [] { FcInit(); }).share();
    });
}

// Looks in three places: this thread's last font, the requests seen so far, and the files already
// loaded. Point size and colour are not part of the key, because a FaceMetrics is independent of
// both.
const FaceMetrics& faceFor(const FontSpec& font) {
    // A report uses two or three fonts: the last one asked for on this thread is kept at hand.
    thread_local const FaceMetrics* last = nullptr;
    thread_local FaceKey lastKey;
    // Compared field by field: the key, a copy of the face name, is made only when it changes.
    if (last != nullptr && std::get<1>(lastKey) == font.weight &&
        std::get<2>(lastKey) == font.italic && std::get<0>(lastKey) == font.face) {
        return *last;
    }
    FaceKey key{font.face, font.weight, font.italic};

    Faces& all = faces();
    // Held through matching and loading, so two threads that ask for the same new font load it
    // once; others wait meanwhile.
    std::lock_guard lock(all.mutex);
    // A new key gets a null slot, which is filled below.
    const FaceMetrics*& slot = all.byKey[key];
    if (slot == nullptr) {
        std::pair<std::string, int> file = matchFace(font.face, font.weight, font.italic);
        std::unique_ptr<FaceMetrics>& owned = all.byFile[file];
        if (!owned) owned = std::make_unique<FaceMetrics>(file.first, file.second);
        slot = owned.get();
    }
    last = slot;
    lastKey = std::move(key);
    return *slot;
}

std::u32string decodeUtf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = s[i];
        int extra = 0;
        char32_t c = 0;
        char32_t min = 0;
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1, c = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2, c = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3, c = b & 0x07, min = 0x10000;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        // The last byte of the sequence must lie inside the text; one cut off at the end is
        // malformed.
        bool good = i + static_cast<std::size_t>(extra) < n;
        for (int k = 0; good && k < extra; ++k, ++j) {
            if ((s[j] & 0xC0) != 0x80) {
                good = false;
            } else {
                c = (c << 6) | (s[j] & 0x3F);
            }
        }
        // Also rejects overlong forms (C0 80 would give 0, below the minimum 0x80), surrogates and
        // values beyond Unicode.
        if (!good || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out.push_back(0xFFFD);
            // Only the lead byte is skipped, so a good character after a broken sequence survives:
            // E2 41 gives U+FFFD and then "A".
            ++i;
            continue;
        }
        out.push_back(c);
        i = j;
    }
    return out;
}

// Advances are added as integers and converted once, so rounding does not build up along the text.
// No kerning is applied.
double textWidthMils(const FontSpec& font, std::string_view text) {
    const FaceMetrics& face = faceFor(font);
    long units = 0;
    bool ascii = true;
    for (char ch : text) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
    // ASCII bytes are their own code points, so this path gives the same sum without building a
    // decoded string.
    if (ascii) {
        for (char ch : text) units += face.advance(face.glyphOf(static_cast<unsigned char>(ch)));
    } else {
        for (char32_t c : decodeUtf8(text)) units += face.advance(face.glyphOf(c));
    }
    return pointsToMils(static_cast<double>(units), face, font.pointSize);
}

GlyphRun glyphRunOf(const PlacedText& t) {
    GlyphRun run;
    const FaceMetrics& face = faceFor(t.font);
    run.face = &face;
    const std::u32string chars = decodeUtf8(t.text);
    run.glyphs.reserve(chars.size());
    run.x.reserve(chars.size());
    long units = 0;
    std::vector<long> at;
    at.reserve(chars.size());
    for (char32_t c : chars) {
        const std::uint32_t g = face.glyphOf(c);
        run.glyphs.push_back(g);
        // Positions are kept in design units at first, because the left edge depends on the total
        // width for right and centred text.
        at.push_back(units);
        units += face.advance(g);
    }
    run.width = pointsToMils(static_cast<double>(units), face, t.font.pointSize);
    run.left = t.anchorX;
    // With an anchor of 1000 and a width of 200, the run starts at 800 when right-aligned, 900
    // when centred and 1000 otherwise.
    if (t.align == Align::kRight) run.left -= run.width;
    if (t.align == Align::kCenter) run.left -= run.width / 2;
    for (long u : at) {
        run.x.push_back(run.left + pointsToMils(static_cast<double>(u), face, t.font.pointSize));
    }
    return run;
}

double digitWidthMils(const FontSpec& font) {
    const FaceMetrics& face = faceFor(font);
    return pointsToMils(face.advance(face.glyphOf(U'0')), face, font.pointSize);
}

double ascentMils(const FontSpec& font) { return faceFor(font).ascentMils(font.pointSize); }

// Ascent plus descent only; the font's own line gap is not included.
double lineHeightMils(const FontSpec& font) {
    const FaceMetrics& face = faceFor(font);
    return face.ascentMils(font.pointSize) + face.descentMils(font.pointSize);
}

// The adapter has no state of its own, so one shared instance serves all callers.
const TextMeasure& fontFileMeasure() {
    struct FontFiles final : TextMeasure {
        double textWidth(const FontSpec& f, std::string_view text) const override {
            return textWidthMils(f, text);
        }
        double digitWidth(const FontSpec& f) const override { return digitWidthMils(f); }
        double ascent(const FontSpec& f) const override { return ascentMils(f); }
        double lineHeight(const FontSpec& f) const override { return lineHeightMils(f); }
    };
    static const FontFiles measure;
    return measure;
}

}  // namespace kolva::report
