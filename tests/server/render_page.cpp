// Writes the employee's page of one loan to a folder, with its style sheet and script beside it,
// so that a browser can open it without the service:
//   self_service_render DB EMPLOYEE LOAN AS_OF es|en|denied OUT_DIR
// OUT_DIR/page.html (or denied.html), OUT_DIR/self-service.css, OUT_DIR/self-service.js.
#include <cstdio>
#include <fstream>
#include <string>

#include "host/database.h"
#include "server/self_service_data.h"
#include "server/self_service_page.h"

using namespace kolva;

namespace {

bool write(const std::string& path, std::string_view body) {
    std::ofstream out(path, std::ios::binary);
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s DB EMPLOYEE LOAN AS_OF es|en|denied OUT_DIR\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[5], dir = argv[6];
    for (const char* name : {"self-service.css", "self-service.js"}) {
        if (!write(dir + "/" + name, server::selfServiceAsset(name)->body)) return 1;
    }
    if (mode == "denied")
        return write(dir + "/denied.html", server::renderDeniedPage("./")) ? 0 : 1;
    Result<std::unique_ptr<host::Database>> db = host::openDatabase(argv[1]);
    if (!db.ok()) {
        std::fprintf(stderr, "%s\n", db.status().toString().c_str());
        return 1;
    }
    Result<server::SelfServicePage> page =
        server::loadSelfServicePage(**db, argv[2], argv[3], argv[4]);
    if (!page.ok()) {
        std::fprintf(stderr, "%s\n", page.status().toString().c_str());
        return 1;
    }
    page->pdfHref = "statement.pdf";
    page->assetBase = "./";
    const server::PageLanguage language =
        mode == "en" ? server::PageLanguage::kEnglish : server::PageLanguage::kSpanish;
    return write(dir + "/page.html", server::renderSelfServicePage(*page, language)) ? 0 : 1;
}
