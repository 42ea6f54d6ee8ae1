// PDF files of printed pages, written directly: one glyph run per text at the positions of the
// display list, the fonts embedded as TrueType subsets (HarfBuzz's subsetter, glyph ids kept)
// with the map back to their characters, streams compressed with libdeflate, the document
// information from the Document (so the same pages with the same information give the same
// bytes).
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "host/status.h"
#include "report/page.h"

namespace kolva::report {

// Where a PdfWriter's pages are drawn into the file: by the caller, within addPage, or by a thread
// of the writer's own while the caller makes the next pages (at most two pages wait for it, so
// memory stays flat however long the document).
enum class PdfDrawing { kInCaller, kOwnThread };

// Writes pages into a PDF file as they come, so that a long statement never needs all its pages
// at once.
class PdfWriter {
  public:
    PdfWriter();
    ~PdfWriter();  // an unfinished file is left as it is; the caller removes it
    PdfWriter(const PdfWriter&) = delete;
    PdfWriter& operator=(const PdfWriter&) = delete;

    // Creates (or truncates) `path` for pages of `paperWidth` x `paperHeight` mils as they lie.
    // PrintFailed naming the file when it cannot be created.
    Status open(const std::string& path, int paperWidth, int paperHeight, const DocumentInfo& info,
                PdfDrawing drawing = PdfDrawing::kInCaller);
    // Adds one page. PrintFailed when the file cannot take it (disk full, ...). On its own thread
    // the writer draws the page later: a failure is then given by the next addPage, by settle()
    // or by finish(), and every later call gives it again.
    Status addPage(const Page& page);
    // Waits until every page added so far is in the file. The first failure, as addPage gives it.
    Status settle();
    // Finishes and closes the file. PrintFailed naming the file when any write failed.
    Status finish();
    int pageCount() const { return pages_; }

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int pages_ = 0;
};

// Writes every page of `doc` into a PDF file at `path`, the pages repeated for each copy
// (collated). A document that kept no display list gives its finished PDF file
// (Document::pdfFile), copied, as its one copy. PrintFailed when there is no page or the file
// cannot be written.
Status writePdf(const Document& doc, const std::string& path, int copies = 1);

// Copies the PDF file `from` to `to` (created or truncated). PrintFailed naming the file.
Status copyPdf(const std::string& from, const std::string& to);

}  // namespace kolva::report
