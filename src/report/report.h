// Public header of the report layer: the statement report, its page engine, printing and PDF.
//
// A Report is made from the statement layout (layout.h). Life of one report:
//   Report r;                       // created, not open
//   r.open(setup);                  // font step and orientation applied; pages go to the page list
//   r.printBand(-1, values) ...     // detail bands by number, in the flow of the page body
//   r.finish();                     // the last page is finished and its page image written
//   r.document()                    // pages as display lists + the page-image files, in order
//   r.close(); r.release();         // release (or the destructor) removes the page-image files
//
// The printing routine that fills a report with a loan's statement is in statement.h; writePdf
// and printDocument (printer.h) print a finished Document; paint.h draws its pages.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/atomic_file.h"
#include "host/status.h"
#include "report/layout.h"
#include "report/page.h"
#include "report/paginate.h"
#include "report/pdf.h"
#include "report/printer.h"
#include "report/values.h"

namespace kolva::report {

// What the report setup applies when the report is opened.
struct ReportSetup {
    // When set, every control and band numbered 1 to 63 takes this font instead of the one the
    // layout gives it. The title, which names its own font, keeps it; the unnumbered labels of
    // band 14 show their band's font and so take this one; band -1 has no number of its own,
    // but its three controls are numbered.
    std::optional<FontSpec> font;
    // The paper is turned to 11 x 8.5 inches. Every position of the layout stays as it is; the
    // page body is shortened so that it ends above the footer at the same distance from the
    // bottom edge as in portrait.
    bool landscape = false;
    // What the printed files say of themselves (title, creator, creation time).
    DocumentInfo info;
    // The display list of each finished page is kept in the document (a preview paints them).
    // Off: each page is written (page image, PDF) and let go, so memory does not grow with the
    // pages; the document then prints from its PDF file.
    bool keepPages = true;
    // Each finished page is also written as a page image (a file of Document::pageFiles), for
    // the page-image export and for a preview that looks at them. Off: no page image is made;
    // the PDF is the same.
    bool pageImages = true;
    // The PDF is drawn on a thread of the writer's own while the next pages are laid out (one
    // statement at a time: its wall time), or in the thread that prints the statement (many
    // statements at once on every core, where a thread per statement only adds its cost).
    PdfDrawing pdfDrawing = PdfDrawing::kOwnThread;
    // The file the PDF is printed to, for a report that keeps nothing but its PDF (keepPages and
    // pageImages off): the PDF is then written straight into a hidden temporary beside that file
    // (host::AtomicFile), which commitPdf() turns into the file, and the report makes no folder
    // of its own. Empty, or when no temporary can be made there: the PDF is written into the
    // report's private folder, to be copied when it is printed.
    std::string pdfFile;
    host::Links pdfLinks = host::Links::kFollow;  // a pdfFile that is a symbolic link
};

class Report {
  public:
    Report();
    // Releases: removes the page-image files the report wrote. A process that ends through exit()
    // with reports still open removes their files as it exits.
    ~Report();
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    // Opens the report: applies `setup` and creates the private directory for the page images, or
    // the temporary of ReportSetup::pdfFile. IoError when neither can be created (the report
    // stays closed). Opening an open
    // report is InvalidData. Reopening a closed report releases its earlier pages first.
    Status open(const ReportSetup& setup = {});

    // Prints detail band `number` (-1, 14, 46 or 57) at the current position of the page body,
    // its controls showing `values` as they stand now. A band that does not fit in the rest of
    // the body first finishes the page (footer, page image) and starts the next one (header with
    // the page number one higher, showing `values` as they stand now). The first band starts
    // page 1. Errors: InvalidData for an unknown band number, a report that is not open, or a
    // variable of the band (or of the page header) that `values` does not hold — nothing is
    // printed then; IoError when the page image of a finished page cannot be written (the page
    // stays in the document, its file is not listed).
    Status printBand(int number, const Values& values);

    // Records in the document that `overflow.variable` printed as "#" characters (the first time
    // for each variable). printBand records the number values itself; a caller that keeps a
    // value as a picture text (a running total) says when it overflowed.
    void noteOverflow(PictureOverflow overflow);

    // Waits until every finished page is in the report's files: the PDF may be drawn behind the
    // printing. IoError as for printBand when a page could not be written into the PDF.
    Status settle();
    // Finishes the last page (footer, page image). Nothing to do when no band was printed or the
    // page is already finished. IoError as for printBand.
    Status finish();

    // Whether the PDF is being written into the temporary of ReportSetup::pdfFile.
    bool writesPdfInPlace() const { return inPlace_ != nullptr; }
    // The finished PDF written in place takes the name ReportSetup::pdfFile: the temporary is
    // flushed, checked (its %%EOF trailer), renamed onto the name (an earlier file of that name
    // replaced in one step) and the folder flushed. Once only. Errors (PrintFailed) name the file:
    // the PDF could not be written ("cannot write FILE: REASON", the full file system named as
    // such), it has no page, or the check or the rename failed; the name then keeps what it held.
    Status commitPdf();
    // The finished PDF written in place, handed over instead of committed: the caller commits
    // it (AtomicFile::commit with kPdfFileCheck) when it sees fit, or drops it, which removes
    // the temporary. Once only, in place of commitPdf(). The errors of commitPdf() that come
    // before the commit: the PDF could not be written, or it has no page.
    Result<std::unique_ptr<host::AtomicFile>> takePdf();

    // Closes the report: nothing more can be printed; the document stays readable.
    void close();

    // Removes the page-image files (and a PDF temporary that was not committed) and empties the
    // document. Safe to call more than once.
    void release();

    bool isOpen() const { return open_; }
    // Pages finished so far, with their page-image files.
    const Document& document() const { return doc_; }
    // Number of the page being printed (0 before the first band).
    int pageNumber() const { return paginator_ ? paginator_->pageNumber() : 0; }
    // Distance from the top of the page body to where the next band prints, in mils.
    int bodyUsed() const { return paginator_ ? paginator_->bodyUsed() : 0; }

  private:
    // Hands the pages the paginator finished to the sinks: the PDF, the page images, and the
    // document when it keeps the display lists.
    Status sinkPages();
    // The PDF could not take a page: it is dropped, and `result` takes the failure when nothing
    // else keeps the pages.
    void pdfFailed(Status failure, Status& result);
    // Lets go of the temporary of the PDF written in place (removed unless it was committed).
    void dropInPlace();

    bool open_ = false;
    Document doc_;
    std::unique_ptr<Paginator> paginator_;
    std::vector<Page> finished_;
    std::string dir_;  // private directory of the page images and the PDF
    bool keepPages_ = true;
    bool pageImages_ = true;
    std::unique_ptr<PdfWriter> pdf_;  // the pages as they are finished; null once it failed
    std::string pdfPath_;
    // The temporary beside ReportSetup::pdfFile the PDF is written into, and the first failure
    // of that PDF, given when it is to be committed.
    std::unique_ptr<host::AtomicFile> inPlace_;
    Status inPlaceFailure_;
};

}  // namespace kolva::report
