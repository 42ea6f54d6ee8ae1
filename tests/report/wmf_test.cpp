// The metafile writer: the bytes of a small page against the grammar, and statement pages read
// back by an independent renderer (libwmf's wmf2svg).
#include "report/wmf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "fixture.h"
#include "report/report.h"
#include "support/command.h"
#include "support/numbers.h"

namespace kolva::report {
namespace {

using Bytes = std::vector<std::uint8_t>;

void u16(Bytes& b, std::uint16_t v) {
    b.push_back(v & 0xFF);
    b.push_back(v >> 8);
}
void u32(Bytes& b, std::uint32_t v) {
    u16(b, v & 0xFFFF);
    u16(b, v >> 16);
}
void rec(Bytes& b, std::uint16_t function, std::initializer_list<std::uint16_t> params) {
    u32(b, static_cast<std::uint32_t>(3 + params.size()));
    u16(b, function);
    for (std::uint16_t p : params) u16(b, p);
}

std::uint16_t neg(int v) { return static_cast<std::uint16_t>(static_cast<std::int16_t>(v)); }

TEST(Wmf, BytesOfAPageWithOneTextAndOneLine) {
    Page page;
    PlacedText t;
    t.text = "Hoy";  // odd length: padded with one NUL
    t.anchorX = 500;
    t.baselineY = 1200;
    t.align = Align::kRight;
    t.font.color = 0x00112233;
    t.font.autoColor = false;
    page.texts.push_back(t);
    page.lines.push_back(PlacedLine{100, 2000, 4000, 2000, 10});

    // The expected file, written out from the format description.
    Bytes e;
    u32(e, 0x9AC6CDD7);
    u16(e, 0);
    for (std::uint16_t v : {0, 0, 8500, 11000}) u16(e, v);
    u16(e, 1000);
    u32(e, 0);
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < 20; i += 2) sum ^= static_cast<std::uint16_t>(e[i] | e[i + 1] << 8);
    u16(e, sum);
    const std::size_t header = e.size();
    for (std::uint16_t v : {1, 9, 0x0300}) u16(e, v);
    u32(e, 0);   // size, patched below
    u16(e, 4);   // null pen, null brush, font, line pen
    u32(e, 28);  // CREATEFONTINDIRECT: 3 + 25 words
    u16(e, 0);
    rec(e, 0x0103, {8});
    rec(e, 0x020B, {0, 0});
    rec(e, 0x020C, {11000, 8500});
    rec(e, 0x0102, {1});
    rec(e, 0x02FA, {5, 0, 0, 0, 0});
    rec(e, 0x02FC, {1, 0, 0, 0});
    rec(e, 0x012D, {0});
    rec(e, 0x012D, {1});
    rec(e, 0x041B, {11000, 8500, 0, 0});
    // CREATEFONTINDIRECT: height -111, width, escapement, orientation 0, weight 400, italic 0,
    // underline 0, strikeout 0, charset 1, precisions and quality 0, pitch and family 0x22,
    // face "Arial" in 32 bytes.
    u32(e, 28);
    u16(e, 0x02FB);
    for (std::uint16_t v :
         {neg(-111), std::uint16_t{0}, std::uint16_t{0}, std::uint16_t{0}, std::uint16_t{400}})
        u16(e, v);
    for (std::uint8_t v : {0, 0, 0, 1, 0, 0, 0, 0x22}) e.push_back(v);
    const std::string face = "Arial";
    for (std::size_t i = 0; i < 32; ++i) e.push_back(i < face.size() ? face[i] : 0);
    rec(e, 0x012D, {2});
    rec(e, 0x0209, {0x2233, 0x0011});
    rec(e, 0x012E, {0x18 | 2});
    rec(e, 0x0A32, {1200, 500, 3, 0, 'H' | 'o' << 8, 'y'});
    rec(e, 0x02FA, {0, 10, 0, 0, 0});
    rec(e, 0x012D, {3});
    rec(e, 0x0214, {2000, 100});
    rec(e, 0x0213, {2000, 4000});
    rec(e, 0x012D, {0});
    rec(e, 0x01F0, {3});
    rec(e, 0x01F0, {2});
    rec(e, 0x01F0, {1});
    rec(e, 0x01F0, {0});
    rec(e, 0x0000, {});
    const auto words = static_cast<std::uint32_t>((e.size() - header) / 2);
    e[header + 6] = words & 0xFF;
    e[header + 7] = (words >> 8) & 0xFF;
    e[header + 8] = (words >> 16) & 0xFF;

    const Bytes got = encodeWmf(page, 8500, 11000);
    ASSERT_EQ(got.size(), e.size());
    for (std::size_t i = 0; i < e.size(); ++i) {
        ASSERT_EQ(got[i], e[i]) << "byte " << i;
    }
}

TEST(Wmf, TextsAreWindows1252AndEvenLengthsAreNotPadded) {
    EXPECT_EQ(toWindows1252("PEÑA €"),
              "PE\xD1"
              "A \x80");
    EXPECT_EQ(toWindows1252("日"), "?");
    EXPECT_EQ(toWindows1252("\xC3"), "?") << "a cut sequence";
    Page page;
    PlacedText t;
    t.text = "Hola";
    page.texts.push_back(t);
    const Bytes b = encodeWmf(page, 8500, 11000);
    // The EXTTEXTOUT record: 3 + 4 + 2 words, no pad.
    const Bytes needle = {9, 0, 0, 0, 0x32, 0x0A};
    auto it = std::search(b.begin(), b.end(), needle.begin(), needle.end());
    ASSERT_NE(it, b.end());
    EXPECT_EQ(std::string(it + 14, it + 18), "Hola");
}

// Only well-formed UTF-8 becomes a character: an overlong form (C0 80 spells NUL), a surrogate
// or a value above U+10FFFF is a "?" per byte, as any other malformed byte, and never a NUL inside
// the text record.
TEST(Wmf, MalformedUtf8BecomesQuestionMarks) {
    struct Case {
        std::string utf8, expected;
    };
    const Case cases[] = {
        {"A\xC0\x80"
         "B",
         "A??B"},                 // overlong NUL
        {"\xE0\x81\x81", "???"},  // overlong 'A' in three bytes
        {"\xC1\x81", "??"},       // overlong 'A' in two bytes
        {"\xED\xA0\x80"
         "x",
         "???x"},                              // high surrogate
        {"\xED\xBF\xBF", "???"},               // low surrogate
        {"\xF4\x90\x80\x80", "????"},          // above U+10FFFF
        {"\xC3\x91\xE2\x82\xAC", "\xD1\x80"},  // well-formed: Ñ €
    };
    for (const Case& c : cases) {
        const std::string got = toWindows1252(c.utf8);
        EXPECT_EQ(got, c.expected) << testing::PrintToString(c.utf8);
        EXPECT_EQ(got.find('\0'), std::string::npos) << testing::PrintToString(c.utf8);
    }
    Page page;
    PlacedText t;
    t.text = "AB\xC0\x80";
    page.texts.push_back(t);
    const Bytes b = encodeWmf(page, 8500, 11000);
    const Bytes needle = {9, 0, 0, 0, 0x32, 0x0A};
    auto it = std::search(b.begin(), b.end(), needle.begin(), needle.end());
    ASSERT_NE(it, b.end());
    EXPECT_EQ(std::string(it + 14, it + 18), "AB??");
}

using kolva::test::run;

// Plays the object records of a metafile against the player's object table: a created object
// takes the lowest free slot, only live slots are selected, and an object is deleted while
// selected only in the closing run of deletions, when nothing is drawn any more. Returns the first
// breach, or "" when the file keeps the rules.
std::string objectTableBreach(const Bytes& b) {
    auto word = [&](std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); };
    const std::size_t start = 22 + 18;  // placeable header, then the metafile header
    const std::uint16_t slots = word(22 + 10);
    std::vector<int> kind(slots, -1);  // -1 free, else the kind of object (0 pen, 1 brush, 2 font)
    int selected[3] = {-1, -1, -1};
    std::string deletedWhileSelected;  // a breach unless only deletions follow
    for (std::size_t at = start; at + 6 <= b.size();) {
        const std::uint32_t words = word(at) | static_cast<std::uint32_t>(word(at + 2)) << 16;
        const std::uint16_t fn = word(at + 4);
        const std::string where = "record at byte " + std::to_string(at);
        if (fn == 0x0000) break;
        if (fn != 0x01F0 && !deletedWhileSelected.empty()) return deletedWhileSelected;
        if (fn == 0x02FA || fn == 0x02FC || fn == 0x02FB) {
            auto free = std::find(kind.begin(), kind.end(), -1);
            if (free == kind.end()) return where + ": no free slot of " + std::to_string(slots);
            *free = fn == 0x02FA ? 0 : fn == 0x02FC ? 1 : 2;
        } else if (fn == 0x012D) {
            const std::uint16_t n = word(at + 6);
            if (n >= slots || kind[n] < 0)
                return where + ": selects free slot " + std::to_string(n);
            selected[kind[n]] = n;
        } else if (fn == 0x01F0) {
            const std::uint16_t n = word(at + 6);
            if (n >= slots || kind[n] < 0)
                return where + ": deletes free slot " + std::to_string(n);
            if (selected[kind[n]] == n) {
                deletedWhileSelected = where + ": deletes the selected object in slot " +
                                       std::to_string(n) + " and draws on";
                selected[kind[n]] = -1;
            }
            kind[n] = -1;
        } else if (fn == 0x0A32 && selected[2] < 0) {
            return where + ": text without a font";
        }
        at += 2 * words;
    }
    for (std::size_t n = 0; n < kind.size(); ++n)
        if (kind[n] >= 0) return "slot " + std::to_string(n) + " still held at the end";
    return "";
}

TEST(Wmf, FontsAreReplacedWithoutDeletingTheSelectedOne) {
    struct Case {
        const char* why;
        std::vector<double> sizes;  // one text per size, in order
        bool line;
    };
    const Case cases[] = {
        {"one font", {8}, false},
        {"two fonts: the second takes slot 3, the first is deleted after", {8, 12}, false},
        {"three fonts: slots 2 and 3 by turns", {8, 12, 8}, false},
        {"a line after a font change takes the slot the font left", {8, 12}, true},
        {"a line on a page without text", {}, true},
    };
    for (const Case& c : cases) {
        Page page;
        for (double size : c.sizes) {
            PlacedText t;
            t.text = "Texto";
            t.font.pointSize = size;
            t.anchorX = 500;
            t.baselineY = 1000;
            page.texts.push_back(t);
        }
        if (c.line) page.lines.push_back(PlacedLine{100, 2000, 4000, 2000, 10});
        EXPECT_EQ(objectTableBreach(encodeWmf(page, 8500, 11000)), "") << c.why;
    }
}

TEST(Wmf, StatementPagesReadBackWithLibwmfHoldTheirTexts) {
    if (run("command -v wmf2svg").empty()) GTEST_SKIP() << "wmf2svg (libwmf-bin) not installed";
    testing_fixture::Loan loan;
    loan.addInstallments(45);
    Report report;
    ASSERT_TRUE(report.open().ok());
    ASSERT_TRUE(loan.printInto(report).ok());
    ASSERT_TRUE(report.finish().ok());
    const Document& doc = report.document();
    ASSERT_EQ(doc.pageFiles.size(), 2u);
    for (std::size_t i = 0; i < doc.pages.size(); ++i) {
        const std::string svgPath = doc.pageFiles[i] + ".svg";
        const std::string log = run("wmf2svg -o '" + svgPath + "' '" + doc.pageFiles[i] + "' 2>&1");
        std::ifstream in(svgPath);
        ASSERT_TRUE(in) << log;
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string svg = ss.str();
        std::filesystem::remove(svgPath);
        // The picture is the paper: libwmf scales 8.5 x 11 in to its own size.
        std::smatch m;
        ASSERT_TRUE(
            std::regex_search(svg, m, std::regex(R"re(<svg width="(\d+)" height="(\d+)")re")));
        const double width = test::decimal(m[1].str()), height = test::decimal(m[2].str());
        EXPECT_NEAR(width / height, 8500.0 / 11000.0, 0.005);
        // Every text of the page is in the picture; left-aligned texts where the page put them
        // (libwmf draws right-aligned text as centred, so their places are not comparable).
        std::multimap<std::string, std::pair<double, double>> drawn;
        static const std::regex textRe(
            R"re(<text[^>]*matrix\([^ ]+ [^ ]+ [^ ]+ [^ ]+ ([-0-9.]+) ([-0-9.]+)\)"\s*>([^<]*)</text>)re");
        for (auto it = std::sregex_iterator(svg.begin(), svg.end(), textRe);
             it != std::sregex_iterator(); ++it) {
            drawn.emplace((*it)[3], std::make_pair(test::decimal((*it)[1].str()),
                                                   test::decimal((*it)[2].str())));
        }
        std::size_t placed = 0;
        for (const PlacedText& t : doc.pages[i].texts) {
            auto range = drawn.equal_range(t.text);
            ASSERT_NE(range.first, range.second) << "page " << i + 1 << ": " << t.text;
            if (t.align != Align::kLeft) continue;
            bool found = false;
            for (auto it = range.first; it != range.second; ++it) {
                found |= std::abs(it->second.first - t.anchorX * width / 8500.0) < 1.0 &&
                         std::abs(it->second.second - t.baselineY * height / 11000.0) < 1.0;
            }
            EXPECT_TRUE(found) << "page " << i + 1 << ": " << t.text << " at " << t.anchorX << ","
                               << t.baselineY;
            ++placed;
        }
        EXPECT_GE(placed, 5u) << "the left-aligned texts of the header at least";
        EXPECT_EQ(drawn.size(), doc.pages[i].texts.size()) << "nothing more is drawn";
        const bool totalsPage = i + 1 == doc.pages.size();
        EXPECT_EQ(svg.find("<line") != std::string::npos, totalsPage) << "the rule of the totals";
        EXPECT_NE(svg.find(i == 0 ? ">Pagina    1<" : ">Pagina    2<"), std::string::npos);
    }
}

}  // namespace
}  // namespace kolva::report
