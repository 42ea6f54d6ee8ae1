// Text measures in mils, read from the font files themselves.
//
// A font's face is found once per process through fontconfig ("Arial" is Liberation Sans when
// fonts-liberation2 is installed, as every program of the desktop resolves it) and read once with
// FreeType: the character map, the advance of every glyph unhinted in design units, and the
// vertical measures. The result is an immutable table shared by every thread; measuring is
// adding up advances, with no lock and no call into FreeType or fontconfig.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "report/page.h"
#include "report/paginate.h"

namespace kolva::report {

// One face of a font file, as measured: immutable once built.
class FaceMetrics {
  public:
    // Reads the face `index` of `file`. Never fails: a file that cannot be read gives an empty
    // table whose glyphs have no width, and `error()` says why.
    FaceMetrics(std::string file, int index);
    ~FaceMetrics();
    FaceMetrics(const FaceMetrics&) = delete;
    FaceMetrics& operator=(const FaceMetrics&) = delete;

    const std::string& file() const { return file_; }
    int index() const { return index_; }
    const std::string& familyName() const { return family_; }
    const std::string& error() const { return error_; }
    int unitsPerEm() const { return unitsPerEm_; }

    // The glyph of a character (0, the missing glyph, when the face has none).
    std::uint32_t glyphOf(char32_t c) const {
        if (c < kDirect) return direct_[c];
        auto it = cmap_.find(c);
        return it == cmap_.end() ? 0 : it->second;
    }
    // Advance of a glyph in design units.
    int advance(std::uint32_t glyph) const {
        return glyph < advances_.size() ? advances_[glyph] : 0;
    }
    // Ascent and descent (both positive) of the face at `pointSize`, in mils.
    double ascentMils(double pointSize) const;
    double descentMils(double pointSize) const;
    // Underline position (below the baseline: positive) and thickness, in design units.
    int underlinePosition() const { return underlinePosition_; }
    int underlineThickness() const { return underlineThickness_; }

    // The FreeType face (FT_Face) the table was read from, kept open for the PDF writer's font
    // engine, which takes its own lock around it. Null when the file could not be read.
    void* ftFace() const { return face_; }

  private:
    static constexpr char32_t kDirect = 0x0250;  // Latin letters: looked up without hashing
    std::string file_;
    int index_ = 0;
    std::string family_;
    std::string error_;
    int unitsPerEm_ = 2048;
    int ascender_ = 0, descender_ = 0;  // design units, descender negative
    int underlinePosition_ = 0, underlineThickness_ = 0;
    std::vector<std::uint32_t> direct_ = std::vector<std::uint32_t>(kDirect, 0);
    std::unordered_map<char32_t, std::uint32_t> cmap_;
    std::vector<std::int32_t> advances_;
    void* face_ = nullptr;
};

// The face that `font` resolves to (by face name, weight and slant), found and read on first use
// and kept for the life of the process. Safe to call from any thread.
const FaceMetrics& faceFor(const FontSpec& font);

// Starts reading the system's font configuration (the part of finding the first face that does
// not depend on the face) on a thread of its own, so that a program that will print can do it
// while it reads its data. The first face found waits for it. Calling it again does nothing.
void startFontSetup();

// The characters of a UTF-8 text; a byte that starts no valid sequence is U+FFFD.
std::u32string decodeUtf8(std::string_view text);

// A placed text as glyphs: every glyph's left end from the paper's left edge, in mils, so that the
// run starts, ends or is centred at the text's anchor. Every painter draws these positions.
struct GlyphRun {
    const FaceMetrics* face = nullptr;
    std::vector<std::uint32_t> glyphs;
    std::vector<double> x;  // mils
    double left = 0;        // left end of the run, mils
    double width = 0;       // mils
};
GlyphRun glyphRunOf(const PlacedText& text);

// The measure of the page engine: these four functions, for the faces of the font files.
const TextMeasure& fontFileMeasure();

// Width of a UTF-8 text in the font: the sum of its glyphs' advances (no kerning).
double textWidthMils(const FontSpec& font, std::string_view text);
// Width of the digit "0" (every digit of the fonts used has the same advance).
double digitWidthMils(const FontSpec& font);
// Distance from the top of a line to the baseline.
double ascentMils(const FontSpec& font);
// Height of a line of the font (ascent plus descent).
double lineHeightMils(const FontSpec& font);

}  // namespace kolva::report
