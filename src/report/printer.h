// The platform's printer settings, and printing a Document: into a PDF file, or as a PDF job
// handed to CUPS.
#pragma once

#include <string>

#include "host/atomic_file.h"
#include "host/status.h"
#include "report/page.h"
#include "report/pdf.h"

namespace kolva::report {

// What a report takes over when it is printed: the printer by name, the print-to-file switch and
// name, and the copies.
struct PrinterSettings {
    std::string printerName;  // empty: the system's default printer
    bool printToFile = false;
    std::string fileName;  // PDF written when printToFile is on
    // A fileName that is a symbolic link: written through (a user's name), or replaced (a name
    // the program made up itself).
    host::Links fileLinks = host::Links::kFollow;
    int copies = 1;
    std::string jobTitle = "Impresion de Libranzas";  // the print job's name in the queue
};

// The settings the platform starts with: the default printer of CUPS (empty when there is none),
// print-to-file off, one copy.
PrinterSettings defaultPrinterSettings();

// Prints every page of `doc` with the settings. To a file: a PDF at the exact paper size with its
// fonts embedded, the pages repeated for each copy. To a printer: the same PDF (each page once;
// the document's own PDF file when it has one) is submitted to CUPS with the copies, the paper
// (media Letter), the orientation and the job title; see printPdfFile.
Status printDocument(const Document& doc, const PrinterSettings& settings);

// Submits the PDF file `pdf` to CUPS as one job. The printer must exist (an unknown name is a
// PrintFailed error naming it, never a silent fallback), accept jobs and not be stopped; a job
// that CUPS does not accept is PrintFailed with the reason CUPS gives.
Status printPdfFile(const std::string& pdf, const Document& doc, const PrinterSettings& settings);

}  // namespace kolva::report
