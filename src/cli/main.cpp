// kolva: the command-line host of the loan statement module.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <functional>

#include "cli/allocator.h"
#include "cli/commands.h"
#include "cli/desktop.h"
#include "cli/stop_signals.h"
#include "host/database.h"
#ifdef KOLVA_DESKTOP
#include "cli/gui_command.h"
#endif

namespace {

using kolva::cli::ExitStatus;

void addCommon(CLI::App& sub, kolva::cli::CommonOptions& common, bool sqlChoice) {
    sub.add_option("--db", common.db,
                   "database: an SQLite file (or sqlite:PATH) or a postgresql:// URI; a server "
                   "that does not answer fails the connection after 10 s and a statement is "
                   "cancelled after 60 s unless the URI says otherwise (?connect_timeout=30&"
                   "options=-c%20statement_timeout%3D300s)")
        ->default_str(kolva::host::displayUrl(common.db));
    if (sqlChoice) {
        sub.add_option("--on-sql-error", common.onSqlError,
                       "at the stop message of a failed SQL statement: end (exit 1) or continue "
                       "(the statement is written to standard error)")
            ->check(CLI::IsMember({"end", "continue"}))
            ->capture_default_str();
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything else, so that every thread leaves the stop signals to the one that cleans up.
    kolva::cli::handleStopSignals();
    kolva::cli::keepFreedMemory();
#ifdef KOLVA_DESKTOP
    kolva::cli::installDesktopFace();
#else
    // Windows are kolva-desktop's: this program loads no Qt.
    if (kolva::cli::wantsDesktop(argc, argv)) return kolva::cli::runDesktopProgram(argv);
#endif
    CLI::App app{"kolva: statements of employee loans repaid by payroll deduction"};
    app.require_subcommand(1);
    app.set_help_all_flag("--help-all", "every subcommand's help");

    const std::string defaultDb = kolva::host::defaultDatabaseUrl();
    // The chosen subcommand's callback leaves its work here; it runs once the whole command line
    // has been parsed, and its exit status is the program's.
    std::function<ExitStatus()> run;

    kolva::cli::InitOptions init;
    init.db = defaultDb;
    CLI::App* initCmd = app.add_subcommand("init", "create the schema (and the demo company)");
    initCmd->add_option("--db", init.db, "database to create or complete")
        ->default_str(kolva::host::displayUrl(init.db));
    initCmd
        ->add_flag("--demo", init.demo,
                   "add the demo company (into an empty database); off by default")
        ->capture_default_str();
    initCmd->callback([&] { run = [&] { return kolva::cli::runInit(init); }; });

    std::string loansDb = defaultDb;
    CLI::App* loansCmd = app.add_subcommand(
        "loans", "one line per loan, tab separated: employee, loan number, description, value");
    loansCmd->add_option("--db", loansDb, "database")
        ->default_str(kolva::host::displayUrl(loansDb));
    loansCmd->callback([&] { run = [&] { return kolva::cli::runLoans(loansDb); }; });

    kolva::cli::ScheduleOptions sched;
    sched.common.db = defaultDb;
    CLI::App* schedCmd = app.add_subcommand(
        "schedule", "build a loan's schedule (ledger and projection) and print it");
    schedCmd->add_option("--employee", sched.employee, "employee code (MSP.EMPLEADO)")->required();
    schedCmd->add_option("--loan", sched.loan, "loan number (MSP.N_PRESTAMO)")->required();
    schedCmd->add_option("--format", sched.format, "output format")
        ->check(CLI::IsMember({"json", "csv", "table"}))
        ->capture_default_str();
    schedCmd->add_flag("--explain", sched.explain,
                       "say how each row got its amounts: a \"why\" object per JSON row, notes "
                       "under each table line (no effect on csv)");
    addCommon(*schedCmd, sched.common, true);
    schedCmd->callback([&] { run = [&] { return kolva::cli::runSchedule(sched); }; });

    kolva::cli::PrintOptions print;
    print.common.db = defaultDb;
    CLI::App* printCmd = app.add_subcommand("print", "print a loan's statement");
    printCmd->add_option("--employee", print.employee, "employee code (MSP.EMPLEADO)")->required();
    printCmd->add_option("--loan", print.loan, "loan number (MSP.N_PRESTAMO)")->required();
    addCommon(*printCmd, print.common, true);
    printCmd
        ->add_option("--dest", print.output.dest,
                     "destination: Impresora (printer), Disco (PDF into --file), MetaFile (page "
                     "images --file001.wmf... and --file.wsy), Archivo")
        ->capture_default_str();
    printCmd
        ->add_option(
            "--file", print.output.file,
            "output file (Disco) or base name of the page images (MetaFile); none by default")
        ->capture_default_str();
    printCmd
        ->add_option("--printer", print.output.printer,
                     "printer name; by default the CUPS default printer")
        ->capture_default_str();
    printCmd->add_option("--copies", print.output.copies, "number of copies")
        ->check(CLI::Range(1, 32767))
        ->capture_default_str();
    printCmd
        ->add_option("--font", print.output.font,
                     "replace the report's fonts: FACE,SIZE[,COLOR[,STYLE]] (COLOR #RRGGBB, "
                     "0xBBGGRR or auto; STYLE regular|bold with +italic, +underline)")
        ->capture_default_str();
    printCmd
        ->add_flag("--landscape", print.output.landscape,
                   "landscape orientation; portrait by default")
        ->capture_default_str();
    printCmd->add_option("--ui", print.ui, "user interface: cli (standard error) or gui (windows)")
        ->check(CLI::IsMember({"cli", "gui"}))
        ->capture_default_str();
    printCmd
        ->add_flag("--no-print", print.noPrint,
                   "answer no when the preview asks whether to print (cli); by default yes")
        ->capture_default_str();
    printCmd->add_option("--user", print.user, "user shown in the page header (default: $USER)")
        ->each([&](const std::string&) { print.userGiven = true; });
    printCmd->add_option(
        "--as-of", print.asOf,
        "the run's date and time, YYYY-MM-DD[THH:MM[:SS]], shown in the header and "
        "kept in the PDF; the same data and --as-of give the same bytes (default: "
        "now)");
    printCmd->callback([&] { run = [&] { return kolva::cli::runPrint(print); }; });

    kolva::cli::BatchOptions batch;
    batch.common.db = defaultDb;
    CLI::App* batchCmd = app.add_subcommand(
        "batch", "statements of many loans, one PDF each, named EMPLEADO_N_PRESTAMO.pdf");
    batchCmd->add_option("--out", batch.out, "output directory (created when missing)")->required();
    addCommon(*batchCmd, batch.common, true);
    batchCmd
        ->add_option("--jobs", batch.jobs,
                     "statements built at the same time, each worker on its own connection "
                     "(a worker that cannot connect takes no loans)")
        ->check(CLI::Range(1, 256))
        ->capture_default_str();
    batchCmd
        ->add_option("--shard", batch.shard,
                     "K/N: only every N-th loan, starting with the K-th (in key order); all by "
                     "default")
        ->capture_default_str();
    batchCmd
        ->add_option("--shard-count", batch.shardCount,
                     "the number of shares of a cluster job: a Kubernetes Indexed Job's share is "
                     "JOB_COMPLETION_INDEX + 1 of N (or set KOLVA_SHARD_COUNT); a Slurm array "
                     "numbered 1-N takes share SLURM_ARRAY_TASK_ID of N. Without it a Slurm task "
                     "takes its share from SLURM_ARRAY_TASK_ID, _MIN and _MAX")
        ->check(CLI::Range(1, 1000000));
    batchCmd->add_option("--as-of", batch.asOf,
                         "the run's date and time, YYYY-MM-DD[THH:MM[:SS]]; the same data and "
                         "--as-of give the same bytes however the run is split (default: now)");
    batchCmd->add_flag("--resume", batch.resume,
                       "keep the statements whose file still matches this share's manifest "
                       "(kolva-manifest*.jsonl in --out) and build only the rest");
    batchCmd->add_option("--employee", batch.employee, "only this employee's loans; all by default")
        ->capture_default_str();
    batchCmd->add_option("--user", batch.user, "user shown in the page header (default: $USER)")
        ->each([&](const std::string&) { batch.userGiven = true; });
    batchCmd->callback([&] { run = [&] { return kolva::cli::runBatch(batch); }; });

#ifdef KOLVA_DESKTOP
    kolva::cli::addGuiCommand(app, run);
#else
    // Listed for --help; the command itself runs in kolva-desktop.
    app.add_subcommand("gui",
                       "the desktop face: pick a loan, choose the output, watch the progress, page "
                       "through the preview and print (needs a display)")
        ->allow_extras();
#endif

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        kolva::cli::reportError(e.what());
        std::fprintf(stderr, "Run with --help for more information.\n");
        return kolva::cli::code(ExitStatus::kUsage);
    }
    if (!run) return kolva::cli::code(ExitStatus::kOk);
    return kolva::cli::code(run());
}
