/*
 * Loads CUPS at run time and hands it documents as PDF jobs, or writes the PDF to a file when the
 * settings ask for that. printDocument chooses the route: a file name goes straight to writePdf, a
 * document that already has a PDF is submitted as it is, and otherwise a temporary PDF is written,
 * submitted and removed. printPdfFile looks up the printer, refuses one that cannot print, then
 * sends the job with its options. CUPS calls go through the table that cups() fills once per
 * process, so its error must be checked before a function in it is called.
 */
#include "report/printer.h"

#include <cups/cups.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace kolva::report {
namespace {

// libcups, opened on first use: a run that prints nothing does not load it (nor the TLS,
// Kerberos and service-discovery libraries it brings, which cost more at start-up than the rest
// of the program).
struct CupsLibrary {
    // The pointer types come from the CUPS header, so calls through the table are checked like
    // direct calls, yet nothing links to the library.
    decltype(&::cupsAddOption) cupsAddOption = nullptr;
    decltype(&::cupsDoRequest) cupsDoRequest = nullptr;
    decltype(&::cupsFreeDests) cupsFreeDests = nullptr;
    decltype(&::cupsFreeOptions) cupsFreeOptions = nullptr;
    decltype(&::cupsGetNamedDest) cupsGetNamedDest = nullptr;
    decltype(&::cupsGetOption) cupsGetOption = nullptr;
    decltype(&::cupsLastErrorString) cupsLastErrorString = nullptr;
    decltype(&::cupsPrintFile2) cupsPrintFile2 = nullptr;
    decltype(&::httpAssembleURIf) httpAssembleURIf = nullptr;
    decltype(&::ippAddString) ippAddString = nullptr;
    decltype(&::ippDelete) ippDelete = nullptr;
    decltype(&::ippFindAttribute) ippFindAttribute = nullptr;
    decltype(&::ippGetString) ippGetString = nullptr;
    decltype(&::ippNewRequest) ippNewRequest = nullptr;
    decltype(&::ippPort) ippPort = nullptr;
    // Empty only when every pointer above was found; otherwise some of them may be null and none
    // should be called.
    std::string error;
};

// The static is initialised once, even when several threads arrive together, and a failed load is
// remembered, not retried. The library handle is never closed, so the pointers stay valid until
// the process ends.
const CupsLibrary& cups() {
    static const CupsLibrary lib = [] {
        CupsLibrary l;
        void* handle = ::dlopen("libcups.so.2", RTLD_LAZY | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = ::dlerror();
            l.error = std::string("the CUPS library cannot be loaded: ") + (why ? why : "");
            return l;
        }
        bool complete = true;
        // Looks a symbol up and casts it to the member's own type. One missing symbol leaves
        // `complete` false whatever is found after it.
        auto bind = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(handle, name));
            complete = complete && fn != nullptr;
        };
        bind(l.cupsAddOption, "cupsAddOption");
        bind(l.cupsDoRequest, "cupsDoRequest");
        bind(l.cupsFreeDests, "cupsFreeDests");
        bind(l.cupsFreeOptions, "cupsFreeOptions");
        bind(l.cupsGetNamedDest, "cupsGetNamedDest");
        bind(l.cupsGetOption, "cupsGetOption");
        bind(l.cupsLastErrorString, "cupsLastErrorString");
        bind(l.cupsPrintFile2, "cupsPrintFile2");
        bind(l.httpAssembleURIf, "httpAssembleURIf");
        bind(l.ippAddString, "ippAddString");
        bind(l.ippDelete, "ippDelete");
        bind(l.ippFindAttribute, "ippFindAttribute");
        bind(l.ippGetString, "ippGetString");
        bind(l.ippNewRequest, "ippNewRequest");
        bind(l.ippPort, "ippPort");
        if (!complete) l.error = "the CUPS library lacks a function kolva uses";
        return l;
    }();
    return lib;
}

// The CUPS library, or the error that it cannot be used.
const CupsLibrary* usableCups(Status& status) {
    // `status` is written only on failure, when the result is null.
    const CupsLibrary& lib = cups();
    if (!lib.error.empty()) {
        status = Status::PrintFailed(lib.error);
        return nullptr;
    }
    return &lib;
}

// The count is 1 because cupsGetNamedDest returns a single destination, not an array. unique_ptr
// does not call this for a null pointer.
struct DestDeleter {
    void operator()(cups_dest_t* d) const { cups().cupsFreeDests(1, d); }
};
using DestPtr = std::unique_ptr<cups_dest_t, DestDeleter>;

// An option the destination lacks reads as an empty string, so callers can compare without a null
// check.
std::string optionOf(const cups_dest_t& dest, const char* name) {
    const char* v = cups().cupsGetOption(name, dest.num_options, dest.options);
    return v ? v : "";
}

// The printer's state message (the reason given to cupsreject or cupsdisable), asked of the
// server: the destination list does not carry it.
std::string stateMessageOf(const cups_dest_t& dest) {
    // The destination's own URI comes first; without one, the address of a local queue with the
    // same name is built.
    std::string uri = optionOf(dest, "printer-uri-supported");
    if (uri.empty()) {
        char buffer[1024];
        cups().httpAssembleURIf(HTTP_URI_CODING_ALL, buffer, sizeof buffer, "ipp", nullptr,
                                "localhost", cups().ippPort(), "/printers/%s", dest.name);
        uri = buffer;
    }
    ipp_t* request = cups().ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                        uri.c_str());
    cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                        nullptr, "printer-state-message");
    // cupsDoRequest frees the request itself, so only the response is deleted below.
    ipp_t* response = cups().cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    std::string message;
    if (response != nullptr) {
        ipp_attribute_t* a =
            cups().ippFindAttribute(response, "printer-state-message", IPP_TAG_TEXT);
        if (a != nullptr && cups().ippGetString(a, 0, nullptr) != nullptr) {
            // The text belongs to the response, so it is copied before ippDelete.
            message = cups().ippGetString(a, 0, nullptr);
        }
        cups().ippDelete(response);
    }
    return message;
}

// CUPS's words for why a printer does not print: its state message, else its state reasons.
std::string reasonOf(const cups_dest_t& dest) {
    std::string reason = stateMessageOf(dest);
    if (reason.empty()) reason = optionOf(dest, "printer-state-reasons");
    // The ": " is included so that callers can append the result directly; "none" is the keyword
    // for no reason and adds nothing.
    return reason.empty() || reason == "none" ? std::string() : ": " + reason;
}

// The media keyword of the paper as the pages lie, portrait measures first.
std::string mediaOf(const Document& doc) {
    // Paper sizes are in thousandths of an inch. 11000 x 8500 is ordered to 8500 x 11000 and gives
    // "Letter"; 8268 x 11693 gives "Custom.8.268x11.693in".
    const int w = std::min(doc.paperWidth, doc.paperHeight);
    const int h = std::max(doc.paperWidth, doc.paperHeight);
    if (w == 8500 && h == 11000) return "Letter";
    char custom[64];
    std::snprintf(custom, sizeof custom, "Custom.%gx%gin", w / 1000.0, h / 1000.0);
    return custom;
}

}  // namespace

PrinterSettings defaultPrinterSettings() {
    PrinterSettings s;
    if (!cups().error.empty()) return s;  // no CUPS: no default printer
    DestPtr dest(cups().cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr));
    if (dest) s.printerName = dest->name;
    return s;
}

Status printPdfFile(const std::string& pdf, const Document& doc, const PrinterSettings& settings) {
    Status unusable;
    if (usableCups(unusable) == nullptr) return unusable;
    // A null name asks CUPS for the default printer. A name that was given but not found ends in
    // an error below, without trying the default.
    DestPtr dest(cups().cupsGetNamedDest(
        CUPS_HTTP_DEFAULT, settings.printerName.empty() ? nullptr : settings.printerName.c_str(),
        nullptr));
    if (!dest) {
        if (settings.printerName.empty()) {
            return Status::PrintFailed("no printer is selected and there is no default printer");
        }
        return Status::PrintFailed("printer \"" + settings.printerName + "\" not found");
    }
    const std::string name = dest->name;
    if (optionOf(*dest, "printer-is-accepting-jobs") == "false") {
        return Status::PrintFailed("printer \"" + name + "\" is not accepting jobs" +
                                   reasonOf(*dest));
    }
    // 5 is the IPP printer-state value for stopped.
    if (optionOf(*dest, "printer-state") == "5") {
        return Status::PrintFailed("printer \"" + name + "\" is stopped" + reasonOf(*dest));
    }

    // cupsAddOption may move the array and returns its new length, so `options` and `count` must
    // be carried together from call to call.
    cups_option_t* options = nullptr;
    int count = 0;
    count = cups().cupsAddOption("copies", std::to_string(std::max(1, settings.copies)).c_str(),
                                 count, &options);
    // Copies come out collated, each a whole statement, whether the printer or the filters make
    // them.
    count = cups().cupsAddOption("Collate", "True", count, &options);
    count = cups().cupsAddOption("media", mediaOf(doc).c_str(), count, &options);
    // IPP orientation values: 3 is portrait, 4 is landscape.
    count =
        cups().cupsAddOption("orientation-requested", doc.landscape ? "4" : "3", count, &options);
    const int job = cups().cupsPrintFile2(CUPS_HTTP_DEFAULT, name.c_str(), pdf.c_str(),
                                          settings.jobTitle.c_str(), count, options);
    // Freed before the result is tested, so that both outcomes release the options. A job number
    // of 0 means failure.
    cups().cupsFreeOptions(count, options);
    if (job == 0) {
        return Status::PrintFailed("printer \"" + name +
                                   "\" did not accept the job: " + cups().cupsLastErrorString());
    }
    return Status::Ok();
}

Status printDocument(const Document& doc, const PrinterSettings& settings) {
    // Zero or negative copies count as one.
    const int copies = std::max(1, settings.copies);
    if (settings.printToFile) {
        if (settings.fileName.empty()) {
            return Status::PrintFailed("print to file is on but no file name is set");
        }
        return writePdf(doc, settings.fileName, copies);
    }
    // The job is the very PDF a file would hold, each page once.
    if (!doc.pdfFile.empty()) return printPdfFile(doc.pdfFile, doc, settings);
    // Tested after pdfFile, since a document with its own PDF is printed without looking at its
    // pages.
    if (doc.pages.empty()) return Status::PrintFailed("no page to print");

    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return Status::PrintFailed("no temporary directory for the print job: " + ec.message());
    std::string path = (base / "kolva-job-XXXXXX.pdf").string();
    // The 4 is the length of ".pdf", which mkstemps leaves in place while it overwrites the six X
    // in `path`. The file is created at once, so the name is already taken when writePdf gets it.
    const int fd = mkstemps(path.data(), 4);
    if (fd < 0)
        return Status::PrintFailed("cannot create the print job's file under " + base.string());
    ::close(fd);
    // One copy here, because printPdfFile passes the number to CUPS; repeating the pages too would
    // turn 3 copies into 9.
    Status result = writePdf(doc, path, 1);
    if (result.ok()) result = printPdfFile(path, doc, settings);
    // Runs whether or not printing succeeded. With `ec` a failed removal neither throws nor
    // changes the result.
    std::filesystem::remove(path, ec);
    return result;
}

}  // namespace kolva::report
