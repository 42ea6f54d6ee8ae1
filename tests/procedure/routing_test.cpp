/*
 * Checks how a finished report reaches its destination, from the text in glo.destino to the files
 * left on disk. The process globals are the shared state: setUpPrinter saves the selected printer
 * there, reportSetupFrom reads the print setup from them, and routeOutput exports, previews and
 * finally restores the printer. The export tests work in temporary folders and compare complete
 * file lists, so a stray or lost file shows up as well as wrong content. The last tests cover the
 * locking and the length limits of ModuleTextFile, the text file object that the export calls are
 * given.
 */
#include "procedure/routing.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "procedure/text_file.h"
#include "report/report.h"
#include "scripted_ui.h"
#include "support/test_db.h"

namespace kolva::procedure {
namespace {

namespace fs = std::filesystem;

// Each object owns one fresh folder under /tmp and deletes it with all its content when it goes
// out of scope, also when an ASSERT leaves the test early.
class TempDir {
  public:
    TempDir() {
        // mkdtemp writes the unique name over the six X characters, so this must be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/kolva-routing-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string operator/(std::string_view name) const { return (path_ / name).string(); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(path_)) out.push_back(e.path().filename());
        // Directory iteration has no defined order; sorting lets the tests compare the whole list.
        std::sort(out.begin(), out.end());
        return out;
    }

  private:
    fs::path path_;
};

// The stream is a temporary, so the file is flushed and closed when the statement ends. Old
// content is replaced, but a missing parent folder is not created.
void writeFile(const std::string& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string, so comparing with a non-empty text also
// proves that the file exists.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Destinations, DiscoIsExactWhileMetaFileAndArchivoIgnoreCase) {
    struct Case {
        const char* value;
        bool disco, metafile, archivo;
    } cases[] = {
        {"Disco", true, false, false},
        {"Disco    ", true, false, false},  // trailing spaces never count
        {"disco", false, false, false},     // case-sensitive: goes to the printer
        {"DISCO", false, false, false},
        {"MetaFile", false, true, false},
        {"metafile ", false, true, false},
        {"ARCHIVO", false, false, true},
        {"archivo", false, false, true},
        {"Impresora", false, false, false},
        {"", false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isDiscoDestination(c.value), c.disco) << c.value;
        EXPECT_EQ(isMetaFileDestination(c.value), c.metafile) << c.value;
        EXPECT_EQ(isArchivoDestination(c.value), c.archivo) << c.value;
        // The printer is the fallback: a value that matches none of the three names, the empty one
        // included, ends there.
        EXPECT_EQ(destinationOf(c.value) == Destination::kPrinter,
                  !c.disco && !c.metafile && !c.archivo)
            << c.value;
    }
}

TEST(PrinterSetup, DiscoSavesTheSelectedPrinterCutTo30AndPrintsToTheFile) {
    host::ProcessGlobals glo;
    // Only this exact spelling makes setUpPrinter switch to genprint and print to tmpfile, whose
    // trailing spaces are dropped.
    glo.destino = "Disco";
    glo.genprint = "cups-pdf";
    glo.tmpfile = "/tmp/out.pdf   ";
    glo.ncopias = 3;
    report::PrinterSettings printer;
    printer.printerName = std::string(30, 'A') + "BCDEF";  // 35 characters
    setUpPrinter(glo, printer);
    EXPECT_EQ(glo.savprinter, std::string(30, 'A'));
    EXPECT_EQ(printer.printerName, "cups-pdf");
    EXPECT_TRUE(printer.printToFile);
    EXPECT_EQ(printer.fileName, "/tmp/out.pdf");
    EXPECT_EQ(printer.copies, 3);

    // The name comes back from glo.savprinter, which kept 30 of the 35 characters, so the final
    // BCDEF is lost.
    restorePrinter(glo, printer);
    EXPECT_EQ(printer.printerName, std::string(30, 'A')) << "the cut name is selected again";
    EXPECT_FALSE(printer.printToFile);
}

TEST(PrinterSetup, OtherDestinationsOnlySetTheCopiesButRestoreAllTheSame) {
    // The lower-case disco belongs in this list because that comparison is case-sensitive.
    for (const char* dest : {"disco", "Impresora", "MetaFile", "Archivo"}) {
        host::ProcessGlobals glo;
        glo.destino = dest;
        glo.genprint = "other";
        // A value set beforehand shows both halves: setUpPrinter must leave it alone, and
        // restorePrinter selects it even though nothing was saved in this run.
        glo.savprinter = "saved";
        glo.ncopias = 2;
        report::PrinterSettings printer;
        printer.printerName = "current";
        setUpPrinter(glo, printer);
        EXPECT_EQ(glo.savprinter, "saved") << dest;
        EXPECT_EQ(printer.printerName, "current") << dest;
        EXPECT_FALSE(printer.printToFile) << dest;
        EXPECT_EQ(printer.copies, 2) << dest;
        restorePrinter(glo, printer);
        EXPECT_EQ(printer.printerName, "saved") << dest;
    }
}

TEST(ReportSetup, FontAndOrientationComeFromThePrintSetup) {
    host::ProcessGlobals glo;
    // With untouched globals no font is passed on at all, which is different from a font with
    // default values.
    EXPECT_FALSE(reportSetupFrom(glo).font.has_value());
    EXPECT_FALSE(reportSetupFrom(glo).landscape);
    glo.slcfont = 1;
    glo.typeface = "Courier New";
    glo.fontsize = 10;
    glo.fontcolor = 0x0000FF;  // red as 0x00BBGGRR
    // One number carries the weight and the style flags: 700 combined with the italic flag must
    // come apart as weight 700, italic on and underline off.
    glo.fontstyle = 700 | kFontItalic;
    glo.landscape = 1;
    const report::ReportSetup setup = reportSetupFrom(glo);
    ASSERT_TRUE(setup.font.has_value());
    EXPECT_EQ(setup.font->face, "Courier New");
    EXPECT_EQ(setup.font->pointSize, 10);
    EXPECT_EQ(setup.font->weight, 700);
    EXPECT_TRUE(setup.font->italic);
    EXPECT_FALSE(setup.font->underline);
    EXPECT_EQ(setup.font->color, 0x0000FFu);
    EXPECT_FALSE(setup.font->autoColor);
    EXPECT_TRUE(setup.landscape);

    glo.fontstyle = 0;
    // A colour of -1 asks for the automatic colour, whereas 0x0000FF above was taken as a real
    // one.
    glo.fontcolor = -1;
    EXPECT_EQ(reportSetupFrom(glo).font->weight, 400) << "style 0 is the regular weight";
    EXPECT_TRUE(reportSetupFrom(glo).font->autoColor);
}

TEST(ReportSetup, PrintedFilesCarryTheMomentTheRunStamped) {
    host::ProcessGlobals glo;
    EXPECT_EQ(reportSetupFrom(glo).info.created, "") << "no date stamped: none written";
    glo.fecha = 80000;                         // 9 January 2020
    // The arguments are hour, minute, second and hundredths; 99 hundredths are cut off, so the
    // second stays 09 and is not rounded up to 10.
    glo.hora = host::timeOfDay(14, 5, 9, 99);  // the hundredths are not shown
    EXPECT_EQ(reportSetupFrom(glo).info.created, "2020-01-09T14:05:09");
    // Once a date is stamped, a time of 0 means midnight and not a missing time.
    glo.hora = 0;
    EXPECT_EQ(reportSetupFrom(glo).info.created, "2020-01-09T00:00:00");
    EXPECT_EQ(reportSetupFrom(glo).info.title, "Impresion de Libranzas");
}

// Three things are decided from the destination, the number of copies and whether a preview is
// shown: keeping the pages, making page images, and writing the PDF straight to its final name.
TEST(ReportSetup, DisplayListsAndPageImagesAreMadeOnlyWhereSomethingStillNeedsThem) {
    // `inPlace`: the PDF is written beside TAV:TMPFILE, which keeps nothing else.
    const struct {
        const char* destino;
        int copies;
        bool shown;
        bool kept;
        bool images;
        // True in one combination only: Disco, a single copy and no preview. A second copy or a
        // preview needs the pages again, so pdfFile stays empty.
        bool inPlace;
    } cases[] = {
        {"Disco", 1, false, false, false, true},
        {"Disco", 2, false, true, false, false},       // copies repeat the pages
        {"Disco", 1, true, true, true, false},         // a preview may look at the page images
        {"Impresora", 3, false, false, false, false},  // CUPS makes copies
        {"MetaFile", 1, false, false, true, false},    // the export copies them
        {"metafile  ", 1, false, false, true, false},
        {"Archivo", 1, true, true, true, false},
    };
    for (const auto& c : cases) {
        host::ProcessGlobals glo;
        glo.destino = c.destino;
        // The trailing spaces must not end up in the expected pdfFile.
        glo.tmpfile = "out/s.pdf  ";
        glo.ncopias = static_cast<std::int16_t>(c.copies);
        const report::ReportSetup setup = reportSetupFrom(glo, c.shown);
        const std::string what =
            std::string(c.destino) + " x" + std::to_string(c.copies) + (c.shown ? " shown" : "");
        EXPECT_EQ(setup.keepPages, c.kept) << what;
        EXPECT_EQ(setup.pageImages, c.images) << what;
        EXPECT_EQ(setup.pdfFile, c.inPlace ? "out/s.pdf" : "") << what;
    }
}

// Five sources, of which the second is empty and the fourth missing, give three exports. Numbers
// are handed out on copying, not by position: the third source becomes 002 and the fifth 003, so
// the sequence has no gaps.
TEST(PageImageExport, NumbersOnlyTheCopiedPagesAndListsThemInTheIndex) {
    TempDir pages, out;
    const std::vector<std::string> files = {pages / "p1.wmf", pages / "p2.wmf", pages / "p3.wmf",
                                            pages / "missing.wmf", pages / "p5.wmf"};
    writeFile(files[0], "page one");
    writeFile(files[1], "");  // an empty page image is skipped
    writeFile(files[2], "page three");
    // files[3] does not exist: it cannot be opened and is skipped
    writeFile(files[4], "page five");
    const std::string base = out / "X";
    // Its number lies beyond the three pages of this run: the export must neither delete it nor
    // list it in the index.
    writeFile(base + "007.wmf", "left from an earlier run");

    ModuleTextFile file;
    const Result<int> count = exportPageSet(files, base, file);
    ASSERT_TRUE(count.ok()) << count.status().toString();
    ASSERT_EQ(count.value(), 3);

    EXPECT_EQ(readFile(base + "001.wmf"), "page one");
    EXPECT_EQ(readFile(base + "002.wmf"), "page three");
    EXPECT_EQ(readFile(base + "003.wmf"), "page five");
    EXPECT_EQ(readFile(base + "007.wmf"), "left from an earlier run");
    EXPECT_EQ(out.names(),
              (std::vector<std::string>{"X.wsy", "X001.wmf", "X002.wmf", "X003.wmf", "X007.wmf"}));
    // The index is the header line followed by one line per exported page, each with the full base
    // path and a closing newline.
    EXPECT_EQ(readFile(base + ".wsy"), std::string(kPageIndexHeader) + "\n" + base + "001.wmf\n" +
                                           base + "002.wmf\n" + base + "003.wmf\n");
}

TEST(PageImageExport, IndexReplacesAnOldOneOfThatName) {
    TempDir out;
    const std::string base = out / "Y";
    // Much longer than the new index, so any tail left by overwriting in place would show in the
    // comparison.
    writeFile(base + ".wsy", std::string(5000, 'z'));
    host::AtomicFileSet set;
    KOLVA_ASSERT_OK(writePageIndex(base, 1, set));
    // The index is looked at only after the set has been committed.
    KOLVA_ASSERT_OK(set.commit());
    EXPECT_EQ(readFile(base + ".wsy"), std::string(kPageIndexHeader) + "\n" + base + "001.wmf\n");
}

// One source is empty and the other missing. That counts as success with 0 pages, not as an error,
// and no index is written either.
TEST(PageImageExport, WithoutAUsablePageNothingIsCopied) {
    TempDir pages, out;
    const std::vector<std::string> files = {pages / "p1.wmf", pages / "gone.wmf"};
    writeFile(files[0], "");
    ModuleTextFile file;
    const Result<int> count = exportPageSet(files, out / "Z", file);
    ASSERT_TRUE(count.ok()) << count.status().toString();
    EXPECT_EQ(count.value(), 0);
    EXPECT_TRUE(out.names().empty());
}

TEST(RouteOutput, MetaFileWithoutPagesWritesNothingAndKeepsAnOldIndex) {
    TempDir out;
    const std::string base = out / "W";
    writeFile(base + ".wsy", "index of an earlier run\n");
    report::Report report;
    ASSERT_TRUE(report.open().ok());  // nothing printed: no page image at all
    host::ProcessGlobals glo;
    // Upper case on purpose, since this destination ignores case.
    glo.destino = "METAFILE";
    glo.tmpfile = base;
    glo.savprinter = "saved";
    report::PrinterSettings printer;
    printer.printerName = "current";
    test::ScriptedUserInterface ui;
    ModuleTextFile file;
    EXPECT_TRUE(routeOutput(report, glo, printer, ui, file).ok());
    EXPECT_EQ(out.names(), std::vector<std::string>{"W.wsy"});
    // With no page to export the old index keeps its content, unlike a run that exports pages,
    // where it is replaced.
    EXPECT_EQ(readFile(base + ".wsy"), "index of an earlier run\n");
    EXPECT_EQ(ui.calls, std::vector<std::string>{"preview"}) << "the preview is shown all the same";
    EXPECT_FALSE(report.isOpen());
    EXPECT_EQ(printer.printerName, "saved");
}

// Unlike a source that cannot be read, which is skipped, a target that cannot be written stops the
// export. The message names the first page, 001, and the system's reason.
TEST(PageImageExport, APageThatCannotBeWrittenExportsNoneAndIsNamed) {
    TempDir pages, out;
    const std::vector<std::string> files = {pages / "p1.wmf", pages / "p2.wmf"};
    writeFile(files[0], "page one");
    writeFile(files[1], "page two");
    const std::string base = out / "missing-folder/X";  // no such folder: no copy can be written
    ModuleTextFile file;
    const Result<int> count = exportPageSet(files, base, file);
    ASSERT_FALSE(count.ok());
    EXPECT_EQ(count.status().message(),
              "cannot write " + base + "001.wmf: No such file or directory");
    EXPECT_TRUE(out.names().empty());
}

TEST(RouteOutput, MetaFilePagesThatCannotBeWrittenMakeTheRunFail) {
    TempDir out;
    report::Report report;
    ASSERT_TRUE(report.open().ok());
    report::Values values;  // the page header's variables and the employee line's
    for (const char* text :
         {"GLO:EMPRESA", "MAM:DESCRIPCION", "GLO:USUARIO", "MSP:EMPLEADO", "LOC:APELLNOMB"}) {
        values.setText(text, "x");
    }
    values.setNumber("GLO:FECHA", 80000);
    values.setNumber("GLO:HORA", 1);
    // One printed band gives the report a page image, so the export really tries to write X001.wmf
    // and fails on the missing folder.
    const Status printed = report.printBand(-1, values);
    ASSERT_TRUE(printed.ok()) << printed.toString();
    host::ProcessGlobals glo;
    glo.destino = "MetaFile";
    glo.tmpfile = out / "no-such-folder/X";
    glo.savprinter = "saved";
    report::PrinterSettings printer;
    test::ScriptedUserInterface ui;
    ModuleTextFile file;
    // The export error is returned only after the remaining steps are done: the preview is shown,
    // the report closed and the printer restored, as the checks below confirm.
    const Status s = routeOutput(report, glo, printer, ui, file);
    EXPECT_EQ(s.code(), StatusCode::kPrintFailed) << s.toString();
    EXPECT_NE(s.message().find("no-such-folder/X001.wmf"), std::string::npos) << s.message();
    EXPECT_EQ(ui.calls, std::vector<std::string>{"preview"}) << "the preview is shown all the same";
    EXPECT_FALSE(report.isOpen());
    EXPECT_EQ(printer.printerName, "saved") << "the printer is restored all the same";
}

TEST(PageImageExport, APageLockedByAnotherHolderIsSkipped) {
    TempDir pages, out;
    const std::vector<std::string> files = {pages / "p1.wmf", pages / "p2.wmf"};
    writeFile(files[0], "locked");
    writeFile(files[1], "free");
    // Holder and export live in the same process, so the lock has to work between two objects and
    // not only between processes.
    ModuleTextFile holder;
    holder.setName(files[0]);
    holder.open(ModuleTextFile::Access::kReadOnlyExclusive);
    ASSERT_FALSE(holder.failed());
    ModuleTextFile file;
    const Result<int> count = exportPageSet(files, out / "L", file);
    ASSERT_TRUE(count.ok()) << count.status().toString();
    EXPECT_EQ(count.value(), 1);
    // The locked page uses up no number, so the second source is exported as 001.
    EXPECT_EQ(readFile(out / "L001.wmf"), "free");
}

TEST(PageImageExport, ExportNumbersUseTheThreeDigitPicture) {
    EXPECT_EQ(exportedPageName("out/X", 1), "out/X001.wmf");
    EXPECT_EQ(exportedPageName("out/X", 42), "out/X042.wmf");
    // 1000 needs four digits where the picture has three, so each place is filled with a # sign.
    EXPECT_EQ(exportedPageName("X", 1000), "X###.wmf") << "beyond the picture: its overflow";
}

// What another process sees of a file held open: the exit status of util-linux flock(1) taking a
// shared (reader) or exclusive (writer) lock without waiting; 0 when it got the lock.
int otherProcessLocks(const std::string& path, bool exclusive) {
    // With -n flock gives up at once with a non-zero status when the lock is taken; otherwise it
    // runs true, whose status is 0.
    const std::string cmd = std::string("flock -n ") + (exclusive ? "-x " : "-s ") + "'" + path +
                            "' true >/dev/null 2>&1";
    const int raw = std::system(cmd.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(ModuleTextFile, AccessModesShareTheFileAsTheyPromise) {
    if (std::system("command -v flock >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "flock(1) (util-linux) is not installed";
    }
    TempDir dir;
    const std::string path = dir / "index.wsy";
    writeFile(path, "x\n");

    ModuleTextFile holder;
    holder.setName(path);
    holder.open(ModuleTextFile::Access::kReadWriteDenyWrite);
    ASSERT_FALSE(holder.failed());
    EXPECT_EQ(otherProcessLocks(path, false), 0) << "others may read";
    // Readers get in and writers do not, which is how a shared lock behaves towards flock(1).
    EXPECT_NE(otherProcessLocks(path, true), 0) << "others may not write";
    ModuleTextFile other;
    other.setName(path);
    other.open(ModuleTextFile::Access::kReadWriteDenyWrite);
    EXPECT_TRUE(other.failed()) << "a second writer of the same kind is refused";
    // The same object is opened again after a refusal without setting its name anew; failed() then
    // tells about the latest attempt.
    other.open(ModuleTextFile::Access::kReadOnlyExclusive);
    EXPECT_TRUE(other.failed()) << "exclusive access is refused while the file is held";
    holder.close();
    other.open(ModuleTextFile::Access::kReadWriteDenyWrite);
    EXPECT_FALSE(other.failed()) << "free again once the holder closed it";
    // This has to come before the exclusive open below, which is refused while another object
    // holds the file.
    other.close();

    // The name set at the start is still in force after close().
    holder.open(ModuleTextFile::Access::kReadOnlyExclusive);
    ASSERT_FALSE(holder.failed());
    EXPECT_NE(otherProcessLocks(path, false), 0) << "exclusive access keeps readers out";
    other.open(ModuleTextFile::Access::kReadWriteDenyWrite);
    EXPECT_TRUE(other.failed());
}

TEST(ModuleTextFile, NamesAreCutTo254AndRecordsTo255) {
    ModuleTextFile file;
    file.setName(std::string(300, 'n'));
    EXPECT_EQ(file.name().size(), 254u);

    TempDir dir;
    file.setName(dir / "t.txt");
    file.create();
    file.open(ModuleTextFile::Access::kReadWriteDenyWrite);
    // 300 characters go in and 255 come out, followed by a newline that is not part of the limit,
    // so the file holds 256 bytes.
    file.append(std::string(300, 'r'));
    file.close();
    EXPECT_EQ(readFile(dir / "t.txt"), std::string(255, 'r') + "\n");
}

}  // namespace
}  // namespace kolva::procedure
