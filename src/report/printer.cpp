#include "report/printer.h"

#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>

#include "report/paint.h"

namespace kolva::report {
namespace {

// 7200 dpi: every font size in hundredths of a point is a whole number of device pixels, so the
// PDF shows the design widths the page engine measured with.
constexpr int kPdfResolution = 7200;

QPageLayout pageLayoutOf(const Document& doc) {
    // The paper is given portrait; landscape turns it. An exact match keeps 8.5 x 11 in from being
    // snapped to a named size of nearly the same measures.
    const int pw = doc.landscape ? doc.paperHeight : doc.paperWidth;
    const int ph = doc.landscape ? doc.paperWidth : doc.paperHeight;
    const QPageSize size(QSizeF(pw / 1000.0, ph / 1000.0), QPageSize::Inch,
                         QStringLiteral("Statement %1x%2").arg(pw).arg(ph), QPageSize::ExactMatch);
    return QPageLayout(size, doc.landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                       QMarginsF(0, 0, 0, 0), QPageLayout::Inch, QMarginsF(0, 0, 0, 0));
}

// Paints every page `copies` times, collated, onto a device whose painter has begun.
// `newPage` starts the next page of the device.
template <class NewPage>
void paintAll(const Document& doc, QPainter& painter, int copies, NewPage newPage) {
    bool first = true;
    for (int copy = 0; copy < copies; ++copy) {
        for (std::size_t i = 0; i < doc.pages.size(); ++i) {
            if (!first) newPage();
            first = false;
            paintPage(doc, i, painter);
        }
    }
}

Status writePdfCopies(const Document& doc, const std::string& path, int copies) {
    if (doc.pages.empty()) return Status::PrintFailed("no page to print into " + path);
    QPdfWriter writer(QString::fromStdString(path));
    writer.setResolution(kPdfResolution);
    writer.setCreator(QStringLiteral("kolva"));
    writer.setTitle(QStringLiteral("Impresion de Libranzas"));
    if (!writer.setPageLayout(pageLayoutOf(doc))) {
        return Status::PrintFailed("cannot set the page size for " + path);
    }
    QPainter painter;
    if (!painter.begin(&writer)) return Status::PrintFailed("cannot write the PDF file " + path);
    paintAll(doc, painter, copies, [&] { writer.newPage(); });
    if (!painter.end()) return Status::PrintFailed("cannot finish the PDF file " + path);
    // QPdfWriter reports a file it could not open only by painting nowhere: check the result.
    QFile out(QString::fromStdString(path));
    if (!out.exists() || out.size() == 0) {
        return Status::PrintFailed("the PDF file " + path + " was not written");
    }
    return Status::Ok();
}

}  // namespace

PrinterSettings defaultPrinterSettings() {
    PrinterSettings s;
    s.printerName = QPrinterInfo::defaultPrinterName().toStdString();
    return s;
}

Status writePdf(const Document& doc, const std::string& path) {
    return writePdfCopies(doc, path, 1);
}

Status printDocument(const Document& doc, const PrinterSettings& settings) {
    const int copies = std::max(1, settings.copies);
    if (settings.printToFile) {
        if (settings.fileName.empty()) {
            return Status::PrintFailed("print to file is on but no file name is set");
        }
        // Qt does not repeat the pages for copies when it writes a file: do it here.
        return writePdfCopies(doc, settings.fileName, copies);
    }
    if (doc.pages.empty()) return Status::PrintFailed("no page to print");

    std::string name = settings.printerName;
    if (name.empty()) {
        name = QPrinterInfo::defaultPrinterName().toStdString();
        if (name.empty())
            return Status::PrintFailed("no printer is selected and there is no default printer");
    }
    // Qt falls back silently to writing a nameless PDF for a printer it does not know.
    if (QPrinterInfo::printerInfo(QString::fromStdString(name)).isNull()) {
        return Status::PrintFailed("printer \"" + name + "\" not found");
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setPrinterName(QString::fromStdString(name));
    if (printer.outputFormat() != QPrinter::NativeFormat) {
        return Status::PrintFailed("printer \"" + name + "\" cannot be used");
    }
    printer.setFullPage(true);
    printer.setDocName(QString::fromStdString(settings.jobTitle));
    if (!printer.setPageLayout(pageLayoutOf(doc))) {
        return Status::PrintFailed("printer \"" + name + "\" does not take the page size");
    }
    printer.setCopyCount(copies);
    // A printer that cannot make copies itself gets the pages repeated.
    const int repeat = printer.supportsMultipleCopies() ? 1 : copies;
    if (repeat > 1) printer.setCopyCount(1);

    QPainter painter;
    if (!painter.begin(&printer)) {
        return Status::PrintFailed("cannot start a print job on printer \"" + name + "\"");
    }
    paintAll(doc, painter, repeat, [&] { printer.newPage(); });
    if (!painter.end() || printer.printerState() == QPrinter::Error ||
        printer.printerState() == QPrinter::Aborted) {
        return Status::PrintFailed("the print job on printer \"" + name + "\" failed");
    }
    return Status::Ok();
}

}  // namespace kolva::report
