// Output of a printed statement: the PDF read back with poppler, print to file with copies, and
// printing through the private CUPS daemon of scripts/with-services.sh (a cups-pdf printer and a
// raw queue that saves the job as it arrives).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "fixture.h"
#include "report/printer.h"
#include "report/report.h"
#include "support/command.h"
#include "support/files.h"
#include "support/numbers.h"
#include "support/small_fs.h"

namespace kolva::report {
namespace {

namespace fs = std::filesystem;

using kolva::test::run;

// Single quotes keep spaces and most special characters of a path away from the shell. The path
// itself must hold no single quote, since that would end the quoting early.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Reads the number out of pdfinfo's "Pages:" row. A file pdfinfo cannot read has no such row and
// gives -1, which differs from any real count; waitForJob relies on this and takes a file only
// when the result is above zero.
int pdfPages(const fs::path& pdf) {
    std::smatch m;
    const std::string info = run("pdfinfo " + quoted(pdf) + " 2>&1");
    static const std::regex pages(R"(Pages:\s+(\d+))");
    return std::regex_search(info, m, pages) ? std::stoi(m[1]) : -1;
}

std::string pdfPageSize(const fs::path& pdf) {
    std::smatch m;
    const std::string info = run("pdfinfo " + quoted(pdf) + " 2>&1");
    static const std::regex size(R"(Page size:\s+([^\n]*))");
    // Without a "Page size:" row the whole pdfinfo output is returned, error text included, so a
    // failed comparison shows what pdfinfo said instead of an empty string.
    return std::regex_search(info, m, size) ? std::string(m[1]) : info;
}

std::vector<std::string> textLines(const fs::path& pdf) {
    std::vector<std::string> lines;
    // The -layout option keeps columns that stand side by side on one output line, which hasLine
    // depends on. The lone dash sends the text to standard output instead of a file next to the
    // PDF.
    std::istringstream in(run("pdftotext -layout " + quoted(pdf) + " - 2>&1"));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// True when some line holds the tokens in this order (separated by anything).
bool hasLine(const std::vector<std::string>& lines, const std::vector<std::string>& tokens) {
    for (const std::string& l : lines) {
        std::size_t pos = 0;
        bool all = true;
        for (const std::string& t : tokens) {
            // The search resumes behind the previous token, so the same characters cannot serve
            // two tokens. For {"000", "3,000,000"} a line holding just 3,000,000 fails: "000" is
            // found at 2, the search goes on from 5, and the second token is no longer there.
            pos = l.find(t, pos);
            if (pos == std::string::npos) {
                all = false;
                break;
            }
            pos += t.size();
        }
        if (all) return true;
    }
    return false;
}

// Serves the failure messages and the patterns that run over the whole text; the newline put back
// after each line keeps a match that excludes newlines within its line.
std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

class TempDir {
  public:
    TempDir() {
        std::string t = (fs::temp_directory_path() / "kolva-out-XXXXXX").string();
        // mkdtemp writes the chosen name over the six X characters in the buffer it gets and
        // returns that buffer, so it needs a writable string that ends in them, not a temporary or
        // a literal.
        path_ = mkdtemp(t.data());
    }
    ~TempDir() {
        // The error_code overload is used because a destructor must not throw: a file that cannot
        // be removed leaves a folder behind instead of ending the test program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// A fixture statement of 60 installments: two pages.
struct Statement {
    testing_fixture::Loan loan;
    Report report;
    Statement(int rows = 60) {
        loan.addInstallments(rows);
        loan.add({80010, 0, 0, 0, 0, "0101"});
        EXPECT_TRUE(report.open().ok());
        EXPECT_TRUE(loan.printInto(report).ok());
        EXPECT_TRUE(report.finish().ok());
    }
    // The reference points into the report member, so it is valid as long as this Statement lives.
    const Document& doc() const { return report.document(); }
};

// The shell's command -v prints something just for a program it finds, so empty output means the
// tools are missing and the tests that read PDFs back skip themselves.
bool havePoppler() { return !run("command -v pdftotext pdfinfo").empty(); }

TEST(Pdf, StatementReadsBackWithItsBlocksLinesTotalsAndPageNumbers) {
    if (!havePoppler()) GTEST_SKIP() << "poppler-utils not installed";
    Statement st;
    // Fatal, because the later checks look for a header on page 2 and for lines that fall on it.
    ASSERT_EQ(st.doc().pages.size(), 2u);
    TempDir dir;
    const fs::path pdf = dir.path() / "statement.pdf";
    ASSERT_TRUE(writePdf(st.doc(), pdf.string()).ok());

    EXPECT_EQ(pdfPages(pdf), 2);
    // Letter paper is 8.5 by 11 inches; at 72 points to the inch that is 612 by 792.
    EXPECT_EQ(pdfPageSize(pdf), "612 x 792 pts (letter)");
    const std::string fonts = run("pdffonts " + quoted(pdf));
    EXPECT_NE(fonts.find("LiberationSans"), std::string::npos) << fonts;
    // Columns: name, type, encoding, emb, sub, uni, object ID.
    static const std::regex fontRow(R"((\S+)\s+.*\s(yes|no)\s+(yes|no)\s+(yes|no)\s+\d+\s+\d+)");
    // The pattern finds its rows by the three yes/no columns, so the heading and the dashes under
    // it do not match. The count is kept because a table the pattern fails to match would
    // otherwise pass with no font looked at.
    int rows = 0;
    for (auto it = std::sregex_iterator(fonts.begin(), fonts.end(), fontRow);
         it != std::sregex_iterator(); ++it) {
        ++rows;
        EXPECT_EQ((*it)[2], "yes") << "font " << (*it)[1] << " not embedded";
    }
    EXPECT_GE(rows, 1) << fonts;
    // By the PDF standard an embedded subset carries a tag of letters and a plus sign before the
    // font name, so the plus tells a subset from a whole font.
    EXPECT_NE(fonts.find("+LiberationSans"), std::string::npos) << "a subset: " << fonts;
    // qpdf is an extra check of the file's structure, so its absence drops this block and not the
    // test.
    if (!run("command -v qpdf").empty()) {
        const std::string check = run("qpdf --check " + quoted(pdf) + " 2>&1");
        EXPECT_NE(check.find("No syntax or stream encoding errors"), std::string::npos) << check;
    }

    const std::vector<std::string> lines = textLines(pdf);
    const std::string all = joined(lines);
    // Page header, on both pages.
    EXPECT_TRUE(hasLine(lines, {"INDUSTRIAS QUELVORO S.A.", "Pagina    1"})) << all;
    // pdftotext rebuilds spacing from glyph positions and does not always keep runs of spaces.
    static const std::regex page2(R"(INDUSTRIAS QUELVORO S\.A\.\s+Pagina\s+2\b)");
    EXPECT_TRUE(std::regex_search(all, page2)) << all;
    EXPECT_TRUE(
        hasLine(lines, {"Sistema - Quelvoro", "Impresion de Libranzas", "Fecha :", "09.01.2020"}))
        << all;
    EXPECT_TRUE(
        hasLine(lines, {"Ref - Tnp:KOLVA", "SUPERVISOR", "NOMINA CENTRAL", "Hora :", "14.05.09"}))
        << all;
    // Employee line and loan block.
    EXPECT_TRUE(hasLine(lines, {"Empleado :", "E0001", "PEREZ GOMEZ ANA"})) << all;
    EXPECT_TRUE(hasLine(lines, {"Prestamo No. :", "LIB-0042", "Plazo :", "24"})) << all;
    EXPECT_TRUE(hasLine(lines, {"Clase :", "VIV", "VIVIENDA"})) << all;
    EXPECT_TRUE(hasLine(lines, {"Descripcion :", "PRESTAMO DE VIVIENDA", "Amortizacion :", "15"}))
        << all;
    EXPECT_TRUE(hasLine(lines, {"Forma de Pago :", "Q", "QUINCENAL", "1.50"})) << all;
    EXPECT_TRUE(hasLine(lines, {"Valor Prestamo :", "3,000,000", "Fecha :", "30.12.2019",
                                "Vlr Excento :", "2,800,000"}))
        << all;
    // The amount to pay agrees with the totals checked at the end: 3,109,770 of installments plus
    // 21,000 of insurance is 3,130,770.
    EXPECT_TRUE(
        hasLine(lines, {"Valor a Pagar :", "3,130,770", "Aprobado :", "04.01.2020", "0.35"}))
        << all;
    EXPECT_TRUE(hasLine(lines, {"Iniciacion :", "19.01.2020"})) << all;
    EXPECT_TRUE(hasLine(lines, {"Fecha", "Periodo", "Capital", "Intereses", "Cuota", "Saldo",
                                "Seguro", "Asociado"}))
        << all;
    // The opening line: number 000 and the loan's value as balance.
    EXPECT_TRUE(hasLine(lines, {"000", "3,000,000"})) << all;
    // Schedule lines on both pages, with their pictures.
    EXPECT_TRUE(
        hasLine(lines, {"19.01.2020", "001", "50,000", "1,800", "51,800", "2,950,000", "350", "!"}))
        << all;
    EXPECT_TRUE(hasLine(lines, {"19.01.2020", "002", "0101", "DESCUENTO LIBRANZA Q"})) << all;
    EXPECT_TRUE(hasLine(lines, {"22.06.2022", "061", "50,000", "1,859", "51,859"})) << all;
    // Totals: 60 x 50,000 capital; interest 1,800..1,859; installments; insurance 60 x 350.
    EXPECT_TRUE(hasLine(lines, {"Totales ..", "3,000,000", "109,770", "3,109,770", "21,000"}))
        << all;
}

// Binary mode gives the bytes as they stand. A file that cannot be opened gives an empty string,
// and two of those compare equal, so callers assert that the write went well before they compare.
std::string fileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(Pdf, TheSamePagesAtTheSameMomentGiveTheSameBytes) {
    if (!havePoppler()) GTEST_SKIP() << "poppler-utils not installed";
    Statement st(3);
    // A copy, because the statement gives out its document as const and the creation time has to
    // be set here.
    Document doc = st.doc();
    // A fixed creation time takes the clock out of the comparison: the two files may be written in
    // different seconds and must still be equal.
    doc.info.created = "2020-01-09T14:05:09";
    TempDir dir;
    const fs::path a = dir.path() / "a.pdf", b = dir.path() / "b.pdf", c = dir.path() / "c.pdf";
    ASSERT_TRUE(writePdf(doc, a.string()).ok());
    ASSERT_TRUE(writePdf(doc, b.string()).ok());
    EXPECT_EQ(fileBytes(a), fileBytes(b));
    const std::string info = run("pdfinfo " + quoted(a));
    EXPECT_NE(info.find("Title:           Impresion de Libranzas"), std::string::npos) << info;
    EXPECT_NE(info.find("Creator:         kolva"), std::string::npos) << info;
    EXPECT_NE(info.find("Thu Jan  9 14:05:09 2020"), std::string::npos) << info;
    // One second later must change the bytes, which shows that the given time reaches the file and
    // that the equality above is not due to a date left out.
    doc.info.created = "2020-01-09T14:05:10";
    ASSERT_TRUE(writePdf(doc, c.string()).ok());
    EXPECT_NE(fileBytes(a), fileBytes(c)) << "the date is the run's, not the wall clock's";
    // One text operator per text run, not one per glyph.
    const std::string qdf = run("qpdf --qdf --object-streams=disable " + quoted(a) + " - 2>&1");
    std::size_t runs = 0;
    static const std::regex showText(R"(T[Jj]\n)");
    runs = static_cast<std::size_t>(
        std::distance(std::sregex_iterator(qdf.begin(), qdf.end(), showText), {}));
    // The upper limit below would also hold for zero operators, so this check comes first and
    // shows the start of the output when nothing was found.
    EXPECT_GT(runs, 0u) << qdf.substr(0, 2000);
    std::size_t texts = 0;
    // Empty texts draw no glyphs and would loosen the limit if they were counted. Looking at the
    // first page alone is enough, as a statement of 3 installments fits on one.
    for (const PlacedText& t : doc.pages[0].texts) texts += t.text.empty() ? 0 : 1;
    EXPECT_LE(runs, texts) << "at most one glyph run per text";
}

// Where poppler finds the words of page 1: text -> (xMin, xMax) in points.
std::multimap<std::string, std::pair<double, double>> wordBoxes(const fs::path& pdf) {
    std::multimap<std::string, std::pair<double, double>> boxes;
    const std::string html = run("pdftotext -bbox -f 1 -l 1 " + quoted(pdf) + " - 2>&1");
    static const std::regex word(
        R"re(<word xMin="([0-9.]+)" yMin="[0-9.]+" xMax="([0-9.]+)" yMax="[0-9.]+">([^<]*)</word>)re");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), word);
         it != std::sregex_iterator(); ++it) {
        boxes.emplace((*it)[3],
                      std::make_pair(test::decimal((*it)[1].str()), test::decimal((*it)[2].str())));
    }
    return boxes;
}

TEST(Pdf, TextsStandWhereThePagePutsThem) {
    if (!havePoppler()) GTEST_SKIP() << "poppler-utils not installed";
    Statement st(3);
    TempDir dir;
    const fs::path pdf = dir.path() / "s.pdf";
    ASSERT_TRUE(writePdf(st.doc(), pdf.string()).ok());
    const auto boxes = wordBoxes(pdf);
    // Single words placed left, right (with offset) and centred; one point is 13.9 mils.
    std::size_t checked = 0;
    for (const PlacedText& t : st.doc().pages[0].texts) {
        // The boxes hold single words, so a text with a space in it has no entry of its own to be
        // found under.
        if (t.text.find(' ') != std::string::npos) continue;
        auto range = boxes.equal_range(t.text);
        ASSERT_NE(range.first, range.second) << t.text;
        // A thousand mils are one inch or 72 points, so an anchor at 500 mils is expected at 36
        // points.
        const double anchor = t.anchorX * 72.0 / 1000.0;
        bool found = false;
        for (auto it = range.first; it != range.second; ++it) {
            const auto [x0, x1] = it->second;
            // The anchor is the left edge, the right edge or the middle of the text depending on
            // its alignment, so the matching point of poppler's box is compared.
            const double at = t.align == Align::kLeft    ? x0
                              : t.align == Align::kRight ? x1
                                                         : (x0 + x1) / 2;
            // One box within 0.2 points, about 3 mils, is enough: the other boxes of the same word
            // belong to other places. Only the horizontal position is compared.
            found |= std::abs(at - anchor) < 0.2;
        }
        EXPECT_TRUE(found) << t.text << " anchored at " << t.anchorX << " mils";
        ++checked;
    }
    // Texts with spaces are passed over, so a floor on the number compared keeps the test from
    // succeeding with next to nothing looked at.
    EXPECT_GT(checked, 40u);
}

TEST(Pdf, LandscapeTurnsThePaper) {
    if (!havePoppler()) GTEST_SKIP() << "poppler-utils not installed";
    testing_fixture::Loan loan;
    loan.addInstallments(3);
    Report report;
    ReportSetup setup;
    setup.landscape = true;
    ASSERT_TRUE(report.open(setup).ok());
    ASSERT_TRUE(loan.printInto(report).ok());
    ASSERT_TRUE(report.finish().ok());
    TempDir dir;
    const fs::path pdf = dir.path() / "l.pdf";
    ASSERT_TRUE(writePdf(report.document(), pdf.string()).ok());
    // Width and height change places against the portrait size; the paper is still called letter.
    EXPECT_EQ(pdfPageSize(pdf), "792 x 612 pts (letter)");
    // Three installments of 50,000 capital make 150,000. Finding the totals shows that the content
    // was drawn on the turned page too.
    EXPECT_TRUE(hasLine(textLines(pdf), {"Totales ..", "150,000"}));
}

TEST(Pdf, PrintToFileRepeatsThePagesForEachCopy) {
    if (!havePoppler()) GTEST_SKIP() << "poppler-utils not installed";
    Statement st;
    TempDir dir;
    const struct {
        int copies;
        int pages;
        const char* reason;
    } cases[] = {
        {1, 2, "one copy"},
        {3, 6, "Qt does not repeat pages into a file: we do"},
        {0, 2, "no copies asked is one copy"},
    };
    for (const auto& c : cases) {
        PrinterSettings s;
        s.printerName = "no-such-printer";  // print to file does not go to the printer
        s.printToFile = true;
        // The copy count is part of the name, so each case reads its own file and not one left by
        // the case before.
        s.fileName = (dir.path() / ("copies" + std::to_string(c.copies) + ".pdf")).string();
        s.copies = c.copies;
        ASSERT_TRUE(printDocument(st.doc(), s).ok()) << c.reason;
        EXPECT_EQ(pdfPages(s.fileName), c.pages) << c.reason;
        const std::vector<std::string> lines = textLines(s.fileName);
        int first = 0;
        // The comparison adds 1 for a line that has the first page's header and 0 otherwise. Three
        // copies of two pages must give 3, which tells whole copies in sequence from six pages of
        // some other kind.
        for (const std::string& l : lines) first += l.find("Pagina    1") != std::string::npos;
        EXPECT_EQ(first, std::max(1, c.copies)) << c.reason << ": each copy starts at page 1";
    }
}

TEST(Pdf, AReportWithoutPageImagesWritesTheSamePdfAndNoImage) {
    testing_fixture::Loan loan;
    loan.addInstallments(120);
    // Index 0 holds the PDF made with page images and index 1 the one made without; they are
    // compared after both rounds.
    std::string bytes[2];
    for (const bool images : {true, false}) {
        SCOPED_TRACE(images ? "with page images" : "without page images");
        Report report;
        ReportSetup setup;
        setup.keepPages = false;
        setup.pageImages = images;
        // Both rounds need the same creation time, or the files would differ by their date alone.
        setup.info.created = "2024-03-01T10:20:30";
        ASSERT_TRUE(report.open(setup).ok());
        ASSERT_TRUE(loan.printInto(report).ok());
        ASSERT_TRUE(report.finish().ok());
        const Document& doc = report.document();
        ASSERT_GE(doc.pageCount, 3);
        ASSERT_FALSE(doc.pdfFile.empty());
        EXPECT_EQ(doc.pageFiles.size(), images ? static_cast<std::size_t>(doc.pageCount) : 0u);
        int files = 0;
        // The PDF's own folder is counted on disk as well, so an image written but left out of
        // pageFiles would be noticed.
        for (const auto& entry : fs::directory_iterator(fs::path(doc.pdfFile).parent_path())) {
            files += entry.path().extension() == ".wmf";
        }
        EXPECT_EQ(files, images ? doc.pageCount : 0) << "page images on disk";
        // Read while this round's report still exists, since the PDF belongs to the report and
        // goes away when it is released.
        std::ifstream in(doc.pdfFile, std::ios::binary);
        bytes[images ? 0 : 1].assign(std::istreambuf_iterator<char>(in), {});
    }
    // Two empty strings would be equal, so this has to hold for the comparison after it to mean
    // something. That comparison is a plain true/false check, which keeps binary data out of the
    // failure message.
    EXPECT_FALSE(bytes[0].empty());
    EXPECT_TRUE(bytes[0] == bytes[1]) << "the PDF does not depend on the page images";
}

TEST(Pdf, AReportThatKeepsNoPagesPrintsFromThePdfItWroteAsItWent) {
    if (!havePoppler()) GTEST_SKIP() << "poppler-utils not installed";
    testing_fixture::Loan loan;
    loan.addInstallments(150);
    Report report;
    ReportSetup setup;
    setup.keepPages = false;
    ASSERT_TRUE(report.open(setup).ok());
    ASSERT_TRUE(loan.printInto(report).ok());
    ASSERT_TRUE(report.finish().ok());
    const Document& doc = report.document();
    EXPECT_TRUE(doc.pages.empty()) << "no display list is kept";
    // Several pages are needed so that the counts of images and PDF pages below can go wrong
    // visibly.
    ASSERT_GE(doc.pageCount, 4);
    EXPECT_EQ(static_cast<int>(doc.pageFiles.size()), doc.pageCount) << "page images as ever";
    ASSERT_FALSE(doc.pdfFile.empty());
    EXPECT_EQ(pdfPages(doc.pdfFile), doc.pageCount);

    TempDir dir;
    PrinterSettings s;
    s.printToFile = true;
    s.fileName = (dir.path() / "one.pdf").string();
    ASSERT_TRUE(printDocument(doc, s).ok());
    EXPECT_EQ(pdfPages(s.fileName), doc.pageCount);
    EXPECT_TRUE(hasLine(textLines(s.fileName), {"Totales .."}));
    // With no pages kept there is just the finished PDF to hand over, and it holds each page once.
    // Asking for two copies must therefore fail instead of writing a file with one.
    s.copies = 2;
    s.fileName = (dir.path() / "two.pdf").string();
    const Status two = printDocument(doc, s);
    EXPECT_EQ(two.code(), StatusCode::kPrintFailed) << "copies need the pages: never one silently";
    // On Linux /dev/full accepts an open and fails each write with "no space left", which gives
    // that error without filling a disk. Systems without the device leave this part out.
    if (fs::exists("/dev/full")) {
        s.copies = 1;
        s.fileName = "/dev/full";
        const Status full = printDocument(doc, s);
        EXPECT_EQ(full.code(), StatusCode::kPrintFailed);
        EXPECT_NE(full.message().find("No space left on device"), std::string::npos)
            << full.message();
    }
    // The path is copied because doc refers to the report's own document, which release() may
    // change.
    const std::string pdf = doc.pdfFile;
    report.release();
    EXPECT_FALSE(fs::exists(pdf)) << "the report's own PDF goes with its page images";
}

// A PDF file that runs out of room fails whoever draws it: the caller, or the writer's own thread
// behind the caller. The failure is given at the latest when the pages are settled, again by
// every later call, and nothing waits for ever.
TEST(Pdf, AFileThatRunsOutOfRoomFailsOnEitherThread) {
    kolva::test::SmallFileSystem small(256 * 1024);
    if (!small.mounted()) GTEST_SKIP() << small.why();
    // 400 installments give at least 8 pages, far more than the room left on the small file system
    // after it is filled.
    const Statement st(400);
    ASSERT_GE(st.doc().pages.size(), 8u);
    for (const PdfDrawing drawing : {PdfDrawing::kInCaller, PdfDrawing::kOwnThread}) {
        SCOPED_TRACE(drawing == PdfDrawing::kOwnThread ? "own thread" : "in the caller");
        // The filler of the round before is removed so that the file system is filled anew for
        // each way of drawing. In the first round there is none, and remove then just returns
        // false.
        std::filesystem::remove(small.path() / "filler");
        small.fill(6 * 1024);
        PdfWriter writer;
        ASSERT_TRUE(writer
                        .open(small / "s.pdf", st.doc().paperWidth, st.doc().paperHeight,
                              st.doc().info, drawing)
                        .ok());
        Status failed;
        std::size_t added = 0;
        for (const Page& page : st.doc().pages) {
            failed = writer.addPage(page);
            if (!failed.ok()) break;
            // Counted after the check, so added is the number of pages accepted without an error.
            ++added;
        }
        // With its own thread the writer can accept pages before their failure is known, so the
        // loop may end without an error. settle() is then the call that must give it.
        if (failed.ok()) failed = writer.settle();
        ASSERT_EQ(failed.code(), StatusCode::kPrintFailed) << "the pages did not fit";
        // Drawing in the caller leaves no such delay: the error has to come from addPage itself,
        // so at least one page stays uncounted and settle() was not needed to find out.
        if (drawing == PdfDrawing::kInCaller) {
            EXPECT_LT(added, st.doc().pages.size()) << "the page that did not fit is refused";
        }
        EXPECT_NE(failed.message().find("s.pdf: No space left on device"), std::string::npos)
            << failed.message();
        // Once failed, the writer stays failed: another page gets the same message, and finish()
        // must not report success for a file that is cut short.
        EXPECT_EQ(writer.addPage(st.doc().pages.front()).message(), failed.message());
        EXPECT_EQ(writer.finish().code(), StatusCode::kPrintFailed);
    }
}

// The names in a folder, sorted.
std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename());
    // A directory iterator promises no order, so without the sort the comparisons by index and
    // against earlier lists would depend on the file system.
    std::sort(out.begin(), out.end());
    return out;
}

// TMPDIR set for the life of the object.
class TmpdirSetTo {
  public:
    // The old value is copied before setenv, because the pointer from getenv may no longer be
    // valid after the variable changes. The environment belongs to the whole process, so an object
    // of this type should live just as long as the step that needs it.
    explicit TmpdirSetTo(const std::string& value) {
        const char* before = std::getenv("TMPDIR");
        had_ = before != nullptr;
        if (had_) saved_ = before;
        ::setenv("TMPDIR", value.c_str(), 1);
    }
    ~TmpdirSetTo() {
        if (had_) {
            ::setenv("TMPDIR", saved_.c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }

  private:
    // Tells a variable that was not set from one set to an empty string; the destructor removes it
    // in the first case and restores it in the second.
    bool had_ = false;
    std::string saved_;
};

// A report that keeps nothing but the PDF of a file writes it straight beside that file, as the
// file's hidden temporary: nothing under TMPDIR (here a folder that is not there), the same bytes
// as through the report's own folder, and the file's name only when committed.
TEST(Pdf, AReportThatKeepsOnlyThePdfOfAFileWritesItBesideTheFile) {
    testing_fixture::Loan loan;
    loan.addInstallments(120);
    ReportSetup setup;
    setup.keepPages = false;
    setup.pageImages = false;
    setup.info.created = "2024-03-01T10:20:30";
    // The bytes a report writes in its own folder, with the same loan, options and creation time
    // but no file named. Taken inside the inner scope, before that report ends.
    std::string reference;
    {
        Report report;
        ASSERT_TRUE(report.open(setup).ok());
        ASSERT_TRUE(loan.printInto(report).ok());
        ASSERT_TRUE(report.finish().ok());
        EXPECT_FALSE(report.writesPdfInPlace()) << "no file named: the report's own folder";
        reference = test::readFile(report.document().pdfFile);
        ASSERT_FALSE(reference.empty());
    }
    // Created before TMPDIR is changed, because temp_directory_path itself follows TMPDIR and
    // would fail with a folder that does not exist.
    TempDir dir;
    const std::string file = (dir.path() / "s.pdf").string();
    const std::string earlier = "%PDF-1.4\n% earlier\n%%EOF\n";
    setup.pdfFile = file;
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "printed" : "not printed");
        // Written again for each round, since the committed round replaces the file with the new
        // PDF.
        test::writeFile(file, earlier);
        Report report;
        {
            // Only open() runs with the missing folder, so a report that still wanted a temporary
            // folder would fail there. The inner scope restores TMPDIR before the rest goes on.
            TmpdirSetTo none((dir.path() / "not-there").string());
            ASSERT_TRUE(report.open(setup).ok());
        }
        ASSERT_TRUE(report.writesPdfInPlace());
        ASSERT_TRUE(loan.printInto(report).ok());
        ASSERT_TRUE(report.finish().ok());
        // Taken after finish() and before any commit, the moment when the complete PDF must exist
        // under its temporary name alone.
        const std::vector<std::string> during = namesIn(dir.path());
        ASSERT_EQ(during.size(), 2u);
        // rfind with position 0 matches only at the start, so this tests the prefix and leaves the
        // varying end of the name open. The temporary sorts first because a dot comes before the
        // letter s.
        EXPECT_EQ(during[0].rfind(".s.pdf.kolva-", 0), 0u) << during[0];
        EXPECT_EQ(during[1], "s.pdf");
        EXPECT_EQ(test::readFile(file), earlier) << "the file keeps what it held until committed";
        if (commit) {
            ASSERT_TRUE(report.commitPdf().ok());
            EXPECT_TRUE(test::readFile(file) == reference) << "the same bytes";
            EXPECT_EQ(report.document().pdfFile, file);
            EXPECT_EQ(report.commitPdf().code(), StatusCode::kPrintFailed) << "once only";
        }
        // After a commit there is no temporary left to remove and the named file must stay.
        // Without one, release() has to drop the temporary and leave the earlier content alone.
        report.release();
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"s.pdf"}) << "no temporary left";
        EXPECT_TRUE(test::readFile(file) == (commit ? reference : earlier));
    }
}

// The file system of the file fills while its PDF is written beside it: the statement is still
// made, and committing it fails with the full file system, the earlier file kept and the
// temporary removed. A folder that takes no temporary at all leaves the report to its own folder,
// where the PDF is then made as ever.
TEST(Pdf, APdfBesideItsFileThatRunsOutOfRoomFailsWhenCommitted) {
    kolva::test::SmallFileSystem small(256 * 1024);
    if (!small.mounted()) GTEST_SKIP() << small.why();
    const std::string file = small / "s.pdf";
    const std::string earlier = "%PDF-1.4\n% earlier\n%%EOF\n";
    // Written before the file system is filled, while there is still room for it.
    test::writeFile(file, earlier);
    small.fill(6 * 1024);
    // Taken after the fill, so the list includes what the fill left there. Each round must come
    // back to exactly these names.
    const std::vector<std::string> before = namesIn(small.path());
    testing_fixture::Loan loan;
    loan.addInstallments(400);
    ReportSetup setup;
    setup.keepPages = false;
    setup.pageImages = false;
    setup.pdfFile = file;
    for (const PdfDrawing drawing : {PdfDrawing::kInCaller, PdfDrawing::kOwnThread}) {
        SCOPED_TRACE(drawing == PdfDrawing::kOwnThread ? "own thread" : "in the caller");
        setup.pdfDrawing = drawing;
        Report report;
        ASSERT_TRUE(report.open(setup).ok());
        ASSERT_TRUE(report.writesPdfInPlace());
        // Drawing into the full file system goes on without an error here, unlike a report that
        // writes in its own folder: the failure is held back until commitPdf().
        EXPECT_TRUE(loan.printInto(report).ok()) << "the file's failure is told when it is printed";
        EXPECT_TRUE(report.finish().ok());
        const Status committed = report.commitPdf();
        EXPECT_EQ(committed.code(), StatusCode::kPrintFailed) << committed.toString();
        // The whole message is compared because it must name the file that was asked for, not the
        // hidden temporary the write really failed on.
        EXPECT_EQ(committed.message(), "cannot write " + file + ": No space left on device");
        report.release();
        EXPECT_EQ(namesIn(small.path()), before);
        EXPECT_EQ(test::readFile(file), earlier);
    }
    // A read-only file system refuses the temporary at open(), and the report falls back to its
    // own folder. The same setup is used again, so the file is still named although
    // writesPdfInPlace() is now false.
    ASSERT_TRUE(small.setReadOnly(true));
    Report report;
    ASSERT_TRUE(report.open(setup).ok());
    EXPECT_FALSE(report.writesPdfInPlace());
    ASSERT_TRUE(loan.printInto(report).ok());
    ASSERT_TRUE(report.finish().ok());
    EXPECT_FALSE(report.document().pdfFile.empty()) << "in the report's own folder";
    // Nothing was written beside the file, so there is nothing to commit, and the call must say so
    // instead of reporting success.
    EXPECT_EQ(report.commitPdf().code(), StatusCode::kPrintFailed);
    ASSERT_TRUE(small.setReadOnly(false));
}

// The statement of a report whose own PDF cannot be written ends in that error (nothing else
// keeps its pages), on the same path as a page image that could not be written.
TEST(Pdf, AStatementWhosePdfRunsOutOfRoomIsAnError) {
    kolva::test::SmallFileSystem small(256 * 1024);
    if (!small.mounted()) GTEST_SKIP() << small.why();
    small.fill(6 * 1024);
    const char* before = std::getenv("TMPDIR");
    // The value is copied before TMPDIR is changed and put back by hand further down. No assertion
    // stands in between, because a fatal one would leave the test with TMPDIR still pointing at
    // the small file system.
    const std::string saved = before ? before : "";
    ::setenv("TMPDIR", small.path().c_str(), 1);
    testing_fixture::Loan loan;
    loan.addInstallments(400);
    Report report;
    ReportSetup setup;
    setup.keepPages = false;
    setup.pageImages = false;
    const Status opened = report.open(setup);
    // A failed open() is carried over as the result of printing, so the steps up to the restore
    // run in either case and the cause is kept for the checks below.
    const Status printed = opened.ok() ? loan.printInto(report) : opened;
    const Status finished = report.finish();
    // Copied before release(), which may clear the document.
    const std::string pdfFile = report.document().pdfFile;
    report.release();
    if (before) {
        ::setenv("TMPDIR", saved.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    ASSERT_TRUE(opened.ok()) << opened.toString();
    // An I/O error, not a failed print: the report lost its own storage while the statement was
    // being made, before anything was sent to a printer or a named file.
    EXPECT_EQ(printed.code(), StatusCode::kIoError) << printed.toString();
    EXPECT_NE(printed.message().find("No space left on device"), std::string::npos)
        << printed.message();
    EXPECT_TRUE(finished.ok()) << "the failure is told once: " << finished.toString();
    EXPECT_TRUE(pdfFile.empty()) << "no PDF to print from";
}

TEST(Printing, FailuresAreReportedNeverSilent) {
    Statement st;
    TempDir dir;
    PrinterSettings s;
    s.printerName = "kolva-no-such-printer";
    Status status = printDocument(st.doc(), s);
    EXPECT_EQ(status.code(), StatusCode::kPrintFailed);
    EXPECT_EQ(status.message(), "printer \"kolva-no-such-printer\" not found");

    // The unknown printer name stays set from the first case. Printing to a file must ignore it,
    // so the errors below have to speak of the file.
    s.printToFile = true;
    // The folder missing-dir is not created, so the file cannot be opened.
    s.fileName = (dir.path() / "missing-dir" / "x.pdf").string();
    status = printDocument(st.doc(), s);
    EXPECT_EQ(status.code(), StatusCode::kPrintFailed) << "a file that cannot be written";
    EXPECT_NE(status.message().find("x.pdf"), std::string::npos) << status.message();

    // A device with no space left: every write fails, and the error says so.
    if (fs::exists("/dev/full")) {
        s.fileName = "/dev/full";
        status = printDocument(st.doc(), s);
        EXPECT_EQ(status.code(), StatusCode::kPrintFailed) << "a full device";
        EXPECT_NE(status.message().find("No space left on device"), std::string::npos)
            << status.message();
    }

    // Print to file is still on. An empty name must be an error and not fall back to the printer.
    s.fileName.clear();
    EXPECT_EQ(printDocument(st.doc(), s).code(), StatusCode::kPrintFailed);
    EXPECT_EQ(writePdf(Document{}, (dir.path() / "empty.pdf").string()).code(),
              StatusCode::kPrintFailed)
        << "no page";
}

// Waits until `dir` holds a finished job file whose name contains `part` and ends in ".pdf"
// (CUPS finishes a job asynchronously; other tests may print into the same queues at the same
// time, so each job carries a title of its own). Empty when nothing arrived within a minute.
fs::path waitForJob(const fs::path& dir, const std::string& part) {
    // 600 rounds with a pause of 100 ms make the minute; time spent watching a file that is still
    // growing comes on top.
    for (int i = 0; i < 600; ++i) {
        // The error code keeps a folder that does not exist yet from throwing: the loop then runs
        // over nothing and the next round looks again.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec)) {
            const std::string name = e.path().filename().string();
            if (name.find(part) == std::string::npos || e.path().extension() != ".pdf") continue;
            // cups-pdf writes in place: wait until the size settles and the file reads.
            std::uintmax_t size = 0;
            for (int k = 0; k < 50; ++k) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                const std::uintmax_t now = fs::file_size(e.path(), ec);
                // The size must equal that of 100 ms before, be above zero and belong to a file
                // pdfinfo can read. As size starts at 0, the first look can never succeed, so a
                // file is seen at least twice. A pause in the writing that looks like the end is
                // caught by the page count.
                if (now == size && now > 0 && pdfPages(e.path()) > 0) return e.path();
                size = now;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
}

// A job title no other test or run uses.
std::string uniqueTitle(const std::string& what) {
    return "kolvatest" + std::to_string(getpid()) + what;
}

// The raw queue's job whose saved options carry `title`.
fs::path waitForRawJob(const fs::path& dir, const std::string& title) {
    for (int i = 0; i < 600; ++i) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec)) {
            if (e.path().extension() != ".options") continue;
            std::ifstream in(e.path());
            std::stringstream ss;
            ss << in.rdbuf();
            // The newline closes the title, so a title that merely begins with this one does not
            // match.
            if (ss.str().find("title=" + title + "\n") == std::string::npos) continue;
            fs::path pdf = e.path();
            pdf.replace_extension(".pdf");
            // savejob renames the document into place after the options.
            for (int k = 0; k < 100 && !fs::exists(pdf); ++k) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            return fs::exists(pdf) ? pdf : fs::path();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
}

struct CupsQueue {
    std::string queue, dir;
};

// Gives the queue and its output folder only when both variables and CUPS_SERVER are set. Without
// CUPS_SERVER the CUPS library would turn to the machine's own daemon, and a test could print on a
// real printer.
std::optional<CupsQueue> cupsQueue(const char* queueVar, const char* dirVar) {
    const char* q = std::getenv(queueVar);
    const char* d = std::getenv(dirVar);
    if (q == nullptr || d == nullptr || std::getenv("CUPS_SERVER") == nullptr) return std::nullopt;
    return CupsQueue{q, d};
}

TEST(Cups, TheVirtualPdfPrinterPrintsEveryCopyOnLetterPaper) {
    auto q = cupsQueue("KOLVA_TEST_CUPS_PDF_QUEUE", "KOLVA_TEST_CUPS_PDF_DIR");
    if (!q) GTEST_SKIP() << "no private CUPS daemon (run under scripts/with-services.sh as root)";
    Statement st;
    PrinterSettings s;
    s.printerName = q->queue;
    s.copies = 2;
    s.jobTitle = uniqueTitle("copies");
    // Success here means that the job was accepted; the printed result appears later, which is why
    // the output has to be waited for.
    ASSERT_TRUE(printDocument(st.doc(), s).ok());
    const fs::path out = waitForJob(q->dir, s.jobTitle);
    ASSERT_FALSE(out.empty()) << "cups-pdf wrote nothing into " << q->dir;
    EXPECT_EQ(pdfPages(out), 4) << "2 pages x 2 copies";
    EXPECT_EQ(pdfPageSize(out), "612 x 792 pts (letter)");
}

TEST(Cups, TheDefaultPrinterIsUsedWhenNoneIsNamed) {
    auto q = cupsQueue("KOLVA_TEST_CUPS_PDF_QUEUE", "KOLVA_TEST_CUPS_PDF_DIR");
    if (!q) GTEST_SKIP() << "no private CUPS daemon (run under scripts/with-services.sh as root)";
    // Checked before printing, so a daemon with another default destination shows up as that and
    // not as a job that did not arrive.
    EXPECT_EQ(defaultPrinterSettings().printerName, q->queue);
    Statement st(3);
    PrinterSettings s;  // no name: the default destination
    s.jobTitle = uniqueTitle("default");
    ASSERT_TRUE(printDocument(st.doc(), s).ok());
    const fs::path out = waitForJob(q->dir, s.jobTitle);
    ASSERT_FALSE(out.empty());
    // Three installments fit on one page, and no copies were asked for.
    EXPECT_EQ(pdfPages(out), 1);
}

TEST(Cups, TheRawQueueReceivesOurPdfWithTheTextAndTheJobOptions) {
    auto q = cupsQueue("KOLVA_TEST_CUPS_RAW_QUEUE", "KOLVA_TEST_CUPS_RAW_DIR");
    if (!q) GTEST_SKIP() << "no private CUPS daemon (run under scripts/with-services.sh as root)";
    if (!havePoppler()) GTEST_SKIP() << "poppler-utils not installed";
    Statement st;
    PrinterSettings s;
    s.printerName = q->queue;
    s.copies = 3;
    s.jobTitle = uniqueTitle("raw");
    ASSERT_TRUE(printDocument(st.doc(), s).ok());
    const fs::path pdf = waitForRawJob(q->dir, s.jobTitle);
    ASSERT_FALSE(pdf.empty()) << "savejob wrote nothing into " << q->dir;
    // Unlike print to file, which writes the pages again for each copy, a job carries the copy
    // count as an option. Repeating the pages here too would print 3 x 3 copies.
    EXPECT_EQ(pdfPages(pdf), 2) << "the printer makes the copies, the job holds each page once";
    EXPECT_EQ(pdfPageSize(pdf), "612 x 792 pts (letter)");
    const std::vector<std::string> lines = textLines(pdf);
    EXPECT_TRUE(hasLine(lines, {"000", "3,000,000"})) << joined(lines);
    EXPECT_TRUE(hasLine(lines, {"Totales ..", "3,000,000"})) << joined(lines);

    // savejob leaves the options next to the document under the same name with another extension.
    fs::path options = pdf;
    options.replace_extension(".options");
    std::ifstream in(options);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string opts = ss.str();
    EXPECT_NE(opts.find("copies=3"), std::string::npos) << opts;
    EXPECT_NE(opts.find("media=Letter"), std::string::npos) << opts;
    EXPECT_NE(opts.find("title=" + s.jobTitle), std::string::npos) << opts;
    // In the IPP standard 3 stands for portrait and 4 for landscape; the landscape test below
    // expects the 4.
    EXPECT_NE(opts.find("orientation-requested=3"), std::string::npos) << opts;
    // The very PDF a file would hold: the statement's own document information and fonts.
    EXPECT_NE(run("pdfinfo " + quoted(pdf)).find("Impresion de Libranzas"), std::string::npos);
    EXPECT_NE(run("pdffonts " + quoted(pdf)).find("LiberationSans"), std::string::npos);
}

TEST(Cups, ALandscapeStatementIsALandscapeJob) {
    auto q = cupsQueue("KOLVA_TEST_CUPS_RAW_QUEUE", "KOLVA_TEST_CUPS_RAW_DIR");
    if (!q) GTEST_SKIP() << "no private CUPS daemon (run under scripts/with-services.sh as root)";
    if (!havePoppler()) GTEST_SKIP() << "poppler-utils not installed";
    testing_fixture::Loan loan;
    loan.addInstallments(3);
    Report report;
    ReportSetup setup;
    setup.landscape = true;
    ASSERT_TRUE(report.open(setup).ok());
    ASSERT_TRUE(loan.printInto(report).ok());
    ASSERT_TRUE(report.finish().ok());
    PrinterSettings s;
    s.printerName = q->queue;
    s.jobTitle = uniqueTitle("landscape");
    ASSERT_TRUE(printDocument(report.document(), s).ok());
    const fs::path pdf = waitForRawJob(q->dir, s.jobTitle);
    ASSERT_FALSE(pdf.empty());
    // The orientation is checked twice, in the page size of the document and in the job option,
    // since a printer may go by either. The medium stays Letter: the sheet is the same, only its
    // use is turned.
    EXPECT_EQ(pdfPageSize(pdf), "792 x 612 pts (letter)");
    fs::path options = pdf;
    options.replace_extension(".options");
    std::ifstream in(options);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_NE(ss.str().find("orientation-requested=4"), std::string::npos) << ss.str();
    EXPECT_NE(ss.str().find("media=Letter"), std::string::npos) << ss.str();
}

// A queue of its own for the test, removed afterwards (other tests print to the shared ones).
class PrivateQueue {
  public:
    // lpadmin creates the queue, and -E makes it enabled and accepting, so a test starts from a
    // working queue and changes one thing. A refusal does not throw: it is kept in ok_ for the
    // test to assert, as with any exit status other than 0.
    explicit PrivateQueue(const std::string& what, const std::string& dir)
        : name_(uniqueTitle(what)) {
        ok_ = std::system(
                  ("lpadmin -p " + name_ + " -E -v savejob:" + dir + " -m raw >/dev/null 2>&1")
                      .c_str()) == 0;
    }
    // Runs at the end of each case and also when a fatal assertion leaves the test early, so no
    // disabled queue stays behind. The result is ignored because the queue may never have been
    // created.
    ~PrivateQueue() { (void)std::system(("lpadmin -x " + name_ + " >/dev/null 2>&1").c_str()); }
    const std::string& name() const { return name_; }
    bool ok() const { return ok_; }

  private:
    std::string name_;
    bool ok_ = false;
};

TEST(Cups, AQueueThatRefusesJobsOrAStoppedPrinterIsAFailureWithCupssReason) {
    auto q = cupsQueue("KOLVA_TEST_CUPS_RAW_QUEUE", "KOLVA_TEST_CUPS_RAW_DIR");
    if (!q) GTEST_SKIP() << "no private CUPS daemon (run under scripts/with-services.sh as root)";
    Statement st(3);
    // The first case closes the queue to new jobs, the second stops the printer while jobs would
    // still be accepted. The reason given with -r has to come back in the message.
    const struct {
        const char* what;
        const char* command;
        const char* says;
    } cases[] = {
        {"reject", "cupsreject -r 'paper tray removed'",
         "is not accepting jobs: paper tray removed"},
        {"stopped", "cupsdisable -r 'toner empty'", "is stopped: toner empty"},
    };
    for (const auto& c : cases) {
        PrivateQueue queue(c.what, q->dir);
        ASSERT_TRUE(queue.ok()) << c.what;
        // The queue name is appended as the last argument, so the commands in the table must end
        // where it belongs.
        ASSERT_EQ(std::system((std::string(c.command) + " " + queue.name()).c_str()), 0);
        PrinterSettings s;
        s.printerName = queue.name();
        s.jobTitle = uniqueTitle(c.what);
        const Status status = printDocument(st.doc(), s);
        EXPECT_EQ(status.code(), StatusCode::kPrintFailed) << c.what;
        // The full text is compared, so a general failure message without the reason set above
        // would not pass. For the second case it reads: printer "..." is stopped: toner empty.
        EXPECT_EQ(status.message(), "printer \"" + queue.name() + "\" " + c.says) << c.what;
    }
}

}  // namespace
}  // namespace kolva::report
