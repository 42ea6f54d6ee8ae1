// The command line's form of the host's output-device dialog: the output options of `kolva print`
// become the print-setup (TAV:) globals that the dialog would fill.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/globals.h"
#include "host/status.h"
#include "report/printer.h"

namespace kolva::cli {

struct OutputOptions {
    std::string dest = "Impresora";  // TAV:DESTINO as given
    std::string file;                // TAV:TMPFILE
    std::string printer;             // TAV:GENPRINT
    int copies = 1;                  // TAV:NCOPIAS
    std::string font;                // FACE,SIZE[,COLOR[,STYLE]]: TAV:SLCFONT and the font
    bool landscape = false;          // TAV:LANDSCAPE
};

// A parsed --font value.
struct FontOption {
    std::string face;
    std::int32_t size = 0;
    std::int32_t color = -1;  // 0x00BBGGRR; -1 the automatic colour
    std::int32_t style = 0;   // weight (0: regular) plus the italic and underline flags
};

// FACE,SIZE[,COLOR[,STYLE]]: SIZE a whole number of points from 1 to 500; COLOR a number (decimal,
// or 0x… as 0x00BBGGRR), #RRGGBB, or "auto"; STYLE a number or names joined by "+" from regular,
// bold, italic, underline. Usage error naming the bad part otherwise.
Result<FontOption> parseFont(std::string_view text);

// A --dest value the output routing takes as one of its destinations: "Disco" exactly,
// "MetaFile", "Archivo" and "Impresora" in any case (trailing spaces ignored). Any other value is
// a Usage error naming it and the destinations (the routing would send it to the printer).
Status checkDestination(std::string_view dest);

// The dialog's answer: TAV:PROCESO non-blank (accepted) and the other TAV: globals from the
// options. A --dest that checkDestination refuses is its Usage error; a value longer than its
// global is InvalidData naming the option (--file, --printer, --font face); `answer` is then
// partly filled and must not be used.
Status fillPrintSetup(const OutputOptions& options, host::ProcessGlobals& answer);

// Copies the TAV: globals of `answer` into `glo` (what the dialog leaves behind).
void copyPrintSetup(const host::ProcessGlobals& answer, host::ProcessGlobals& glo);

// The program's printer settings, as the platform starts them (report::defaultPrinterSettings,
// read at the first use): the desktop's runs select their printer in them, one run at a time on
// the desktop's thread; a batch worker starts its own from a copy.
report::PrinterSettings& programPrinterSettings();

}  // namespace kolva::cli
