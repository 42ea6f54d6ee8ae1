/*
 * Turns the print settings held in the process globals into printer and report settings, and sends
 * a finished report where they point. setUpPrinter and reportSetupFrom prepare a run; routeOutput
 * ends it by finishing the report, exporting page images if asked, showing the preview, printing
 * when the user agrees and putting the printer back. These three each work out the destination
 * from glo.destino, so that field must not change between them. Exported images and their index
 * are gathered in one set and committed together.
 */
#include "procedure/routing.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include "report/picture.h"

namespace kolva::procedure {

namespace {

std::string upper(std::string_view text) {
    std::string out(text);
    // toupper is undefined for negative values, which a plain char can give for bytes above 0x7F,
    // hence the cast through unsigned char.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::string creationTime(host::DayNumber fecha, host::TimeOfDay hora) {
    if (fecha <= 0) return {};
    const host::CivilDate d = host::civilFromDay(fecha);
    // hora counts hundredths of a second from 1, so 4500001 gives 45000 seconds, printed as
    // 12:30:00; zero or less gives midnight.
    const int seconds = hora > 0 ? (hora - 1) / 100 : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", d.year, d.month, d.day,
                  seconds / 3600 % 24, seconds / 60 % 60, seconds % 60);
    return text;
}

// "Disco" is compared as it stands, the other words in any case: "archivo" gives kArchivo, while
// "DISCO" and a blank field fall through to the printer.
Destination destinationOf(std::string_view destino) {
    const std::string_view text = host::rtrim(destino);
    if (text == "Disco") return Destination::kDisco;
    const std::string word = upper(text);
    if (word == "METAFILE") return Destination::kMetaFile;
    if (word == "ARCHIVO") return Destination::kArchivo;
    return Destination::kPrinter;
}

void setUpPrinter(host::ProcessGlobals& glo, report::PrinterSettings& printer) {
    if (destinationOf(glo.destino) == Destination::kDisco) {
        // The name is saved before genprint replaces it, since restorePrinter takes it back from
        // savprinter.
        glo.savprinter = host::utf8Left(printer.printerName, host::kSavprinterWidth);
        printer.printerName = glo.genprint;
        printer.printToFile = true;
        printer.fileName = std::string(host::rtrim(glo.tmpfile));
    }
    printer.copies = glo.ncopias;
}

void restorePrinter(const host::ProcessGlobals& glo, report::PrinterSettings& printer) {
    printer.printerName = glo.savprinter;
    printer.printToFile = false;
}

report::FontSpec fontFromPrintSetup(const host::ProcessGlobals& glo) {
    report::FontSpec font;
    font.face = std::string(host::rtrim(glo.typeface));
    font.pointSize = glo.fontsize;
    // The low 12 bits of fontstyle hold the weight, and 0 becomes 400: 0x2BC gives 700.
    const std::int32_t weight = glo.fontstyle & 0x0FFF;
    font.weight = weight == 0 ? 400 : weight;
    font.italic = (glo.fontstyle & kFontItalic) != 0;
    font.underline = (glo.fontstyle & kFontUnderline) != 0;
    font.autoColor = glo.fontcolor < 0;
    font.color = glo.fontcolor < 0 ? 0u : static_cast<std::uint32_t>(glo.fontcolor);
    return font;
}

report::ReportSetup reportSetupFrom(const host::ProcessGlobals& glo, bool pagesShown) {
    report::ReportSetup setup;
    if (glo.slcfont != 0) setup.font = fontFromPrintSetup(glo);
    setup.landscape = glo.landscape != 0;
    setup.info.created = creationTime(glo.fecha, glo.hora);
    const Destination destination = destinationOf(glo.destino);
    setup.keepPages = pagesShown || (destination == Destination::kDisco && glo.ncopias > 1);
    setup.pageImages = pagesShown || destination == Destination::kMetaFile;
    // The PDF goes straight to tmpfile only when neither kept pages nor page images are wanted:
    // Disco with one copy and no pages shown sets pdfFile, while two copies keep the pages and
    // leave it empty.
    if (destination == Destination::kDisco && !setup.keepPages && !setup.pageImages) {
        setup.pdfFile = std::string(host::rtrim(glo.tmpfile));
    }
    return setup;
}

std::string exportedPageName(std::string_view base, int number) {
    static constexpr report::NumericPicture n03 = report::numericPicture("n03");
    std::string name(base);
    name += report::formatNumber(number, n03);
    name += ".wmf";
    return name;
}

// Files that cannot be opened or are empty are skipped without using up a number: of three files
// with the second empty, the first and third become 1 and 2. The first copy that fails ends the
// export, and committing the set is left to the caller.
Result<int> exportPageImages(const std::vector<std::string>& pageFiles, std::string_view base,
                             ModuleTextFile& file, host::AtomicFileSet& set) {
    int count = 0;
    const std::size_t rows = pageFiles.size();  // taken once
    for (std::size_t i = 0; i < rows; ++i) {
        file.setName(host::rtrim(pageFiles[i]));
        file.open(ModuleTextFile::Access::kReadOnlyExclusive);
        if (file.failed()) {
            file.close();
            continue;
        }
        const std::int64_t size = file.size();
        if (size == 0) {
            file.close();
            continue;
        }
        file.close();
        ++count;
        const std::string target = exportedPageName(base, count);
        Result<std::unique_ptr<host::AtomicFile>> copy = host::AtomicFile::create(target);
        if (!copy.ok()) return copy.status();
        std::ifstream in(file.name(), std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // The iterators read the stream buffer directly and do not set the stream's flags, so this
        // catches a file that did not open.
        if (!in.eof() && in.fail()) return copy.value()->failure("cannot read " + file.name());
        KOLVA_RETURN_IF_ERROR(copy.value()->write(bytes));
        KOLVA_RETURN_IF_ERROR(copy.value()->seal(host::FileCheck{size, false}));
        set.add(std::move(copy).value());
    }
    return count;
}

// Writes the header and one record per image, so a count of 2 gives three lines. Names come from
// exportedPageName, as in exportPageImages, so that both number alike; a record longer than
// kRecordWidth is cut.
Status writePageIndex(std::string_view base, int count, host::AtomicFileSet& set) {
    const std::string name = std::string(base) + ".wsy";
    std::string text;
    auto append = [&](std::string_view record) {
        text += record.substr(0, ModuleTextFile::kRecordWidth);
        text += '\n';
    };
    append(kPageIndexHeader);
    for (int n = 1; n <= count; ++n) append(exportedPageName(base, n));
    Result<std::unique_ptr<host::AtomicFile>> index = host::AtomicFile::create(name);
    if (!index.ok()) return index.status();
    KOLVA_RETURN_IF_ERROR(index.value()->write(text));
    KOLVA_RETURN_IF_ERROR(
        index.value()->seal(host::FileCheck{static_cast<std::int64_t>(text.size()), false}));
    set.add(std::move(index).value());
    return Status::Ok();
}

Result<int> exportPageSet(const std::vector<std::string>& pageFiles, std::string_view base,
                          ModuleTextFile& file) {
    host::AtomicFileSet set;
    Result<int> count = exportPageImages(pageFiles, base, file, set);
    // With no image exported there is no index either, and the set is dropped uncommitted.
    if (!count.ok() || count.value() == 0) return count;
    KOLVA_RETURN_IF_ERROR(writePageIndex(base, count.value(), set));
    KOLVA_RETURN_IF_ERROR(set.commit());
    return count;
}

Status printPages(const report::Document& doc, const report::PrinterSettings& printer) {
    if (!printer.printToFile || printer.fileName.empty()) {
        return report::printDocument(doc, printer);
    }
    const Status written = host::writeFileSafely(
        printer.fileName, host::kPdfFileCheck,
        [&](const std::string& temp) {
            // Only the copy gets the temporary name, so the caller's settings keep the real one.
            report::PrinterSettings toTemporary = printer;
            toTemporary.fileName = temp;
            return report::printDocument(doc, toTemporary);
        },
        printer.fileLinks);
    // Other failures, such as one from writing the file, are recast as kPrintFailed with their
    // message kept.
    if (written.ok() || written.code() == StatusCode::kPrintFailed) return written;
    return Status::PrintFailed(written.message());
}

// When finish() fails, the export, preview and printing are skipped, but the cleanup at the end
// still runs.
Status routeOutput(report::Report& report, host::ProcessGlobals& glo,
                   report::PrinterSettings& printer, UserInterface& ui, ModuleTextFile& file,
                   const PdfHandOver& handOver) {
    const Destination destination = destinationOf(glo.destino);
    Status result = report.finish();
    if (result.ok()) {
        // Page images that could not be written do not stop the routing (the preview and the
        // printing still follow), but the run does not end as a success: the user asked for them.
        Status exportFailure;
        if (destination == Destination::kMetaFile) {
            const std::string base(host::rtrim(glo.tmpfile));
            Result<int> exported = exportPageSet(report.document().pageFiles, base, file);
            if (!exported.ok()) {
                exportFailure =
                    Status::PrintFailed("page images not written: " + exported.status().message());
            } else if (exported.value() > 0) {
                ui.pagesExported(base, exported.value());
            }
        }
        // A refusal is not a failure: nothing is printed or committed, and the result stays as it
        // was.
        const bool print = ui.preview(report.document());
        if (print) {
            // A PDF written beside its file only takes the file's name.
            Status printed;
            if (!report.writesPdfInPlace()) {
                printed = printPages(report.document(), printer);
            } else if (handOver) {
                // Ownership of the finished PDF passes to handOver, so it is not committed here.
                Result<std::unique_ptr<host::AtomicFile>> pdf = report.takePdf();
                if (pdf.ok()) {
                    handOver(std::move(pdf).value());
                } else {
                    printed = pdf.status();
                }
            } else {
                printed = report.commitPdf();
            }
            if (!printed.ok()) result = std::move(printed);
        }
        // Both failures are told: the page images the user asked for, then the print job.
        if (!exportFailure.ok()) {
            result = result.ok()
                         ? std::move(exportFailure)
                         : Status::PrintFailed(exportFailure.message() +
                                               "; printing failed too: " + result.message());
        }
    }
    // From here on the steps run on success and failure alike. The printer is restored only now
    // because printPages above still needs the file settings made by setUpPrinter.
    if (destination == Destination::kArchivo) file.close();
    report.close();
    restorePrinter(glo, printer);
    report.release();
    return result;
}

}  // namespace kolva::procedure
