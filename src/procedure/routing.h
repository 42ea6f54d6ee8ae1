// Where the printed statement goes, from the answer of the output-device dialog in the TAV:
// globals: the printer settings before the report opens, the report's font and orientation, and
// after printing the page-image export ("MetaFile"), the preview, printing when asked, and the
// printer settings put back.
//
// Destinations (TAV:DESTINO, trailing spaces ignored):
//   "Disco"     exactly, case-sensitive: print-to-file into TAV:TMPFILE on the printer
//               TAV:GENPRINT; printing after the preview writes that file (a PDF).
//   "MetaFile"  any case: numbered page images TAV:TMPFILE001.wmf … and the index TAV:TMPFILE.wsy,
//               then the preview; printing goes to the selected printer.
//   "Archivo"   any case: as a printer, and the module text file is closed after the preview.
//   other       the selected printer, after the preview.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/atomic_file.h"
#include "host/globals.h"
#include "host/status.h"
#include "procedure/text_file.h"
#include "procedure/ui.h"
#include "report/printer.h"
#include "report/report.h"

namespace kolva::procedure {

// The first line of the page index file, whatever the report's actual settings.
inline constexpr std::string_view kPageIndexHeader =
    "#REPORT,AT(354,1604,7781,8875),PAPER(256,8500,11000)#DETAIL,AT(,,,240)";

// TAV:DESTINO as a value, read once where the routing takes it.
enum class Destination : unsigned char {
    kDisco,     // exactly "Disco"
    kMetaFile,  // "METAFILE" in any case
    kArchivo,   // "ARCHIVO" in any case
    kPrinter,   // anything else
};
Destination destinationOf(std::string_view destino);

inline bool isDiscoDestination(std::string_view destino) {
    return destinationOf(destino) == Destination::kDisco;
}
inline bool isMetaFileDestination(std::string_view destino) {
    return destinationOf(destino) == Destination::kMetaFile;
}
inline bool isArchivoDestination(std::string_view destino) {
    return destinationOf(destino) == Destination::kArchivo;
}

// Printer setup. For "Disco": TAV:SAVPRINTER takes the name of the printer now selected, cut to 30
// characters; the printer TAV:GENPRINT is selected with print-to-file on into TAV:TMPFILE without
// trailing spaces. For every destination: the copies are TAV:NCOPIAS.
void setUpPrinter(host::ProcessGlobals& glo, report::PrinterSettings& printer);

// Selects the printer named in TAV:SAVPRINTER and switches print-to-file off, for every
// destination.
void restorePrinter(const host::ProcessGlobals& glo, report::PrinterSettings& printer);

// The font of the print setup: TAV:TYPEFACE, TAV:FONTSIZE points, TAV:FONTCOLOR (0x00BBGGRR; a
// negative value is the automatic colour) and TAV:FONTSTYLE (the weight, 0 meaning regular 400,
// plus kFontItalic and kFontUnderline).
inline constexpr std::int32_t kFontItalic = 0x1000;
inline constexpr std::int32_t kFontUnderline = 0x2000;
report::FontSpec fontFromPrintSetup(const host::ProcessGlobals& glo);

// The moment the run stamped in GLO:FECHA and GLO:HORA as "YYYY-MM-DDTHH:MM:SS" (empty without a
// date): the creation time the printed files carry.
std::string creationTime(host::DayNumber fecha, host::TimeOfDay hora);

// Report setup: the font step when TAV:SLCFONT is not 0, landscape when TAV:LANDSCAPE is not 0,
// and the creation time of the printed files from GLO:FECHA and GLO:HORA. The display lists are
// kept when the preview shows them (`pagesShown`) or when printing "Disco" repeats the pages for
// more than one copy; otherwise every page is let go once written. The page images are made
// for "MetaFile", which exports them, and when the preview shows the pages (it may look at
// them); otherwise none is written. A "Disco" run that keeps neither writes its PDF straight
// beside TAV:TMPFILE (ReportSetup::pdfFile).
report::ReportSetup reportSetupFrom(const host::ProcessGlobals& glo, bool pagesShown = true);

// The exported name of page image `number`: `base`, the number with the picture "n03", ".wmf".
std::string exportedPageName(std::string_view base, int number);

// Page-image export: each page image of `pageFiles` that opens (read-only, exclusively) and is
// not empty is copied into `set`, as a temporary that is to take the name
// exportedPageName(base, n), n counting the copied pages from 1. A page that cannot be opened or
// is empty is skipped and takes no number. Returns the number of pages copied, or the error
// (IoError) of the first copy that could not be written in full, naming its exported name and
// the reason; nothing then takes a final name.
Result<int> exportPageImages(const std::vector<std::string>& pageFiles, std::string_view base,
                             ModuleTextFile& file, host::AtomicFileSet& set);

// The page index file `base`.wsy, added to `set` last: the header line, then one exported name
// per line for the numbers 1..count, each line cut to the 255 characters of a record. IoError
// naming the index file when it cannot be written in full.
Status writePageIndex(std::string_view base, int count, host::AtomicFileSet& set);

// The "MetaFile" export: the page images and, when at least one was copied, their index, written
// in full as temporaries beside their final names and then swapped in together (see
// host::AtomicFileSet): a failure anywhere leaves the earlier images and index as they were.
// Returns the number of pages exported, or the IoError naming the file and the reason.
Result<int> exportPageSet(const std::vector<std::string>& pageFiles, std::string_view base,
                          ModuleTextFile& file);

// Printing the pages after the preview with `printer` as it stands. Into a file ("Disco"): the
// PDF is written to a temporary beside the file and takes the file's name only once it is
// complete (flushed, its trailer present); otherwise the temporary is removed, the file keeps
// what it held, and the error (PrintFailed) names the file and the reason.
Status printPages(const report::Document& doc, const report::PrinterSettings& printer);

// After printing: finishes the last page; for "MetaFile" the export and, when it copied a page,
// the index file; the preview; printing when the user asks for it (with `printer` as it stands;
// a PDF the report wrote beside its file takes the file's name, see Report::commitPdf);
// for "Archivo" the module text file closed; the report closed; the printer restored; the page
// list emptied (the report's page images removed).
// Ok, or: the IoError of finishing the last page (no export, no preview, the rest done), or the
// PrintFailed error of the print job (everything else done), or a PrintFailed error naming the
// page image or the index file that could not be written and why (no page image exported, the
// earlier ones kept; everything else done).
// `handOver`, when given, takes a PDF the report wrote beside its file instead of it being
// committed here (Report::takePdf): the caller commits it later, off the run's path.
using PdfHandOver = std::function<void(std::unique_ptr<host::AtomicFile>)>;
Status routeOutput(report::Report& report, host::ProcessGlobals& glo,
                   report::PrinterSettings& printer, UserInterface& ui, ModuleTextFile& file,
                   const PdfHandOver& handOver = {});

}  // namespace kolva::procedure
