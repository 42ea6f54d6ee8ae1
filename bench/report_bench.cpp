// Report benchmarks: a long statement (720 schedule rows, 15 pages) printed by the page engine
// with its page images, written as PDF, and encoded page by page as metafiles. Prints the time per
// page and the peak memory.
//
//   report_bench [benchmark flags]
//   report_bench --png=DIR     also renders page 1 and the last page to DIR/statement-page-*.png
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QGuiApplication>
#include <QImage>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/layouts.h"
#include "host/record.h"
#include "report/printer.h"
#include "report/qt/paint.h"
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
BENCHMARK(BM_PrintStatementWithPageImages)->Unit(benchmark::kMillisecond);

void BM_WritePdf(benchmark::State& state) {
    LongLoan loan;
    Report report;
    printInto(report, loan);
    const std::string path =
        (std::filesystem::temp_directory_path() / "kolva-bench-statement.pdf").string();
    for (auto _ : state) {
        if (!writePdf(report.document(), path).ok()) std::abort();
    }
    perPage(state, report.document().pages.size());
    std::filesystem::remove(path);
}
BENCHMARK(BM_WritePdf)->Unit(benchmark::kMillisecond);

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
BENCHMARK(BM_EncodeWmf)->Unit(benchmark::kMillisecond);

int renderPngs(const std::string& dir) {
    LongLoan loan;
    Report report;
    printInto(report, loan);
    const Document& doc = report.document();
    std::filesystem::create_directories(dir);
    for (std::size_t i : {std::size_t{0}, doc.pages.size() - 1}) {
        const std::string path = dir + "/statement-page-" + std::to_string(i + 1) + ".png";
        if (!renderPageImage(doc, i, 110).save(QString::fromStdString(path))) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--png=", 0) == 0) return renderPngs(a.substr(6));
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
