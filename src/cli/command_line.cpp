/*
 * Defines the program's subcommands and turns a command line into an exit status. defineCommands
 * ties each option to a field of one CommandLine object, and the callback of the chosen subcommand
 * stores the work to do in its `run` member. runCommandLine defines the commands, lets an optional
 * hook extend them, checks the command word, parses, and only then calls `run`. The order matters,
 * because both the word check and the parser know only the commands added before them.
 */
#include "cli/command_line.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "cli/cli_docs.h"
#include "host/database.h"
#include "kolva/kolva.h"

namespace kolva::cli {

namespace {

// The option writes straight into `common`, which must therefore outlive the parsing. `common.db`
// must already hold its default when this is called, because the text shown in the help is taken
// from it here, in displayUrl's form and not as the raw value.
void addCommon(CLI::App& sub, CommonOptions& common, bool sqlChoice) {
    sub.add_option("--db", common.db,
                   "database: an SQLite file (or sqlite:PATH) or a postgresql:// URI; a server "
                   "that does not answer fails the connection after 10 s and a statement is "
                   "cancelled after 60 s unless the URI says otherwise (?connect_timeout=30&"
                   "options=-c%20statement_timeout%3D300s)")
        ->default_str(host::displayUrl(common.db));
    if (sqlChoice) {
        sub.add_option("--on-sql-error", common.onSqlError,
                       "at the stop message of a failed SQL statement: end (exit 1) or continue "
                       "(the statement is written to standard error)")
            ->check(CLI::IsMember({"end", "continue"}))
            ->capture_default_str();
    }
}

}  // namespace

// The options and callbacks keep references into `line`, so it must stay alive, and in place,
// until parsing is over and `line.run` has returned. `listGui` decides two things: the program
// name printed by --version and whether serve and gui are listed.
void defineCommands(CLI::App& app, CommandLine& line, bool listGui) {
    app.description("kolva: statements of employee loans repaid by payroll deduction");
    app.name("kolva");
    app.require_subcommand(1);
    app.set_help_all_flag("--help-all", "every subcommand's help");
    // The library's version is the program's: both come from the CMake project.
    app.set_version_flag("--version",
                         std::string(listGui ? "kolva" : "kolva-desktop") + " " + kolva_version(),
                         "print the version (the library's and the packages' too) and exit");
    // CLI11 copies the formatter, the footer and the help flags from the parent when a subcommand
    // is created, so these settings have to come before the first add_subcommand. With no width
    // given, the formatter asks for the terminal's width when the help is made.
    app.formatter(std::make_shared<WrappingFormatter>());
    app.footer(
        "kolva COMMAND --help lists a command's options with their defaults; man kolva "
        "says it all.");

    // Each command's options get their own copy of this default, so a --db typed for one command
    // changes only that command's field.
    const std::string defaultDb = host::defaultDatabaseUrl();
    InitOptions& init = line.init;
    init.db = defaultDb;
    CLI::App* initCmd = app.add_subcommand("init", "create the schema (and the demo company)");
    initCmd->add_option("--db", init.db, "database to create or complete")
        ->default_str(host::displayUrl(init.db));
    initCmd
        ->add_flag("--demo", init.demo,
                   "add the demo company (into an empty database); off by default")
        ->capture_default_str();
    // Two steps: the outer lambda runs during parsing and only stores the inner one, which does
    // the work when runCommandLine calls it. The other commands follow the same pattern.
    initCmd->callback([&] { line.run = [&] { return runInit(init); }; });

    std::string& loansDb = line.loansDb;
    loansDb = defaultDb;
    CLI::App* loansCmd = app.add_subcommand(
        "loans", "one line per loan, tab separated: employee, loan number, description, value");
    loansCmd->add_option("--db", loansDb, "database")->default_str(host::displayUrl(loansDb));
    loansCmd->callback([&] { line.run = [&] { return runLoans(loansDb); }; });

    ScheduleOptions& sched = line.schedule;
    // Set before addCommon below, which reads it for the default shown in the help.
    sched.common.db = defaultDb;
    CLI::App* schedCmd = app.add_subcommand(
        "schedule", "build a loan's schedule (ledger and projection) and print it");
    schedCmd->add_option("--employee", sched.employee, "employee code (MSP.EMPLEADO)")->required();
    schedCmd->add_option("--loan", sched.loan, "loan number (MSP.N_PRESTAMO)")->required();
    // A value outside the list fails in the parser, so runSchedule is not reached with it. The
    // IsMember list is also what the completion script offers as values.
    schedCmd->add_option("--format", sched.format, "output format")
        ->check(CLI::IsMember({"json", "csv", "table"}))
        ->capture_default_str();
    schedCmd->add_flag("--explain", sched.explain,
                       "say how each row got its amounts: a \"why\" object per JSON row, notes "
                       "under each table line (no effect on csv)");
    addCommon(*schedCmd, sched.common, true);
    schedCmd->callback([&] { line.run = [&] { return runSchedule(sched); }; });

    PrintOptions& print = line.print;
    print.common.db = defaultDb;
    CLI::App* printCmd = app.add_subcommand("print", "print a loan's statement");
    printCmd->add_option("--employee", print.employee, "employee code (MSP.EMPLEADO)")->required();
    printCmd->add_option("--loan", print.loan, "loan number (MSP.N_PRESTAMO)")->required();
    addCommon(*printCmd, print.common, true);
    // The type name lists the destinations for the help but checks nothing: whatever is typed
    // passes the parser and reaches runPrint as it stands.
    printCmd
        ->add_option("--dest", print.output.dest,
                     "destination: Impresora (printer), Disco (PDF into --file), MetaFile (page "
                     "images --file001.wmf... and --file.wsy), Archivo; Disco exactly so written, "
                     "the others in any case")
        ->type_name("TEXT:{Impresora,Disco,MetaFile,Archivo}")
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
    // The range applies to typed values: 0 or 40000 is a parse error and ends with the usage
    // status.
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
    // The flag records that the option was typed, which the string alone cannot show, for example
    // when the value given equals the default. --as-of below and the same two options of batch do
    // likewise.
    printCmd->add_option("--user", print.user, "user shown in the page header (default: $USER)")
        ->each([&](const std::string&) { print.userGiven = true; });
    printCmd
        ->add_option("--as-of", print.asOf,
                     "the run's date and time, YYYY-MM-DD[THH:MM[:SS]], shown in the header and "
                     "kept in the PDF; the same data and --as-of give the same bytes (default: "
                     "now)")
        ->each([&](const std::string&) { print.asOfGiven = true; });
    printCmd->callback([&] { line.run = [&] { return runPrint(print); }; });

    BatchOptions& batch = line.batch;
    batch.common.db = defaultDb;
    CLI::App* batchCmd = app.add_subcommand("batch",
                                            "statements of many loans, one PDF each, named "
                                            "EMPLEADO_N_PRESTAMO.pdf (with ~ and a digest "
                                            "of the key when a character had to be replaced)");
    batchCmd->add_option("--out", batch.out, "output directory (created when missing)")->required();
    addCommon(*batchCmd, batch.common, true);
    batchCmd
        ->add_option("--jobs", batch.jobs,
                     "statements built at the same time, each worker on its own connection "
                     "(a worker that cannot connect takes no loans)")
        ->check(CLI::Range(1, 256))
        ->capture_default_str();
    // Kept as plain text here; the parser does not look at its form, so a malformed K/N is not a
    // parse error. parseShard is what knows the form.
    batchCmd
        ->add_option("--shard", batch.shard,
                     "K/N: only the loans of share K of N, each loan's share chosen by a digest "
                     "of its key (the same in every run, whatever other loans exist); all by "
                     "default")
        ->capture_default_str();
    // The check sees only typed values, so a typed 0 is refused, and 0 remains free to mean "not
    // given", as resolveShare reads it. The upper limit is the one that cluster_share.cpp sets for
    // N in --shard and in KOLVA_SHARD_COUNT.
    batchCmd
        ->add_option("--shard-count", batch.shardCount,
                     "the number of shares of a cluster job: a Kubernetes Indexed Job's share is "
                     "JOB_COMPLETION_INDEX + 1 of N (or set KOLVA_SHARD_COUNT); a Slurm array "
                     "numbered 1-N takes share SLURM_ARRAY_TASK_ID of N. Without it a Slurm task "
                     "takes its share from SLURM_ARRAY_TASK_ID, _MIN and _MAX")
        ->check(CLI::Range(1, 1000000));
    batchCmd
        ->add_option("--as-of", batch.asOf,
                     "the run's date and time, YYYY-MM-DD[THH:MM[:SS]]; the same data and "
                     "--as-of give the same bytes however the run is split (default: now)")
        ->each([&](const std::string&) { batch.asOfGiven = true; });
    batchCmd->add_flag("--resume", batch.resume,
                       "keep the statements whose file still matches its line in a manifest of "
                       "--out (kolva-manifest*.jsonl) recorded with the same --as-of, database, "
                       "kolva version and rows; print the rest again");
    batchCmd->add_option("--employee", batch.employee, "only this employee's loans; all by default")
        ->capture_default_str();
    batchCmd->add_option("--user", batch.user, "user shown in the page header (default: $USER)")
        ->each([&](const std::string&) { batch.userGiven = true; });
    batchCmd->callback([&] { line.run = [&] { return runBatch(batch); }; });

    // allow_extras lets the words after serve or gui through, where the parser would otherwise
    // reject options it does not know. Neither command has a callback here, so `line.run` stays
    // empty for them.
    if (listGui) {
        // Listed for --help; the command itself runs in kolva-server.
        app.add_subcommand("serve",
                           "the statement service over HTTP: schedules as JSON, statements as "
                           "PDF (kolva serve --help)")
            ->allow_extras();
        // Listed for --help; the command itself runs in kolva-desktop.
        app.add_subcommand("gui",
                           "the desktop face: pick a loan, choose the output, watch the progress, "
                           "page through the preview and print (needs a display)")
            ->allow_extras();
    }
}

// Looks only at the first argument that is neither empty nor an option, and names the valid
// commands when it is not one of them. The top-level options defined above are flags without
// values, so that argument is the command word. In "kolva pritn --loan 3" the word "pritn" is
// refused; "kolva --help" has no such word and is left to the parser.
Status checkSubcommand(const CLI::App& app, int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word.empty() || word[0] == '-') continue;
        std::string names;
        // The filter that accepts everything is needed: without one, get_subcommands returns the
        // subcommands already parsed, and nothing has been parsed yet.
        for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
            if (sub->get_name() == word) return Status::Ok();
            names += (names.empty() ? "" : ", ") + sub->get_name();
        }
        return Status::Usage("\"" + std::string(word) + "\" is not a command of " + app.get_name() +
                             "; the commands: " + names + " (" + app.get_name() +
                             " --help says what each does)");
    }
    return Status::Ok();
}

// A null `gui` means the plain program, which lists serve and gui for its help; otherwise the hook
// receives the app and `line.run`, so that it can add commands which set their work in the same
// way.
int runCommandLine(int argc, char** argv, GuiCommand gui) {
    CLI::App app;
    CommandLine line;
    defineCommands(app, line, gui == nullptr);
    // Must come before checkSubcommand, which would refuse a command that the hook had not yet
    // added.
    if (gui != nullptr) gui(app, line.run);
    if (Status s = checkSubcommand(app, argc, argv); !s.ok()) {
        reportError(s.message());
        return code(ExitStatus::kUsage);
    }
    // The requests for help and for the version are exceptions derived from ParseError, so their
    // handlers have to stand before the general one; otherwise --help would be reported as an
    // error. For these, app.exit prints the text and returns 0.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // Missing required options, values that fail their check and a command line without a
        // subcommand all arrive here.
        reportError(e.what());
        std::fprintf(stderr, "Run with --help for more information.\n");
        return code(ExitStatus::kUsage);
    }
    // The chosen subcommand's callback leaves its work in `line.run`; it runs once the whole
    // command line has been parsed, and its exit status is the program's.
    if (!line.run) return code(ExitStatus::kOk);
    return code(line.run());
}

}  // namespace kolva::cli
