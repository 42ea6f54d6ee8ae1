// Report benchmarks: a long statement (720 schedule rows, 15 pages) printed by the page engine
// with its page images and its PDF, the PDF stage alone (fonts embedded) against a minimal PDF
// writer of the same text runs (the yardstick: no font embedded, no compression), and the pages
// encoded as metafiles. Prints the time per page and the peak memory. Times are wall times: the PDF
// is drawn on a thread of its own.
//
//   report_bench [benchmark flags]
//   report_bench --pdf=FILE    writes the statement's PDF to FILE instead (pictures of the README)
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/layouts.h"
#include "host/record.h"
#include "report/metrics.h"
#include "report/pdf.h"
#include "report/printer.h"
#include "report/report.h"
#include "report/statement.h"
#include "report/wmf.h"
#include "support/statement_loan.h"

namespace {

using namespace kolva;
using namespace kolva::report;

// A housing loan of 48,000,000 over 30 years of fortnightly deductions: the first 24 rows are
// recorded ledger movements with their payroll concept, the rest projected installments.
struct LongLoan : test::StatementLoan {
    LongLoan()
        : StatementLoan({.company = "INDUSTRIAS QUELVORO S.A.",
                         .user = "NOMINA01",
                         .printedOn = 81500,
                         .printedAt = host::timeOfDay(9, 41, 27),
                         .payroll = "NOMINA SEDE CENTRAL",
                         .employee = "10234567",
                         .loan = "VIV-2020-117",
                         .description = "CREDITO DE VIVIENDA FONDO EMPLEADOS",
                         .loanClass = "VIV",
                         .paymentForm = "QUINCENAL",
                         .granted = 80990,
                         .approved = 80995,
                         .firstDeduction = 81005,
                         .amount = 48000000,
                         .notExempt = 40000000,
                         .installments = 720,
                         .daysApart = 15,
                         .rate = 12.5,
                         .factor = 0.42,
                         .surnames = "RODRIGUEZ CASTAÑEDA",
                         .names = "MARIA FERNANDA",
                         .classDescription = "VIVIENDA FONDO EMPLEADOS",
                         .paymentDescription = "DESCUENTO QUINCENAL"}) {
        concepts = {{"0101", "DESCUENTO CREDITO VIVIENDA"}};
        const double rate = 0.125 / 24;
        const double cuota = std::round(48000000 * rate / (1 - std::pow(1 + rate, -720)));
        double balance = 48000000;
        for (int i = 0; i < 720 && balance > 0; ++i) {
            const double interest = std::round(balance * rate);
            const double capital = i == 719 ? balance : std::min(balance, cuota - interest);
            const bool recorded = i < 24;
            add({81005 + 15 * i, static_cast<std::int64_t>(capital),
                 static_cast<std::int64_t>(interest),
                 static_cast<std::int64_t>(std::round(balance * 0.00042)),
                 recorded ? 0 : balance - capital, recorded ? "0101" : "", "",
                 recorded ? "!" : ""});
            balance -= capital;
        }
    }
};

void printInto(Report& report, LongLoan& loan) {
    ReportVariables rpt;
    std::int32_t idx = 0;
    if (!report.open().ok()) std::abort();
    if (!printStatement(report, loan.sources(), loan.qli, rpt, idx, loan.lookup(), {}).ok()) {
        std::abort();
    }
    if (!report.finish().ok()) std::abort();
}

void perPage(benchmark::State& state, std::size_t pages) {
    state.counters["pages"] = static_cast<double>(pages);
    state.counters["time_per_page"] = benchmark::Counter(
        static_cast<double>(pages),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The page engine: layout, measuring, display lists and one metafile written per page.
void BM_PrintStatementWithPageImages(benchmark::State& state) {
    LongLoan loan;
    std::size_t pages = 0;
    for (auto _ : state) {
        Report report;
        printInto(report, loan);
        pages = report.document().pages.size();
        benchmark::DoNotOptimize(report.document().pageFiles.data());
    }
    perPage(state, pages);
}
BENCHMARK(BM_PrintStatementWithPageImages)->Unit(benchmark::kMillisecond)->UseRealTime();

// The PDF stage alone: the kept display lists through the PDF writer, fonts subset and embedded.
void BM_WritePdf(benchmark::State& state) {
    LongLoan loan;
    Report report;
    printInto(report, loan);
    Document doc = report.document();
    doc.pdfFile.clear();  // render the display lists, not a copy of the report's own file
    const std::string path =
        (std::filesystem::temp_directory_path() / "kolva-bench-statement.pdf").string();
    for (auto _ : state) {
        if (!writePdf(doc, path).ok()) std::abort();
    }
    perPage(state, doc.pages.size());
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
    std::filesystem::remove(path);
}
BENCHMARK(BM_WritePdf)->Unit(benchmark::kMillisecond)->UseRealTime();

// The yardstick: the same text runs, placed the same way, written as plain PDF text operators
// with one of the standard fonts (nothing embedded, nothing compressed).
void writeDirectPdf(const Document& doc, const std::string& path) {
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    auto object = [&](const std::string& body) {
        offsets.push_back(out.size());
        out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    const std::size_t pages = doc.pages.size();
    // 1 catalog, 2 page tree, 3 font, then a page and its content for each page.
    object("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (std::size_t i = 0; i < pages; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
    const double w = doc.paperWidth * 0.072, h = doc.paperHeight * 0.072;
    char box[96];
    std::snprintf(box, sizeof box, "[0 0 %.2f %.2f]", w, h);
    object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " /MediaBox " +
           box + " >>");
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    std::string content;
    char op[128];
    for (const Page& page : doc.pages) {
        content.clear();
        for (const PlacedText& t : page.texts) {
            const GlyphRun run = glyphRunOf(t);
            std::snprintf(op, sizeof op, "BT /F1 %.2f Tf %.3f %.3f Td (", t.font.pointSize,
                          run.left * 0.072, h - t.baselineY * 0.072);
            content += op;
            for (char c : t.text) {
                if (c == '(' || c == ')' || c == '\\') content += '\\';
                content += c;
            }
            content += ") Tj ET\n";
        }
        for (const PlacedLine& l : page.lines) {
            std::snprintf(op, sizeof op, "%.3f w %.3f %.3f m %.3f %.3f l S\n", l.widthMils * 0.072,
                          l.x1 * 0.072, h - l.y1 * 0.072, l.x2 * 0.072, h - l.y2 * 0.072);
            content += op;
        }
        const std::size_t self = offsets.size() + 1;
        object("<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 3 0 R >> >> /Contents " +
               std::to_string(self + 1) + " 0 R >>");
        object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
               "endstream");
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t o : offsets) {
        std::snprintf(op, sizeof op, "%010zu 00000 n \n", o);
        out += op;
    }
    out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(out.data(), 1, out.size(), f) != out.size()) std::abort();
    std::fclose(f);
}

void BM_WriteDirectPdf(benchmark::State& state) {
    LongLoan loan;
    Report report;
    printInto(report, loan);
    const std::string path =
        (std::filesystem::temp_directory_path() / "kolva-bench-direct.pdf").string();
    for (auto _ : state) writeDirectPdf(report.document(), path);
    perPage(state, report.document().pages.size());
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
    std::filesystem::remove(path);
}
BENCHMARK(BM_WriteDirectPdf)->Unit(benchmark::kMillisecond)->UseRealTime();

// Memory of a report that keeps no display list (a Disco run on the terminal): flat in pages.
void BM_StreamedStatement(benchmark::State& state) {
    LongLoan loan;
    for (auto _ : state) {
        Report report;
        ReportSetup setup;
        setup.keepPages = false;
        ReportVariables rpt;
        std::int32_t idx = 0;
        if (!report.open(setup).ok()) std::abort();
        if (!printStatement(report, loan.sources(), loan.qli, rpt, idx, loan.lookup(), {}).ok())
            std::abort();
        if (!report.finish().ok()) std::abort();
        benchmark::DoNotOptimize(report.document().pdfFile.data());
    }
}
BENCHMARK(BM_StreamedStatement)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodeWmf(benchmark::State& state) {
    LongLoan loan;
    Report report;
    printInto(report, loan);
    const Document& doc = report.document();
    for (auto _ : state) {
        for (const Page& page : doc.pages) {
            auto bytes = encodeWmf(page, doc.paperWidth, doc.paperHeight);
            benchmark::DoNotOptimize(bytes.data());
        }
    }
    perPage(state, doc.pages.size());
}
BENCHMARK(BM_EncodeWmf)->Unit(benchmark::kMillisecond)->UseRealTime();

int writeStatementPdf(const std::string& path) {
    LongLoan loan;
    Report report;
    printInto(report, loan);
    if (Status s = writePdf(report.document(), path); !s.ok()) {
        std::fprintf(stderr, "%s\n", s.toString().c_str());
        return 1;
    }
    std::printf("%s\n", path.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--pdf=", 0) == 0) return writeStatementPdf(a.substr(6));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("peak memory (max RSS): %.1f MB\n", static_cast<double>(ru.ru_maxrss) / 1024.0);
    return 0;
}
