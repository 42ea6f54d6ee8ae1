// The platform's printer settings, and printing a Document through Qt (CUPS) or into a PDF file.
#pragma once

#include <string>

#include "host/status.h"
#include "report/page.h"

namespace kolva::report {

// What a report takes over when it is printed: the printer by name, the print-to-file switch and
// name, and the copies.
struct PrinterSettings {
    std::string printerName;  // empty: the system's default printer
    bool printToFile = false;
    std::string fileName;  // PDF written when printToFile is on
    int copies = 1;
    std::string jobTitle = "Impresion de Libranzas";  // the print job's name in the queue
};

// The settings the platform starts with: the default printer of CUPS (empty when there is none),
// print-to-file off, one copy.
PrinterSettings defaultPrinterSettings();

// Prints every page of `doc` with the settings. To a file: a PDF at the exact paper size with its
// fonts embedded, the pages repeated for each copy. To a printer: the printer must exist (an
// unknown name is a PrintFailed error naming it, never a silent fallback), and the job is handed to
// CUPS with the copies. Any failure to start or finish the job is PrintFailed.
Status printDocument(const Document& doc, const PrinterSettings& settings);

// Writes `doc` as a PDF file at `path` (one copy).
Status writePdf(const Document& doc, const std::string& path);

}  // namespace kolva::report
