#include "procedure/routing.h"

#include <cctype>
#include <cstdio>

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

std::string creationTime(host::DayNumber fecha, host::TimeOfDay hora) {
    if (fecha <= 0) return {};
    const host::CivilDate d = host::civilFromDay(fecha);
    const int seconds = hora > 0 ? (hora - 1) / 100 : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", d.year, d.month, d.day,
                  seconds / 3600 % 24, seconds / 60 % 60, seconds % 60);
    return text;
}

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

report::ReportSetup reportSetupFrom(const host::ProcessGlobals& glo, bool pagesShown) {
    report::ReportSetup setup;
    if (glo.slcfont != 0) setup.font = fontFromPrintSetup(glo);
    setup.landscape = glo.landscape != 0;
    setup.info.created = creationTime(glo.fecha, glo.hora);
    setup.keepPages =
        pagesShown || (destinationOf(glo.destino) == Destination::kDisco && glo.ncopias > 1);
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

int exportPageImages(const std::vector<std::string>& pageFiles, std::string_view base,
                     ModuleTextFile& file, std::vector<std::string>* unwritten) {
    int count = 0;
    const std::size_t rows = pageFiles.size();  // taken once
    for (std::size_t i = 0; i < rows; ++i) {
        file.setName(host::rtrim(pageFiles[i]));
        file.open(ModuleTextFile::Access::kReadOnlyExclusive);
        if (file.failed()) {
            file.close();
            continue;
        }
        if (file.size() == 0) {
            file.close();
            continue;
        }
        file.close();
        ++count;
        // The count is taken before the copy, whose outcome does not change it: the index lists
        // the name all the same. A failed copy is only remembered, to be reported.
        const std::string target = exportedPageName(base, count);
        file.copyTo(target);
        if (file.failed() && unwritten)
            unwritten->push_back(target + " (" + file.copyError() + ")");
    }
    return count;
}

bool writePageIndex(std::string_view base, int count, ModuleTextFile& file) {
    file.setName(std::string(base) + ".wsy");
    // Open, close, remove, create, close, open: the file is made anew whether or not it existed;
    // none of these steps stops the sequence.
    file.open(ModuleTextFile::Access::kReadWriteDenyWrite);
    file.close();
    file.remove();
    file.create();
    file.close();
    file.open(ModuleTextFile::Access::kReadWriteDenyWrite);
    bool written = !file.failed();
    file.append(kPageIndexHeader);
    written = written && !file.failed();
    for (int n = 1; n <= count; ++n) {
        file.append(exportedPageName(base, n));
        written = written && !file.failed();
    }
    file.close();
    return written;
}

Status routeOutput(report::Report& report, host::ProcessGlobals& glo,
                   report::PrinterSettings& printer, UserInterface& ui, ModuleTextFile& file) {
    const Destination destination = destinationOf(glo.destino);
    Status result = report.finish();
    if (result.ok()) {
        // Page images that could not be written do not stop the routing (the preview and the
        // printing still follow), but the run does not end as a success: the user asked for them.
        Status exportFailure;
        if (destination == Destination::kMetaFile) {
            const std::string base(host::rtrim(glo.tmpfile));
            std::vector<std::string> unwritten;
            const int count = exportPageImages(report.document().pageFiles, base, file, &unwritten);
            if (count >= 1 && !writePageIndex(base, count, file)) {
                unwritten.push_back(base + ".wsy (the page index file)");
            }
            if (!unwritten.empty()) {
                std::string names = unwritten.front();
                if (unwritten.size() > 1) {
                    names += " and " + std::to_string(unwritten.size() - 1) + " more";
                }
                exportFailure = Status::PrintFailed("page images not written: " + names);
            }
        }
        const bool print = ui.preview(report.document());
        if (print) {
            Status printed = report::printDocument(report.document(), printer);
            if (!printed.ok()) result = std::move(printed);
        }
        if (result.ok() && !exportFailure.ok()) result = std::move(exportFailure);
    }
    if (destination == Destination::kArchivo) file.close();
    report.close();
    restorePrinter(glo, printer);
    report.release();
    return result;
}

}  // namespace kolva::procedure
