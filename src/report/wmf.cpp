// Placeable Windows metafile writer.
//
// All integers little-endian; WORD = u16, DWORD = u32, SHORT = i16. Record sizes count WORDs and
// include the record's own size and function fields.
//
//   file        := placeable header records* eof
//   placeable   := DWORD 0x9AC6CDD7            key
//                  WORD  0                     handle
//                  SHORT left top right bottom bounding box: 0, 0, paper width, paper height
//                  WORD  1000                  logical units per inch
//                  DWORD 0                     reserved
//                  WORD  checksum              XOR of the 10 WORDs above
//   header      := WORD  1                     memory metafile
//                  WORD  9                     header size in WORDs
//                  WORD  0x0300                version
//                  DWORD size                  WORDs of header + records + eof
//                  WORD  objects               most object slots used at once
//                  DWORD maxRecord             WORDs of the largest record
//                  WORD  0                     unused
//   record      := DWORD words  WORD function  params
//   eof         := DWORD 3  WORD 0x0000
//
// Records written, in this order:
//   SETMAPMODE(0x0103)      WORD 8 (MM_ANISOTROPIC)
//   SETWINDOWORG(0x020B)    SHORT y, x = 0, 0
//   SETWINDOWEXT(0x020C)    SHORT y, x = paper height, width
//   SETBKMODE(0x0102)       WORD 1 (TRANSPARENT)
//   CREATEPENINDIRECT(0x02FA)   WORD style 5 (PS_NULL), SHORT width x, y = 0, 0, DWORD colour 0
//   CREATEBRUSHINDIRECT(0x02FC) WORD style 1 (BS_NULL), DWORD colour 0, WORD hatch 0
//   SELECTOBJECT(0x012D) 0, SELECTOBJECT 1
//   RECTANGLE(0x041B)       SHORT bottom, right, top, left = the whole paper, drawn invisibly
//                           (renderers that fit the drawn content to the picture then keep scale)
//   per text, when its font changes:
//     CREATEFONTINDIRECT(0x02FB) LOGFONT: SHORT height (negative: em height in mils), width 0,
//       escapement 0, orientation 0, weight; BYTE italic, underline, strikeout 0, charset 1,
//       out precision 0, clip precision 0, quality 0, pitch and family 0x22 (variable, swiss);
//       32 BYTES face name, NUL-padded; it takes the lowest free slot: 2 for the first font,
//       then 3 and 2 by turns
//     SELECTOBJECT of the new font
//     DELETEOBJECT of the font before it, once it is no longer selected
//   per text, when its colour changes: SETTEXTCOLOR(0x0209) DWORD 0x00BBGGRR
//   per text, when its alignment changes: SETTEXTALIGN(0x012E) WORD 0x18 | 0 (left),
//     6 (centre) or 2 (right): the reference point is on the baseline
//   per text: EXTTEXTOUT(0x0A32) SHORT y, x, SHORT length, WORD options 0, BYTES text padded
//     with one NUL to an even length
//   per line: CREATEPENINDIRECT solid (style 0) of the line's width in the lowest free slot (the
//     one of 2 and 3 that the font does not hold), SELECTOBJECT it, MOVETO(0x0214) SHORT y, x,
//     LINETO(0x0213) SHORT y, x, SELECTOBJECT 0, DELETEOBJECT of the pen
//   DELETEOBJECT of every slot still held
#include "report/wmf.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "host/text.h"

namespace kolva::report {
namespace {

enum Function : std::uint16_t {
    kEof = 0x0000,
    kSetBkMode = 0x0102,
    kSetMapMode = 0x0103,
    kSelectObject = 0x012D,
    kSetTextAlign = 0x012E,
    kDeleteObject = 0x01F0,
    kSetTextColor = 0x0209,
    kSetWindowOrg = 0x020B,
    kSetWindowExt = 0x020C,
    kCreatePenIndirect = 0x02FA,
    kCreateFontIndirect = 0x02FB,
    kCreateBrushIndirect = 0x02FC,
    kLineTo = 0x0213,
    kMoveTo = 0x0214,
    kRectangle = 0x041B,
    kExtTextOut = 0x0A32,
};

constexpr std::uint16_t kTaBaseline = 0x18, kTaLeft = 0, kTaCenter = 6, kTaRight = 2;
constexpr std::uint16_t kNullPenSlot = 0, kNullBrushSlot = 1;
// Slots 2 and 3 hold the current font and the one about to replace it, or the font and a line's
// pen; an object is deleted only once another one is selected in its place.
constexpr std::uint16_t kSlotA = 2, kSlotB = 3;
constexpr std::uint16_t otherSlot(std::uint16_t slot) { return slot == kSlotA ? kSlotB : kSlotA; }

class Writer {
  public:
    void u16(std::uint16_t v) {
        out_.push_back(static_cast<std::uint8_t>(v & 0xFF));
        out_.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    void i16(int v) { u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(clamp16(v)))); }
    void u32(std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v & 0xFFFF));
        u16(static_cast<std::uint16_t>(v >> 16));
    }
    void u8(std::uint8_t v) { out_.push_back(v); }
    void bytes(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }

    // Starts a record; end() fills in its size.
    void begin(Function f) {
        recordStart_ = out_.size();
        u32(0);
        u16(f);
    }
    void end() {
        const std::size_t words = (out_.size() - recordStart_) / 2;
        maxRecord_ = std::max(maxRecord_, words);
        patch32(recordStart_, static_cast<std::uint32_t>(words));
    }
    void patch16(std::size_t at, std::uint16_t v) {
        out_[at] = static_cast<std::uint8_t>(v & 0xFF);
        out_[at + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    void patch32(std::size_t at, std::uint32_t v) {
        patch16(at, static_cast<std::uint16_t>(v & 0xFFFF));
        patch16(at + 2, static_cast<std::uint16_t>(v >> 16));
    }
    std::size_t size() const { return out_.size(); }
    std::size_t maxRecord() const { return maxRecord_; }
    std::vector<std::uint8_t>& data() { return out_; }

    static int clamp16(int v) { return std::clamp(v, -32768, 32767); }

  private:
    std::vector<std::uint8_t> out_;
    std::size_t recordStart_ = 0;
    std::size_t maxRecord_ = 0;
};

void record1(Writer& w, Function f, std::uint16_t a) {
    w.begin(f);
    w.u16(a);
    w.end();
}

void recordYX(Writer& w, Function f, int y, int x) {
    w.begin(f);
    w.i16(y);
    w.i16(x);
    w.end();
}

void createPen(Writer& w, std::uint16_t style, int width, std::uint32_t color) {
    w.begin(kCreatePenIndirect);
    w.u16(style);
    w.i16(width);
    w.i16(0);
    w.u32(color);
    w.end();
}

void createFont(Writer& w, const FontSpec& f) {
    w.begin(kCreateFontIndirect);
    // Negative height: the em height, so the text is as large as the point size says.
    w.i16(-static_cast<int>(std::lround(f.pointSize * 1000.0 / 72.0)));
    w.i16(0);  // width: the font's own
    w.i16(0);  // escapement
    w.i16(0);  // orientation
    w.i16(f.weight);
    w.u8(f.italic ? 1 : 0);
    w.u8(f.underline ? 1 : 0);
    w.u8(0);     // strikeout
    w.u8(1);     // DEFAULT_CHARSET
    w.u8(0);     // OUT_DEFAULT_PRECIS
    w.u8(0);     // CLIP_DEFAULT_PRECIS
    w.u8(0);     // DEFAULT_QUALITY
    w.u8(0x22);  // VARIABLE_PITCH | FF_SWISS
    std::string face = toWindows1252(f.face).substr(0, 31);
    face.resize(32, '\0');
    w.bytes(face);
    w.end();
}

std::uint16_t alignFlags(Align a) {
    switch (a) {
        case Align::kLeft:
            return kTaBaseline | kTaLeft;
        case Align::kCenter:
            return kTaBaseline | kTaCenter;
        case Align::kRight:
            return kTaBaseline | kTaRight;
    }
    return kTaBaseline;
}

std::uint32_t colorOf(const FontSpec& f) { return f.autoColor ? 0u : (f.color & 0x00FFFFFFu); }

}  // namespace

std::string toWindows1252(std::string_view utf8) {
    // Code points 0x80..0x9F of Windows-1252 that differ from Latin-1.
    static constexpr struct {
        char32_t cp;
        unsigned char byte;
    } kExtra[] = {{0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85},
                  {0x2020, 0x86}, {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A},
                  {0x2039, 0x8B}, {0x0152, 0x8C}, {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92},
                  {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95}, {0x2013, 0x96}, {0x2014, 0x97},
                  {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B}, {0x0153, 0x9C},
                  {0x017E, 0x9E}, {0x0178, 0x9F}};
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        // Only well-formed UTF-8 is a character: an overlong form (C0 80 would be a NUL inside
        // the record), a surrogate or a cut sequence is a "?" for each of its bytes.
        const host::Utf8Char ch = host::decodeUtf8(utf8, i);
        i += ch.length;
        const char32_t cp = ch.codePoint;
        if (!ch.valid) {
            out.push_back('?');
            continue;
        }
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            out.push_back(static_cast<char>(cp));
            continue;
        }
        char b = '?';
        for (const auto& e : kExtra) {
            if (e.cp == cp) b = static_cast<char>(e.byte);
        }
        out.push_back(b);
    }
    return out;
}

std::vector<std::uint8_t> encodeWmf(const Page& page, int paperWidth, int paperHeight) {
    Writer w;
    // Placeable header.
    w.u32(0x9AC6CDD7u);
    w.u16(0);
    w.i16(0);
    w.i16(0);
    w.i16(paperWidth);
    w.i16(paperHeight);
    w.u16(1000);
    w.u32(0);
    std::uint16_t checksum = 0;
    for (std::size_t i = 0; i < 20; i += 2) {
        checksum ^= static_cast<std::uint16_t>(w.data()[i] | (w.data()[i + 1] << 8));
    }
    w.u16(checksum);

    // META_HEADER; size, objects and largest record are filled in at the end.
    const std::size_t headerAt = w.size();
    w.u16(1);
    w.u16(9);
    w.u16(0x0300);
    w.u32(0);
    w.u16(0);
    w.u32(0);
    w.u16(0);

    record1(w, kSetMapMode, 8);
    recordYX(w, kSetWindowOrg, 0, 0);
    recordYX(w, kSetWindowExt, paperHeight, paperWidth);
    record1(w, kSetBkMode, 1);

    createPen(w, 5, 0, 0);          // PS_NULL, slot 0
    w.begin(kCreateBrushIndirect);  // BS_NULL, slot 1
    w.u16(1);
    w.u32(0);
    w.u16(0);
    w.end();
    record1(w, kSelectObject, kNullPenSlot);
    record1(w, kSelectObject, kNullBrushSlot);
    w.begin(kRectangle);
    w.i16(paperHeight);
    w.i16(paperWidth);
    w.i16(0);
    w.i16(0);
    w.end();
    std::uint16_t objects = 2;

    const FontSpec* font = nullptr;
    std::optional<std::uint16_t> fontSlot;
    std::optional<std::uint32_t> color;
    std::optional<std::uint16_t> align;
    for (const PlacedText& t : page.texts) {
        if (font == nullptr || !(*font == t.font)) {
            const std::uint16_t slot = fontSlot ? otherSlot(*fontSlot) : kSlotA;
            createFont(w, t.font);
            record1(w, kSelectObject, slot);
            if (fontSlot) record1(w, kDeleteObject, *fontSlot);
            objects = std::max<std::uint16_t>(objects, fontSlot ? 4 : 3);
            fontSlot = slot;
            font = &t.font;
        }
        if (color != colorOf(t.font)) {
            color = colorOf(t.font);
            w.begin(kSetTextColor);
            w.u32(*color);
            w.end();
        }
        if (align != alignFlags(t.align)) {
            align = alignFlags(t.align);
            record1(w, kSetTextAlign, *align);
        }
        std::string s = toWindows1252(t.text).substr(0, 32767);
        w.begin(kExtTextOut);
        w.i16(t.baselineY);
        w.i16(t.anchorX);
        w.i16(static_cast<int>(s.size()));
        w.u16(0);
        if (s.size() % 2 != 0) s.push_back('\0');
        w.bytes(s);
        w.end();
    }
    for (const PlacedLine& l : page.lines) {
        createPen(w, 0, l.widthMils, 0);
        objects = std::max<std::uint16_t>(objects, fontSlot ? 4 : 3);
        const std::uint16_t slot = fontSlot ? otherSlot(*fontSlot) : kSlotA;
        record1(w, kSelectObject, slot);
        recordYX(w, kMoveTo, l.y1, l.x1);
        recordYX(w, kLineTo, l.y2, l.x2);
        record1(w, kSelectObject, kNullPenSlot);
        record1(w, kDeleteObject, slot);
    }
    if (fontSlot) record1(w, kDeleteObject, *fontSlot);
    record1(w, kDeleteObject, kNullBrushSlot);
    record1(w, kDeleteObject, kNullPenSlot);

    w.begin(kEof);
    w.end();

    w.patch32(headerAt + 6, static_cast<std::uint32_t>((w.size() - headerAt) / 2));
    w.patch16(headerAt + 10, objects);
    w.patch32(headerAt + 12, static_cast<std::uint32_t>(w.maxRecord()));
    return std::move(w.data());
}

Status writeWmf(const Page& page, int paperWidth, int paperHeight, const std::string& path) {
    const std::vector<std::uint8_t> bytes = encodeWmf(page, paperWidth, paperHeight);
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        if (f) {
            f.write(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<std::streamsize>(bytes.size()));
            f.close();
            if (f) return Status::Ok();
        }
    }
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return Status::IoError("cannot write the page image " + path);
}

}  // namespace kolva::report
