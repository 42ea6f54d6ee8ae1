// Building a long schedule against what its database reads alone cost, and how the cost of a
// row grows with the loan.
//
// The fixture, in a temporary SQLite file: a 30-year loan with 15-day installments under the
// 30-day-month convention (about 720 installments), interest and insurance; 20 years of payroll
// periods of the employee's payroll type and class (480 CPR rows); 200 ledger movements; a
// deduction recorded in every other period. The loan grown N times has N times the periods,
// deductions, ledger movements and installments (its value N times, its rate 1/N).
//
// BM_BuildSchedule/N runs the ledger scan and the projection of the loan grown N times (1, 2 and
// 32). BM_DatabaseReadsAlone issues the reads of the loan as it is directly: the ledger query with
// its rows, the period query with its rows, the property value, the two insurance factors and the
// deductions as the build read them (one statement, and any keyed read). The last lines printed
// compare the build with its reads, and the cost of a row at 32 times with the cost at 2 times.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "host/database.h"
#include "host/date.h"
#include "host/globals.h"
#include "host/layouts.h"
#include "host/routines.h"
#include "schedule/schedule.h"
#include "support/forwarding_database.h"

namespace {

using namespace kolva;
namespace h = kolva::host;

void check(const Status& s, const char* what) {
    if (!s.ok()) {
        std::fprintf(stderr, "schedule_bench: %s: %s\n", what, s.toString().c_str());
        std::exit(1);
    }
}

class QuietEvents : public schedule::Events {
  public:
    void advance(std::string_view) override {}
    bool stop(std::string_view text) override {
        std::fprintf(stderr, "schedule_bench: stop: %.*s\n", static_cast<int>(text.size()),
                     text.data());
        return false;
    }
    void setClipboard(std::string_view) override {}
    void warning(std::string_view text) override {
        std::fprintf(stderr, "schedule_bench: warning: %.*s\n", static_cast<int>(text.size()),
                     text.data());
    }
};

// Forwards to the database and keeps a copy of every PCD record read by key.
class KeyRecorder : public test::ForwardingDatabase {
  public:
    using ForwardingDatabase::ForwardingDatabase;
    Status read(h::Record& record) override {
        if (&record.layout() == &h::kPcd) pcdKeys.push_back(record);
        return inner().read(record);
    }
    std::unique_ptr<h::Cursor> execute(std::string_view sql, Status& status) override {
        statements.emplace_back(sql);
        return inner().execute(sql, status);
    }
    std::unique_ptr<h::Cursor> query(std::string_view sql, std::span<const std::string> params,
                                     Status& status) override {
        queries.push_back({std::string(sql), {params.begin(), params.end()}});
        return inner().query(sql, params, status);
    }

    std::vector<h::Record> pcdKeys;
    std::vector<std::string> statements;
    std::vector<std::pair<std::string, std::vector<std::string>>> queries;
};

struct Fixture {
    std::string path;
    std::unique_ptr<h::Database> db;
    h::ThreadHost host;
    std::vector<h::Record> pcdKeys;       // keys of the build's PCD reads, in order
    std::vector<std::string> statements;  // the build's statements, in order
    std::vector<std::pair<std::string, std::vector<std::string>>> queries;  // with parameters
    std::size_t rows = 0;
    int factor = 1;

    explicit Fixture(int grown) : factor(grown) {
        char name[] = "/tmp/kolva_schedule_bench_XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        path = name;
        std::remove(path.c_str());
        auto opened = h::openDatabase(path, true);
        check(opened.status(), "open");
        db = std::move(opened.value());
        check(db->createSchema(), "schema");
        fill();
        host.db = db.get();
        load();
        record();
    }
    ~Fixture() {
        db.reset();
        std::remove(path.c_str());
    }

    void put(h::Record& r) { check(db->insert(r), "insert"); }

    void fill() {
        check(db->begin(), "begin");
        h::Record emp(h::kEmp);
        check(emp.setText(h::emp::EMPLEADO, "E0001"), "emp");
        check(emp.setText(h::emp::APELLIDOS, "PEREZ GOMEZ"), "emp");
        check(emp.setText(h::emp::NOMBRES, "ANA"), "emp");
        check(emp.setText(h::emp::TIPO_NOM, "Q"), "emp");
        check(emp.setText(h::emp::CLASE_NOM, "01"), "emp");
        put(emp);
        h::Record tnm(h::kTnm);
        check(tnm.setText(h::tnm::TIPO_NOM, "Q"), "tnm");
        tnm.setReal(h::tnm::DIAS, 15);
        put(tnm);
        h::Record cmp(h::kCmp);
        check(cmp.setText(h::cmp::CLASE_PRE, "VIV"), "cmp");
        check(cmp.setText(h::cmp::CPTINTERES, "I01"), "cmp");
        check(cmp.setText(h::cmp::CPTSEGURO, "S01"), "cmp");
        put(cmp);
        for (auto [variable, value] : {std::pair{"Fct_Seg_Vida", "0.3"}, {"Fct_Seg_Inm", "0.2"}}) {
            h::Record v(h::kVcpt);
            check(v.setText(h::vcpt::VARIABLE, variable), "vcpt");
            check(v.setText(h::vcpt::CONCEPTO, "S01"), "vcpt");
            check(v.setText(h::vcpt::VALOR, value), "vcpt");
            put(v);
        }
        h::Record dcpt(h::kDcpt);
        check(dcpt.setText(h::dcpt::CNSMSPS, "P1"), "dcpt");
        dcpt.setReal(h::dcpt::VALOR, 90000000);
        dcpt.setDay(h::dcpt::FCH_TRAMITE, h::dayFromCivil({2023, 12, 1}));
        put(dcpt);

        h::Record msp(h::kMsp);
        check(msp.setText(h::msp::EMPLEADO, "E0001"), "msp");
        check(msp.setText(h::msp::N_PRESTAMO, "P1"), "msp");
        check(msp.setText(h::msp::CLASE_PRE, "VIV"), "msp");
        msp.setDay(h::msp::F_INICIO, h::dayFromCivil({2024, 1, 15}));
        msp.setReal(h::msp::VALOR, 36000000.0 * factor);
        msp.setReal(h::msp::VLRSALDO, 30000000.0 * factor);
        msp.setLong(h::msp::AMORTIZACION, 15);
        check(msp.setText(h::msp::MODALIDAD, "V"), "msp");
        msp.setReal(h::msp::I, 6.0 / factor);
        msp.setLong(h::msp::DIASINTERES, 15);
        msp.setReal(h::msp::CUOTA, 107812);
        msp.setReal(h::msp::FACTOR, 1);
        check(msp.setText(h::msp::TIPOANO, "C"), "msp");
        check(msp.setText(h::msp::FORMAPAGO, "Q"), "msp");
        put(msp);

        // 480 periods a time: the 1st to the 15th and the 16th to the end of each month, 2024 to
        // 2043 (and on, grown); a deduction in every other one.
        int n = 0;
        for (int year = 2024; year < 2024 + 20 * factor; ++year) {
            for (unsigned month = 1; month <= 12; ++month) {
                for (int half = 1; half <= 2; ++half, ++n) {
                    h::Record cpr(h::kCpr);
                    check(cpr.setText(h::cpr::TIPO_NOM, "Q"), "cpr");
                    check(cpr.setText(h::cpr::CLASE_NOM, "01"), "cpr");
                    check(cpr.setText(h::cpr::ANO, std::to_string(year)), "cpr");
                    check(cpr.setText(h::cpr::MES, std::to_string(month)), "cpr");
                    check(cpr.setText(h::cpr::PERIODO, std::to_string(half)), "cpr");
                    const unsigned first = half == 1 ? 1 : 16;
                    const unsigned last =
                        half == 1 ? 15 : static_cast<unsigned>(h::daysInMonth(year, month));
                    cpr.setDay(h::cpr::F_INICIAL, h::dayFromCivil({year, month, first}));
                    cpr.setDay(h::cpr::F_FINAL, h::dayFromCivil({year, month, last}));
                    put(cpr);
                    if (n % 2 == 1) continue;
                    h::Record pcd(h::kPcd);
                    check(pcd.setText(h::pcd::TIPO_NOM, "Q"), "pcd");
                    check(pcd.setText(h::pcd::CLASE_NOM, "01"), "pcd");
                    check(pcd.setText(h::pcd::EMPLEADO, "E0001"), "pcd");
                    check(pcd.setText(h::pcd::N_PRESTAMO, "P1"), "pcd");
                    check(pcd.setText(h::pcd::ANO, std::to_string(year)), "pcd");
                    check(pcd.setText(h::pcd::MES, std::to_string(month)), "pcd");
                    check(pcd.setText(h::pcd::PERIODO, std::to_string(half)), "pcd");
                    pcd.setReal(h::pcd::VLRINTERES, 60000);
                    pcd.setReal(h::pcd::VLRBRUTO, 52000);
                    pcd.setReal(h::pcd::VLROTROS, 2000);
                    put(pcd);
                }
            }
        }
        // 200 ledger movements a time: capital and interest on the 5th of 100 months.
        for (int i = 0; i < 100 * factor; ++i) {
            const int year = 2024 + i / 12;
            const unsigned month = static_cast<unsigned>(i % 12 + 1);
            for (const char* type : {"C", "I"}) {
                h::Record lib(h::kLib);
                check(lib.setText(h::lib::EMPLEADO, "E0001"), "lib");
                check(lib.setText(h::lib::N_PRESTAMO, "P1"), "lib");
                lib.setDay(h::lib::FECHA, h::dayFromCivil({year, month, 5}));
                check(lib.setText(h::lib::CONCEPTO, "K01"), "lib");
                lib.setReal(h::lib::VALOR, 1500);
                check(lib.setText(h::lib::MARCA, "X"), "lib");
                check(lib.setText(h::lib::TIPOMOV, type), "lib");
                put(lib);
            }
        }
        check(db->commit(), "commit");
    }

    void load() {
        check(host.msp.setText(h::msp::EMPLEADO, "E0001"), "key");
        check(host.msp.setText(h::msp::N_PRESTAMO, "P1"), "key");
        check(db->read(host.msp), "MSP");
        host.cmp.assignText(h::cmp::CLASE_PRE, host.msp.text(h::msp::CLASE_PRE));
        check(db->read(host.cmp), "CMP");
        host.emp.assignText(h::emp::EMPLEADO, "E0001");
        check(db->read(host.emp), "EMP");
        host.tnm.assignText(h::tnm::TIPO_NOM, host.emp.text(h::emp::TIPO_NOM));
        check(db->read(host.tnm), "TNM");
    }

    // One build through the recorder: the statements and PCD keys that the reads benchmark
    // replays.
    void record() {
        KeyRecorder recorder(*db);
        host.db = &recorder;
        schedule::ScheduleState state;
        QuietEvents events;
        check(schedule::projectInstallments(state, host, events), "build");
        host.db = db.get();
        pcdKeys = recorder.pcdKeys;
        statements = recorder.statements;
        queries = recorder.queries;
        rows = state.qli.count();
    }
};

Fixture& fixture(int factor = 1) {
    static std::map<int, std::unique_ptr<Fixture>> fixtures;
    auto& f = fixtures[factor];
    if (!f) f = std::make_unique<Fixture>(factor);
    return *f;
}

void drain(h::Database& db, const std::string& sql, h::Record& into) {
    Status s;
    auto cursor = db.execute(sql, s);
    check(s, "statement");
    while (cursor->fetch(into).ok()) {
    }
}

void BM_BuildSchedule(benchmark::State& st) {
    Fixture& f = fixture(static_cast<int>(st.range(0)));
    QuietEvents events;
    for (auto _ : st) {
        schedule::ScheduleState state;
        check(schedule::projectInstallments(state, f.host, events), "build");
        benchmark::DoNotOptimize(state.qli.count());
    }
    st.counters["rows"] = static_cast<double>(f.rows);
    st.counters["pcd_reads"] = static_cast<double>(f.pcdKeys.size());
    st.counters["per_row"] =
        benchmark::Counter(static_cast<double>(f.rows) * static_cast<double>(st.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DatabaseReadsAlone(benchmark::State& st) {
    Fixture& f = fixture();
    h::Database& db = *f.db;
    h::Record lib(h::kLib), cpr(h::kCpr), wdum(h::kWdum), pcd(h::kPcd);
    for (auto _ : st) {
        for (const std::string& sql : f.statements) {
            h::Record& into = sql.rfind("Select * from LIB", 0) == 0   ? lib
                              : sql.rfind("SELECT * FROM CPR", 0) == 0 ? cpr
                                                                       : wdum;
            drain(db, sql, into);
        }
        // The insurance factors and the loan's deductions.
        for (const auto& [sql, params] : f.queries) {
            Status s;
            auto cursor = db.query(sql, params, s);
            check(s, "query");
            h::Record& into = sql.find("FROM PCD") != std::string::npos ? pcd : wdum;
            while (cursor->fetch(into).ok()) {
            }
        }
        for (const h::Record& key : f.pcdKeys) {
            pcd = key;
            benchmark::DoNotOptimize(db.read(pcd).ok());
        }
    }
    st.counters["statements"] = static_cast<double>(f.statements.size() + f.queries.size());
    st.counters["pcd_reads"] = static_cast<double>(f.pcdKeys.size());
}

// One loan of an outside database (KOLVA_BENCH_DB, KOLVA_BENCH_EMPLOYEE, KOLVA_BENCH_LOAN) built
// over and over in each of KOLVA_BENCH_THREADS threads, each with its own connection and host
// state, as the service's statement workers build it: the in-process figure bench/service_bench.sh
// sets the service's schedule requests against (KOLVA_BENCH_SQLITE_AS_SERVICE: with SQLite set up
// as the service sets it up).
void BM_BuildScheduleThreads(benchmark::State& st) {
    struct PerThread {
        std::unique_ptr<h::Database> db;
        h::ThreadHost host;
    };
    PerThread t;
    auto opened = h::openDatabase(std::getenv("KOLVA_BENCH_DB"));
    check(opened.ok() ? Status::Ok() : opened.status(), "KOLVA_BENCH_DB");
    t.db = std::move(opened.value());
    t.host.db = t.db.get();
    check(t.host.msp.setText(h::msp::EMPLEADO, std::getenv("KOLVA_BENCH_EMPLOYEE")), "key");
    check(t.host.msp.setText(h::msp::N_PRESTAMO, std::getenv("KOLVA_BENCH_LOAN")), "key");
    check(t.db->read(t.host.msp), "MSP");
    t.host.cmp.assignText(h::cmp::CLASE_PRE, t.host.msp.text(h::msp::CLASE_PRE));
    check(t.db->read(t.host.cmp), "CMP");
    t.host.emp.assignText(h::emp::EMPLEADO, t.host.msp.text(h::msp::EMPLEADO));
    check(t.db->read(t.host.emp), "EMP");
    t.host.tnm.assignText(h::tnm::TIPO_NOM, t.host.emp.text(h::emp::TIPO_NOM));
    check(t.db->read(t.host.tnm), "TNM");
    QuietEvents events;
    for (auto _ : st) {
        schedule::ScheduleState state;
        check(schedule::projectInstallments(state, t.host, events), "build");
        benchmark::DoNotOptimize(state.qli.count());
    }
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations()));
}

BENCHMARK(BM_BuildSchedule)->Arg(1)->Arg(2)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DatabaseReadsAlone)->Unit(benchmark::kMillisecond);

// The console output, plus the time per iteration of each benchmark for the last lines: the
// median of the repetitions with --benchmark_repetitions, else the run's mean.
class Reporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.iterations == 0) continue;
            const double perIteration = r.real_accumulated_time / static_cast<double>(r.iterations);
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                seconds[r.run_name.function_name + (r.run_name.args.empty() ? "" : "/") +
                        r.run_name.args] = perIteration;
                medians = true;
            } else if (r.run_type == Run::RT_Iteration && !medians) {
                seconds[r.benchmark_name()] = perIteration;
            }
        }
    }
    std::map<std::string, double> seconds;
    bool medians = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("KOLVA_BENCH_SQLITE_AS_SERVICE") != nullptr) {
        // SQLite as kolva-server sets it up: no lock per connection call, no allocation count.
        sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    }
    if (std::getenv("KOLVA_BENCH_DB") != nullptr) {
        const char* threads = std::getenv("KOLVA_BENCH_THREADS");
        benchmark::RegisterBenchmark("BM_BuildScheduleThreads", BM_BuildScheduleThreads)
            ->Threads(threads != nullptr ? std::atoi(threads) : 1)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto build = reporter.seconds.find("BM_BuildSchedule/1");
    const auto reads = reporter.seconds.find("BM_DatabaseReadsAlone");
    if (build != reporter.seconds.end() && reads != reporter.seconds.end() && reads->second > 0) {
        std::printf(
            "schedule of %zu rows: build %.3f ms, its database reads alone %.3f ms, ratio %.2f "
            "(target at most 1.50)\n",
            fixture().rows, build->second * 1e3, reads->second * 1e3,
            build->second / reads->second);
    }
    const auto two = reporter.seconds.find("BM_BuildSchedule/2");
    const auto many = reporter.seconds.find("BM_BuildSchedule/32");
    if (two != reporter.seconds.end() && many != reporter.seconds.end()) {
        const double perRow2 = two->second / static_cast<double>(fixture(2).rows);
        const double perRow32 = many->second / static_cast<double>(fixture(32).rows);
        std::printf(
            "per row: %.2f us grown 2 times (%zu rows), %.2f us grown 32 times (%zu rows), "
            "ratio %.2f (target at most 1.30)\n",
            perRow2 * 1e6, fixture(2).rows, perRow32 * 1e6, fixture(32).rows, perRow32 / perRow2);
    }
    benchmark::Shutdown();
    return 0;
}
