#include "procedure/routing.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>

#include "report/picture.h"

namespace kolva::procedure {

namespace {

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The first `width` characters of a UTF-8 text (never cutting inside a character).
std::string cutCharacters(std::string_view text, std::size_t width) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == width) return std::string(text.substr(0, i));
            ++chars;
        }
    }
    return std::string(text);
}

}  // namespace

bool isDiscoDestination(std::string_view destino) { return host::rtrim(destino) == "Disco"; }

bool isMetaFileDestination(std::string_view destino) {
    return upper(host::rtrim(destino)) == "METAFILE";
}

bool isArchivoDestination(std::string_view destino) {
    return upper(host::rtrim(destino)) == "ARCHIVO";
}

void setUpPrinter(host::ProcessGlobals& glo, report::PrinterSettings& printer) {
    if (isDiscoDestination(glo.destino)) {
        glo.savprinter = cutCharacters(printer.printerName, host::kSavprinterWidth);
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
    const std::int32_t weight = glo.fontstyle & 0x0FFF;
    font.weight = weight == 0 ? 400 : weight;
    font.italic = (glo.fontstyle & kFontItalic) != 0;
    font.underline = (glo.fontstyle & kFontUnderline) != 0;
    font.autoColor = glo.fontcolor < 0;
    font.color = glo.fontcolor < 0 ? 0u : static_cast<std::uint32_t>(glo.fontcolor);
    return font;
}

report::ReportSetup reportSetupFrom(const host::ProcessGlobals& glo) {
    report::ReportSetup setup;
    if (glo.slcfont != 0) setup.font = fontFromPrintSetup(glo);
    setup.landscape = glo.landscape != 0;
    return setup;
}

std::string exportedPageName(std::string_view base, int number) {
    static const report::NumericPicture n03 = [] {
        auto parsed = report::parsePicture("n03");
        return parsed.value().numeric;
    }();
    std::string name(base);
    name += report::formatNumber(number, n03);
    name += ".wmf";
    return name;
}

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
        if (!in.eof() && in.fail()) return copy.value()->failure("cannot read " + file.name());
        KOLVA_RETURN_IF_ERROR(copy.value()->write(bytes));
        KOLVA_RETURN_IF_ERROR(copy.value()->seal(host::FileCheck{size, false}));
        set.add(std::move(copy).value());
    }
    return count;
}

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
    if (!count.ok() || count.value() == 0) return count;
    KOLVA_RETURN_IF_ERROR(writePageIndex(base, count.value(), set));
    KOLVA_RETURN_IF_ERROR(set.commit());
    return count;
}

Status printPages(const report::Document& doc, const report::PrinterSettings& printer) {
    if (!printer.printToFile || printer.fileName.empty()) {
        return report::printDocument(doc, printer);
    }
    const Status written =
        host::writeFileSafely(printer.fileName, host::kPdfFileCheck, [&](const std::string& temp) {
            report::PrinterSettings toTemporary = printer;
            toTemporary.fileName = temp;
            return report::printDocument(doc, toTemporary);
        });
    if (written.ok() || written.code() == StatusCode::kPrintFailed) return written;
    return Status::PrintFailed(written.message());
}

Status routeOutput(report::Report& report, host::ProcessGlobals& glo,
                   report::PrinterSettings& printer, UserInterface& ui, ModuleTextFile& file) {
    Status result = report.finish();
    if (result.ok()) {
        // Page images that could not be written do not stop the routing (the preview and the
        // printing still follow), but the run does not end as a success: the user asked for them.
        Status exportFailure;
        if (isMetaFileDestination(glo.destino)) {
            const std::string base(host::rtrim(glo.tmpfile));
            Result<int> exported = exportPageSet(report.document().pageFiles, base, file);
            if (!exported.ok()) {
                exportFailure =
                    Status::PrintFailed("page images not written: " + exported.status().message());
            }
        }
        const bool print = ui.preview(report.document());
        if (print) {
            Status printed = printPages(report.document(), printer);
            if (!printed.ok()) result = std::move(printed);
        }
        if (result.ok() && !exportFailure.ok()) result = std::move(exportFailure);
    }
    if (isArchivoDestination(glo.destino)) file.close();
    report.close();
    restorePrinter(glo, printer);
    report.release();
    return result;
}

}  // namespace kolva::procedure
