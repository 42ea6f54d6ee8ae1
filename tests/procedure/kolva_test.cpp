// The statement run's whole lifecycle (runStatement), with a scripted user interface, a fixed
// clock and real databases of both engines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "host/globals.h"
#include "host/layouts.h"
#include "procedure/routing.h"
#include "procedure/run.h"
#include "procedure/text_file.h"
#include "scripted_ui.h"
#include "support/test_db.h"

namespace kolva::procedure {
namespace {

namespace fs = std::filesystem;
using test::EngineTest;

constexpr host::DayNumber kToday = 82000;          // 1 July 2025
// Times count hundredths of a second from 1 at midnight: 5,000,000 hundredths are 50,000 seconds,
// which is 13:53:20.
constexpr host::TimeOfDay kNow = 5'000'001;        // 13:53:20
constexpr host::DayNumber kUntouchedFecha = 1234;  // what the host had before the call

// Binary mode keeps the bytes as they are for the comparisons of images. A file that cannot be
// opened gives an empty string, which then fails the caller's comparison.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The texts of a page with a given control number.
std::vector<std::string> textsOf(const report::Page& page, int control) {
    // The texts come in page order, and a page without the control gives an empty list, so a loop
    // over the result checks nothing in that case.
    std::vector<std::string> out;
    for (const report::PlacedText& t : page.texts) {
        if (t.control == control) out.push_back(t.text);
    }
    return out;
}

// Sets up what the host program provides to a run: a database, the thread's record buffers, global
// values, a printer and a device dialog. A test adjusts the members, calls addLoan() and run(),
// then reads the result from outcome_, host_, glo_, printer_ and the calls recorded in ui_.
class KolvaTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        // The base class can skip the test, but returning from its SetUp does not leave this one.
        // What follows needs a database.
        if (IsSkipped()) return;
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/kolva-proc-XXXXXX";
        dir_ = ::mkdtemp(tmpl);

        host_ = &host::threadHost();
        host_->db = &db();
        // A run is expected to leave 1 or 2 as the response and 0 as the request once it gets far
        // enough. The values 7 and 9 are neither, so the tests can tell a field that was left
        // alone from one that was set.
        host_->globalRequest = 7;
        host_->globalResponse = 9;
        dialogCalls_ = 0;
        // The dialog reads the members when it is called, not now, so a test can change accept_,
        // destino_ and the others after SetUp.
        dialog_ = [this](host::ProcessGlobals& g, report::PrinterSettings&) {
            ++dialogCalls_;
            // The run takes a filled `proceso` as acceptance and an empty one as a dialog the user
            // left.
            g.proceso = accept_ ? "KOLVA" : "";
            g.destino = destino_;
            g.tmpfile = tmpfile_;
            g.genprint = genprint_;
            g.ncopias = 1;
        };
        glo_ = {};
        glo_.fecha = kUntouchedFecha;
        glo_.hora = 77;
        glo_.empresa = "Industrias de Prueba";
        glo_.usuario = "tester";
        printer_ = {};
        printer_.printerName = "selected-printer";
    }

    void TearDown() override {
        // host_ is still null if the test was skipped. The thread's host buffers outlive the
        // fixture, so their database pointer is dropped before the base class takes the database
        // down.
        if (host_) host_->db = nullptr;
        if (!dir_.empty()) fs::remove_all(dir_);
        EngineTest::TearDown();
    }

    // A loan without interest or insurance: `cuota` decides how many installments (and pages).
    void addLoan(bool withClass = true, bool withEmployee = true, bool withPayrollType = true,
                 bool withPaymentForm = true, std::string_view cuota = "250000") {
        // The number of installments is VALOR divided by `cuota`, as no interest is added: 250000
        // gives 4, 10000 gives 100 and 5000 gives 200. The four flags leave out one related record
        // each, so that a test can see how the run deals with the gap.
        KOLVA_ASSERT_OK(test::insert(db(), host::kMsp,
                                     {{"EMPLEADO", "E001"},
                                      {"N_PRESTAMO", "P-1"},
                                      {"DESCRIPCION", "Prestamo de prueba"},
                                      {"CLASE_PRE", "CAL"},
                                      {"F_INICIO", "2024-01-15"},
                                      {"VALOR", "1000000"},
                                      {"VLRSALDO", "1000000"},
                                      {"AMORTIZACION", "30"},
                                      {"CUOTA", cuota},
                                      {"TIPOANO", "C"},
                                      {"FORMAPAGO", "N"}}));
        if (withClass) {
            KOLVA_ASSERT_OK(test::insert(db(), host::kCmp,
                                         {{"CLASE_PRE", "CAL"}, {"DESCRIPCION", "Calamidad"}}));
        }
        if (withEmployee) {
            KOLVA_ASSERT_OK(test::insert(db(), host::kEmp,
                                         {{"EMPLEADO", "E001"},
                                          {"APELLIDOS", "PEREZ GOMEZ"},
                                          {"NOMBRES", "ANA"},
                                          {"TIPO_NOM", "Q15"},
                                          {"CLASE_NOM", "ADM"}}));
        }
        if (withPayrollType) {
            KOLVA_ASSERT_OK(test::insert(db(), host::kTnm, {{"TIPO_NOM", "Q15"}, {"DIAS", "15"}}));
        }
        if (withPaymentForm) {
            KOLVA_ASSERT_OK(test::insert(db(), host::kFpf,
                                         {{"FORMAPAGO", "N"}, {"DESCRIPCION", "Por nomina"}}));
        }
        // The run expects the host to have the loan in its buffer already. Clearing first removes
        // what an earlier case left, then the two key fields are set and the read fills in the
        // rest.
        host_->msp.clear();
        KOLVA_ASSERT_OK(host_->msp.setText(host::msp::EMPLEADO, "E001"));
        KOLVA_ASSERT_OK(host_->msp.setText(host::msp::N_PRESTAMO, "P-1"));
        KOLVA_ASSERT_OK(db().read(host_->msp));
    }

    std::string path(std::string_view name) const { return (fs::path(dir_) / name).string(); }

    // One run on the calling thread's host buffers with the fixture's inputs (`ui`: the scripted
    // interface unless given) and the thread's text file.
    void run(UserInterface* ui = nullptr) {
        // The buffers come from threadHost() and not from host_, so a test that calls this on a
        // second thread works on that thread's own buffers. The run writes to glo_ and printer_,
        // which is why the tests read them back afterwards. Asking for the text file here also
        // creates it on a thread that has none yet.
        outcome_ = runStatement({.host = host::threadHost(),
                                 .globals = glo_,
                                 .ui = ui ? *ui : ui_,
                                 .printer = printer_,
                                 .textFile = threadTextFile(),
                                 .deviceDialog = dialog_,
                                 .clock = [] {
                                     // A fixed time makes the stamped date and hour exact values
                                     // to compare with.
                                     return ClockReading{kToday, kNow};
                                 }});
    }

    // Stays null when the test is skipped, which TearDown relies on.
    host::ThreadHost* host_ = nullptr;
    host::ProcessGlobals glo_;
    report::PrinterSettings printer_;
    test::ScriptedUserInterface ui_;
    DeviceDialog dialog_;
    RunOutcome outcome_;
    int dialogCalls_ = 0;
    // These members down to genprint_ are the answers the scripted device dialog gives.
    bool accept_ = true;
    std::string destino_ = "Impresora";
    std::string tmpfile_;
    std::string genprint_;
    std::string dir_;
};

// The flags say which of the three master records are on file; `message` is what the user must see
// when one is missing.
struct MissingCase {
    const char* why;
    bool cls, emp, tnm;
    const char* message;
};

TEST_P(KolvaTest, MissingMasterRecordShowsItsMessageAndTouchesNothingElse) {
    // One record is missing in each case while the other two are there, so the message can be
    // traced to that record alone.
    const MissingCase cases[] = {
        {"no loan class", false, true, true, "Clase de Prestamo no encontrado"},
        {"no employee", true, false, true, "Empleado no localizado"},
        {"no payroll type for the employee", true, true, false, "Tipo de nomina no localizado"},
    };
    for (const MissingCase& c : cases) {
        SCOPED_TRACE(c.why);
        // The cases share one database and addLoan() inserts the same keys again, so the tables
        // are emptied first.
        KOLVA_ASSERT_OK(test::exec(db(), "DELETE FROM MSP"));
        KOLVA_ASSERT_OK(test::exec(db(), "DELETE FROM CMP"));
        KOLVA_ASSERT_OK(test::exec(db(), "DELETE FROM EMP"));
        KOLVA_ASSERT_OK(test::exec(db(), "DELETE FROM TNM"));
        KOLVA_ASSERT_OK(test::exec(db(), "DELETE FROM FPF"));
        addLoan(c.cls, c.emp, c.tnm);
        // The recorded calls, the request and the dialog count carry over from the case before and
        // must start afresh.
        ui_.calls.clear();
        host_->globalRequest = 7;
        dialogCalls_ = 0;

        run();

        // The whole list of calls is compared, so an extra window of whatever kind fails the test,
        // not just a wrong message.
        EXPECT_EQ(ui_.calls, std::vector<std::string>{std::string("message:") + c.message})
            << "no dialog, no progress window, no preview";
        EXPECT_EQ(dialogCalls_, 0);
        EXPECT_EQ(host_->globalResponse, 2);
        // The request is still the host's 7 and the date and hour below are unstamped, so the run
        // must look up the master records before it changes either.
        EXPECT_EQ(host_->globalRequest, 7);
        EXPECT_EQ(glo_.fecha, kUntouchedFecha);
        EXPECT_EQ(glo_.hora, 77);
        EXPECT_EQ(outcome_.result, RunResult::kEarlyExit);
        // The payroll type is looked up last. By then the class and the employee have been read
        // into the host's buffers, and they stay there after the early exit.
        if (!c.tnm) {
            EXPECT_EQ(host_->cmp.text(host::cmp::DESCRIPCION), "Calamidad");
            EXPECT_EQ(host_->emp.text(host::emp::APELLIDOS), "PEREZ GOMEZ");
        }
    }
}

TEST_P(KolvaTest, DialogNotAcceptedEndsEarlyAfterTheTimeStamp) {
    addLoan();
    accept_ = false;
    run();
    // The front element is streamed only if the check fails, and then the list is not empty.
    EXPECT_TRUE(ui_.calls.empty()) << ui_.calls.front();
    EXPECT_EQ(dialogCalls_, 1);
    EXPECT_EQ(host_->globalResponse, 2);
    // The date is stamped before the dialog, but the request is cleared only after it is accepted,
    // so a declined dialog leaves 7 here next to a fresh time stamp below.
    EXPECT_EQ(host_->globalRequest, 7);
    EXPECT_EQ(glo_.fecha, kToday);
    EXPECT_EQ(glo_.hora, kNow);
    EXPECT_EQ(outcome_.result, RunResult::kEarlyExit);
}

TEST_P(KolvaTest, CompleteRunWithThePreviewDeclined) {
    addLoan();
    destino_ = "Disco";
    tmpfile_ = path("never.pdf");
    run();
    EXPECT_EQ(host_->globalResponse, 1);
    EXPECT_EQ(host_->globalRequest, 0);
    EXPECT_EQ(outcome_.result, RunResult::kCompleted);
    // The destination is a file, yet it must not appear: printing depends on the answer of the
    // preview, which is no here.
    EXPECT_FALSE(fs::exists(tmpfile_)) << "nothing printed";
    EXPECT_EQ(glo_.fecha, kToday);

    // The window opens with its title, shows the phases and goes away only after the preview.
    const std::vector<std::string> expectedStart = {"open", "title:Generando Reporte",
                                                    "user:", "title:Generando Compromisos"};
    // std::equal below reads as many calls as are expected, so a shorter list has to stop the test
    // first.
    ASSERT_GE(ui_.calls.size(), expectedStart.size());
    EXPECT_TRUE(std::equal(expectedStart.begin(), expectedStart.end(), ui_.calls.begin()));
    EXPECT_EQ(ui_.calls.back(), "close");
    // The progress window closes as the very last call, after the preview has returned.
    EXPECT_EQ(ui_.calls[ui_.calls.size() - 2], "preview");
    EXPECT_TRUE(ui_.saw("title:Generando Reporte"));

    // One loan on file: the schedule phase reaches 100 at its first step; 4 rows to print:
    // 25, 50, 75, 100.
    EXPECT_EQ(ui_.only("redraw:"), (std::vector<std::string>{"redraw:100", "redraw:25", "redraw:50",
                                                             "redraw:75", "redraw:100"}));

    ASSERT_EQ(ui_.previews.size(), 1u);
    // A document without pages makes at() throw, which fails the test cleanly.
    const report::Page& page = ui_.previews[0].pages.at(0);
    // The loan holds just the code N; the page shows the description found in the payment form
    // table.
    EXPECT_EQ(textsOf(page, 22), std::vector<std::string>{"Por nomina"});
    EXPECT_EQ(textsOf(page, 7), std::vector<std::string>{"01.07.2025"}) << "GLO:FECHA printed";
    EXPECT_EQ(textsOf(page, 9), std::vector<std::string>{"tester"});
}

// The run reads in read transactions, but none is open while a window waits for the user: another
// program may write to the database while the dialog or the preview is shown.
TEST_P(KolvaTest, OthersMayWriteWhileTheDialogOrThePreviewIsOpen) {
    addLoan();
    // A second connection plays the other program. Writing through the run's own connection would
    // not show whether the run holds a transaction open against others.
    Result<std::unique_ptr<host::Database>> other = host::openDatabase(url());
    ASSERT_TRUE(other.ok()) << other.status().toString();
    // The outcomes are gathered during the run and checked afterwards, so a failed write does not
    // disturb the run itself.
    std::vector<Status> writes;
    auto write = [&](std::string_view name) {
        writes.push_back(test::insert(*other.value(), host::kCia, {{"NOMBRE", std::string{name}}}));
    };
    // The fixture's dialog is copied before dialog_ is replaced. Calling dialog_ from inside its
    // replacement would call the replacement again without end.
    const DeviceDialog accept = dialog_;
    dialog_ = [&](host::ProcessGlobals& g, report::PrinterSettings& p) {
        write("during the dialog");
        accept(g, p);
    };
    struct WritingPreview : test::ScriptedUserInterface {
        std::function<void()> during;
        bool preview(const report::Document& document) override {
            during();
            // The write comes first, then the base class records the preview and answers as
            // scripted.
            return ScriptedUserInterface::preview(document);
        }
    } ui;
    ui.during = [&] { write("during the preview"); };
    run(&ui);
    EXPECT_EQ(outcome_.result, RunResult::kCompleted) << outcome_.status.toString();
    // Two results mean that both windows were reached; without this check the loop below would
    // pass on an empty list.
    ASSERT_EQ(writes.size(), 2u);
    for (const Status& s : writes) KOLVA_EXPECT_OK(s);
}

TEST_P(KolvaTest, ScheduleStepsCountAgainstTheWholeLoanFileAndTheBarCarriesIntoPrinting) {
    addLoan(true, true, true, true, /*cuota=*/"5000");  // 200 installments to print
    for (const char* other : {"E002", "E003"}) {
        // These loans are not part of the statement. They only raise the number of loans on file
        // from one to three.
        KOLVA_ASSERT_OK(test::insert(db(), host::kMsp,
                                     {{"EMPLEADO", other}, {"N_PRESTAMO", "P-9"}, {"VALOR", "1"}}));
    }
    run();
    ASSERT_EQ(outcome_.result, RunResult::kCompleted);
    // Three loans on file: the projection's first three passes make thirds. The printing phase
    // starts with the bar at 100, so its first step (0 of 200) brings it down to 0.
    std::vector<std::string> expected = {"redraw:33", "redraw:66", "redraw:100"};
    // 200 printing steps of half a percent give 101 redraws, because the bar is drawn only when
    // the whole percentage changes: steps 2 and 3 both give 1, and only the first of them draws.
    for (int pct = 0; pct <= 100; ++pct) expected.push_back("redraw:" + std::to_string(pct));
    EXPECT_EQ(ui_.only("redraw:"), expected);
}

// Unlike the class, the employee and the payroll type, a missing payment form does not stop the
// run or raise a message.
TEST_P(KolvaTest, WithoutPaymentFormTheRunCompletesWithAnEmptyDescription) {
    addLoan(true, true, true, /*withPaymentForm=*/false);
    run();
    EXPECT_EQ(host_->globalResponse, 1);
    EXPECT_TRUE(ui_.only("message:").empty());
    // The loan still says N, so an empty key shows that the failed lookup emptied the buffer and
    // left no half-filled record.
    EXPECT_EQ(host_->fpf.text(host::fpf::FORMAPAGO), "") << "the buffer is cleared";
    ASSERT_EQ(ui_.previews.size(), 1u);
    // Both a control that is left out and one printed empty are accepted.
    for (const std::string& t : textsOf(ui_.previews[0].pages.at(0), 22)) EXPECT_EQ(t, "");
}

TEST_P(KolvaTest, TwoCallsOnOneThreadStartClean) {
    addLoan();
    run();
    // The address is kept to show later that the second run uses the same object.
    ModuleTextFile* firstFile = &threadTextFile();
    run();
    ASSERT_EQ(ui_.previews.size(), 2u);
    // Gathers the texts in page order, so that equal lists mean equal content in the same
    // sequence.
    const auto texts = [](const report::Document& d) {
        std::vector<std::string> out;
        for (const report::Page& p : d.pages) {
            for (const report::PlacedText& t : p.texts) out.push_back(t.text);
        }
        return out;
    };
    // Totals or rows carried over from the first run would add texts or change amounts in the
    // second document.
    EXPECT_EQ(texts(ui_.previews[0]), texts(ui_.previews[1]))
        << "no rows or totals of the first call in the second";
    EXPECT_EQ(&threadTextFile(), firstFile) << "the thread's text file object is kept";
    EXPECT_EQ(host_->globalResponse, 1);
}

TEST_P(KolvaTest, EachThreadHasItsOwnModuleTextFileUntilTheThreadEnds) {
    addLoan();
    // The main thread runs first and so has its own text file before the other thread starts. A
    // file shared between threads would make createdBefore true.
    run();
    const ModuleTextFile* mainFile = &threadTextFile();
    const std::string held = path("held.txt");
    // The temporary stream is closed at the end of the statement, so it does not stand in the way
    // of the exclusive open later.
    std::ofstream(held) << "x";

    // The starting values are the opposite of what is expected, so a thread that returns early
    // fails the checks and does not pass by accident.
    bool createdBefore = true, createdAfter = false, lockedWhileHeld = false;
    const ModuleTextFile* threadFile = nullptr;
    std::uint8_t response = 0;
    std::thread other([&] {
        // The new thread has empty buffers and no database, so it has to do for itself what SetUp
        // and addLoan() did for the main thread. It can use the same database because the main
        // thread is waiting in join() meanwhile.
        host::ThreadHost& h = host::threadHost();
        h.db = &db();
        if (!h.msp.setText(host::msp::EMPLEADO, "E001").ok() ||
            !h.msp.setText(host::msp::N_PRESTAMO, "P-1").ok() || !db().read(h.msp).ok()) {
            return;
        }
        // This must be asked before run(), and through this function: calling threadTextFile()
        // would create the file and spoil the answer.
        createdBefore = threadTextFileCreated();
        run();
        response = h.globalResponse;
        createdAfter = threadTextFileCreated();
        threadFile = &threadTextFile();
        // The thread's file holds a lock that only the end of the thread lets go.
        threadTextFile().setName(held);
        // The file is left open on purpose, so that the end of the thread is what has to close it.
        threadTextFile().open(ModuleTextFile::Access::kReadOnlyExclusive);
        ModuleTextFile probe;
        probe.setName(held);
        // A second object tries the same file while the thread's own one holds it and must be
        // refused, even inside one process.
        probe.open(ModuleTextFile::Access::kReadOnlyExclusive);
        lockedWhileHeld = probe.failed();
    });
    // The joined thread has finished writing the captured variables and has destroyed its
    // thread-local objects, and the checks below depend on both.
    other.join();

    EXPECT_EQ(response, 1);
    EXPECT_FALSE(createdBefore) << "made at the thread's first call, not before";
    EXPECT_TRUE(createdAfter);
    // The thread's object is gone by now, so its address is only compared and must not be
    // followed.
    EXPECT_NE(threadFile, mainFile);
    EXPECT_TRUE(lockedWhileHeld);
    ModuleTextFile probe;
    probe.setName(held);
    // The same open that failed inside the thread succeeds now.
    probe.open(ModuleTextFile::Access::kReadOnlyExclusive);
    EXPECT_FALSE(probe.failed()) << "the thread's file was closed when the thread ended";
    // The end of the other thread leaves the main thread's file in place.
    EXPECT_EQ(&threadTextFile(), mainFile);
}

TEST_P(KolvaTest, DiscoPrintsIntoTheFileWhenThePreviewAsks) {
    addLoan();
    destino_ = "Disco";
    tmpfile_ = path("statement.pdf") + "   ";  // used without its trailing spaces
    // Makes the scripted preview answer yes, which is what lets the run go on to print.
    ui_.previewAnswer = true;
    run();
    EXPECT_EQ(outcome_.result, RunResult::kCompleted) << outcome_.status.toString();
    const std::string pdf = readFile(path("statement.pdf"));
    // These are the five characters a PDF file starts with, so the file holds real print output
    // and is not merely created.
    EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
    EXPECT_EQ(printer_.printerName, "selected-printer") << "restored";
    // For Disco the run turns on printing to a file; that setting must be gone again, or the
    // host's next print job would go to a file too.
    EXPECT_FALSE(printer_.printToFile);
}

TEST_P(KolvaTest, LowerCaseDiscoGoesToThePrinterAndAFailedJobIsReported) {
    addLoan();
    // The comparison with Disco minds upper and lower case, unlike MetaFile and Archivo, which are
    // accepted in lower case elsewhere in these tests.
    destino_ = "disco";
    tmpfile_ = path("statement.pdf");
    // A printer that does not exist makes the job fail without printing anything. The saved name
    // is the same, because for destinations other than Disco the run puts the printer back from
    // savprinter.
    printer_.printerName = "kolva-no-such-printer";
    glo_.savprinter = "kolva-no-such-printer";
    ui_.previewAnswer = true;
    run();
    EXPECT_FALSE(fs::exists(path("statement.pdf"))) << "not the print-to-file destination";
    EXPECT_EQ(outcome_.result, RunResult::kPrintFailed);
    EXPECT_EQ(outcome_.status.code(), StatusCode::kPrintFailed);
    ASSERT_EQ(ui_.only("error:").size(), 1u);
    EXPECT_NE(ui_.only("error:")[0].find("kolva-no-such-printer"), std::string::npos);
    EXPECT_EQ(host_->globalResponse, 2) << "a statement that did not print is not a complete run";
    EXPECT_EQ(ui_.calls.back(), "close") << "released all the same";
}

TEST_P(KolvaTest, SavedPrinterIsCutForDiscoAndRestoredForEveryDestination) {
    addLoan();
    // The name is 35 characters long, five more than the 30 that are kept, so a cut is visible in
    // the result.
    const std::string longName = std::string(30, 'L') + "-tail";
    for (const char* dest : {"Disco", "Impresora", "MetaFile", "Archivo"}) {
        SCOPED_TRACE(dest);
        destino_ = dest;
        tmpfile_ = path(std::string("out-") + dest);
        // The run before has changed both the printer and the saved name, so both are set again
        // for each destination.
        printer_ = {};
        printer_.printerName = longName;
        glo_.savprinter = "saved-before";
        run();
        EXPECT_EQ(outcome_.result, RunResult::kCompleted);
        // For Disco the run first saves the current printer, cut to 30 characters, and then
        // restores from that, so the cut name comes back. For the others it saves nothing and
        // restores what savprinter held before, so the long name is replaced by "saved-before".
        const std::string expected =
            std::string(dest) == "Disco" ? longName.substr(0, 30) : "saved-before";
        EXPECT_EQ(glo_.savprinter, expected);
        EXPECT_EQ(printer_.printerName, expected);
        EXPECT_FALSE(printer_.printToFile);
    }
}

TEST_P(KolvaTest, FontStepAndLandscapeReachThePages) {
    addLoan();
    // Replaces the fixture's dialog as a whole, so the acceptance and the destination have to be
    // given here again.
    dialog_ = [](host::ProcessGlobals& g, report::PrinterSettings&) {
        g.proceso = "KOLVA";
        g.destino = "Impresora";
        g.slcfont = 1;
        g.typeface = "Courier New";
        g.fontsize = 10;
        g.fontcolor = 0;
        g.fontstyle = 700;
        g.landscape = 1;
    };
    run();
    ASSERT_EQ(ui_.previews.size(), 1u);
    const report::Document& doc = ui_.previews[0];
    EXPECT_TRUE(doc.landscape);
    int numbered = 0;
    for (const report::PlacedText& t : doc.pages.at(0).texts) {
        // The font is checked for controls 1 to 63; texts with other numbers are left out of the
        // comparison.
        if (t.control >= 1 && t.control <= 63) {
            ++numbered;
            EXPECT_EQ(t.font.face, "Courier New") << "control " << t.control;
            EXPECT_EQ(t.font.pointSize, 10) << "control " << t.control;
            EXPECT_EQ(t.font.weight, 700) << "control " << t.control;
        }
    }
    // Without a lower limit the loop would also pass on a page with no numbered texts at all.
    EXPECT_GT(numbered, 40);
}

TEST_P(KolvaTest, MetaFileExportsEveryPageAndItsIndex) {
    // 1,000,000 at 10,000 an installment gives the 100 rows, which need more than one page.
    addLoan(true, true, true, true, /*cuota=*/"10000");  // 100 installments, several pages
    destino_ = "metafile";                               // any case
    tmpfile_ = path("X");
    run();
    ASSERT_EQ(outcome_.result, RunResult::kCompleted);
    ASSERT_EQ(ui_.previews.size(), 1u);
    const std::size_t pages = ui_.previews[0].pages.size();
    ASSERT_GE(pages, 2u);
    // The expected index is built along with the loop: a header line, then the full path of each
    // exported page in order.
    std::string index = std::string(kPageIndexHeader) + "\n";
    for (std::size_t n = 1; n <= pages; ++n) {
        char name[16];
        // Page numbers have three digits with leading zeros, so page 2 of X is X002.wmf and the
        // names sort in page order.
        std::snprintf(name, sizeof name, "X%03zu.wmf", n);
        index += path(name) + "\n";
        // The scripted interface took these images during the preview, while the temporary files
        // still existed. After the run there is nothing else to compare with.
        EXPECT_EQ(readFile(path(name)), ui_.previewImages[0][n - 1])
            << name << " is the page image byte for byte";
    }
    EXPECT_FALSE(fs::exists(path("X" + std::to_string(pages + 1) + ".wmf")));
    EXPECT_EQ(readFile(path("X.wsy")), index);
    for (const std::string& f : ui_.previews[0].pageFiles) {
        EXPECT_FALSE(fs::exists(f)) << "the temporary page images go with the call";
    }
}

TEST_P(KolvaTest, ArchivoClosesTheModuleTextFileAndOtherDestinationsLeaveIt) {
    addLoan();
    const std::string name = path("held.txt");
    std::ofstream(name) << "x";
    // The file has to be closed for Archivo in lower case and left open for Impresora.
    for (const auto& [dest, closed] : {std::pair{"Impresora", false}, std::pair{"archivo", true}}) {
        SCOPED_TRACE(dest);
        // The thread's own file object is the one run() passes on, so what is opened here is what
        // the run finds.
        ModuleTextFile& file = threadTextFile();
        file.setName(name);
        file.open(ModuleTextFile::Access::kReadWriteDenyWrite);
        // If the file were not open, the check for Archivo would pass without proving anything.
        ASSERT_TRUE(file.isOpen());
        destino_ = dest;
        run();
        EXPECT_EQ(!threadTextFile().isOpen(), closed);
        // After Impresora the file is still open and would be in the way of the next case.
        threadTextFile().close();
    }
}

TEST_P(KolvaTest, FailedLedgerQueryStopsOrGoesOnAsTheUserChooses) {
    addLoan();
    // With its table gone, the ledger query fails in the database itself, which leads to the stop
    // message.
    KOLVA_ASSERT_OK(test::exec(db(), "DROP TABLE LIB"));
    destino_ = "Disco";
    tmpfile_ = path("s.pdf");
    printer_.printerName = "before";

    ui_.stopAnswer = StopChoice::kEnd;
    run();
    EXPECT_EQ(outcome_.result, RunResult::kEndRequested);
    EXPECT_EQ(host_->globalResponse, 2);
    ASSERT_EQ(ui_.only("stop:").size(), 1u);
    // The message names the table between blanks, one before and two after, and the search text
    // includes them.
    EXPECT_NE(ui_.only("stop:")[0].find(" LIB  "), std::string::npos) << ui_.only("stop:")[0];
    // The statement goes to the clipboard only when the user goes on, not when the program is to
    // end.
    EXPECT_TRUE(ui_.only("clipboard:").empty());
    EXPECT_FALSE(ui_.saw("preview"));
    EXPECT_EQ(ui_.calls.back(), "close");
    EXPECT_EQ(printer_.printerName, "before") << "the printer is put back on this way out too";
    EXPECT_FALSE(printer_.printToFile);

    // The second run adds to the same list of calls, so the first one's entries are removed. The
    // table is still missing, and only the answer differs.
    ui_.calls.clear();
    ui_.stopAnswer = StopChoice::kGoOn;
    run();
    // Going on counts as a complete run with response 1, although the ledger could not be read.
    EXPECT_EQ(outcome_.result, RunResult::kCompleted);
    EXPECT_EQ(host_->globalResponse, 1);
    // The text is compared to the last blank, doubled spaces included, since it is the statement
    // exactly as it was sent.
    EXPECT_EQ(
        ui_.only("clipboard:"),
        std::vector<std::string>{"clipboard:Select * from LIB  WHERE  LIB.EMPLEADO = 'E001' AND  "
                                 "LIB.N_PRESTAMO = 'P-1' ORDER BY LIB.FECHA"});
}

TEST_P(KolvaTest, BadLedgerDataIsAnErrorAndNothingIsPrinted) {
    addLoan();
    // An amount that is no finite number, which both engines store as it came.
    const std::string infinite = db().engine() == "PostgreSQL" ? "'Infinity'" : "9e999";
    KOLVA_ASSERT_OK(
        test::exec(db(),
                   "INSERT INTO LIB (EMPLEADO, N_PRESTAMO, FECHA, CONCEPTO, VALOR, MARCA, TIPOMOV) "
                   "VALUES ('E001', 'P-1', '2024-02-15', 'ABON', " +
                       infinite + ", 'X', 'C')"));
    run();
    EXPECT_EQ(outcome_.result, RunResult::kFailed);
    EXPECT_EQ(host_->globalResponse, 2);
    ASSERT_EQ(ui_.only("error:").size(), 1u);
    // The message has to name the file the bad amount came from.
    EXPECT_NE(ui_.only("error:")[0].find("LIB"), std::string::npos) << ui_.only("error:")[0];
    EXPECT_FALSE(ui_.saw("preview"));
    EXPECT_EQ(ui_.calls.back(), "close");
}

// The host fills MSP byte by byte before the call; a buffer that holds no real date or no finite
// number where one belongs ends the call with a message naming the file and the field, before
// anything is read or asked.
TEST_P(KolvaTest, ImpossibleValuesInTheHostsLoanBufferEndTheCallNamingTheField) {
    struct Case {
        const char* why;
        const host::Field* field;
        std::vector<std::uint8_t> bytes;
        const char* named;
    };
    // The bit pattern of a quiet NaN as a 64-bit double.
    const std::uint64_t nan = 0x7FF8000000000000u;
    std::vector<std::uint8_t> nanBytes;
    // The lowest byte goes first, as the buffer stores numbers: six zero bytes, then F8 and 7F.
    for (int i = 0; i < 8; ++i) nanBytes.push_back(static_cast<std::uint8_t>(nan >> (8 * i)));
    // A date is four bytes: day, month, and the year with its low byte first, so E8 07 is 0x07E8,
    // or 2024. The three dates fail in different ways: a day the month does not have, a month past
    // 12, and a day of zero.
    const Case cases[] = {
        {"31 February 2024", &host::msp::F_INICIO, {31, 2, 0xE8, 0x07}, "MSP.F_INICIO"},
        {"month 13", &host::msp::F_APROBADO, {1, 13, 0xE8, 0x07}, "MSP.F_APROBADO"},
        {"day 0 of a real month", &host::msp::F_PRESTAMO, {0, 1, 0xE8, 0x07}, "MSP.F_PRESTAMO"},
        {"a value that is no number", &host::msp::VALOR, nanBytes, "MSP.VALOR"},
    };
    addLoan();
    // A copy of the sound record, put back before each case so that exactly one field is bad at a
    // time.
    const host::Record good = host_->msp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ui_.calls.clear();
        dialogCalls_ = 0;
        host_->msp = good;
        // Writes straight over the field's bytes at its offset, as the host does, going round the
        // setters of the record. The number of bytes has to match the field, or the copy would run
        // into the next one.
        std::copy(c.bytes.begin(), c.bytes.end(), host_->msp.bytes().begin() + c.field->offset);
        run();
        EXPECT_EQ(outcome_.result, RunResult::kFailed);
        EXPECT_EQ(host_->globalResponse, 2);
        ASSERT_EQ(ui_.only("error:").size(), 1u);
        const std::string message = ui_.only("error:")[0];
        EXPECT_NE(message.find(c.named), std::string::npos) << message;
        // The key is named as well as the field, so the user can find the loan.
        EXPECT_NE(message.find("E001"), std::string::npos) << message;
        EXPECT_EQ(dialogCalls_, 0);
        EXPECT_FALSE(ui_.saw("preview"));
    }
}

// A scripted interface whose preview breaks down.
class FailingPreview : public test::ScriptedUserInterface {
  public:
    bool preview(const report::Document& document) override {
        // The call is recorded before the throw, so the list still shows that the preview was
        // reached.
        ScriptedUserInterface::preview(document);
        throw std::runtime_error("preview broke down");
    }
};

TEST_P(KolvaTest, AnUnexpectedFailurePutsBackOnlyThePrinterSettingsThatWereChanged) {
    struct Case {
        const char* why;
        bool dialogThrows;  // else the preview throws, after the printer setup
    } cases[] = {
        {"the dialog fails: the printer setup never ran, the printer is left alone", true},
        {"the preview fails: the printer chosen for Disco is put back", false},
    };
    addLoan();
    // One failing interface serves the whole test, while the plain one is made anew for each case.
    FailingPreview failingUi;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        test::ScriptedUserInterface plainUi;
        // The cast gives both branches a common type; the two pointers have no conversion to each
        // other that the operator could pick.
        UserInterface* ui = c.dialogThrows ? &plainUi : static_cast<UserInterface*>(&failingUi);
        printer_ = {};
        printer_.printerName = "selected-printer";
        // An emptied saved name makes a wrong restore visible: if the run put the printer back
        // although its setup had not run, the printer name would be lost.
        glo_.savprinter.clear();
        host_->globalRequest = 7;
        // The capture refers to the loop's current case, and dialog_ is replaced in each round
        // before it is called.
        dialog_ = [&c](host::ProcessGlobals& g, report::PrinterSettings&) {
            if (c.dialogThrows) throw std::runtime_error("dialog broke down");
            g.proceso = "KOLVA";
            g.destino = "Disco";
            g.genprint = "kolva-file-printer";
            g.tmpfile = "never.pdf";
        };
        run(ui);
        // The exception does not leave runStatement(). It comes back as a failed outcome with
        // response 2, like other errors.
        EXPECT_EQ(outcome_.result, RunResult::kFailed);
        EXPECT_EQ(host_->globalResponse, 2);
        EXPECT_EQ(printer_.printerName, "selected-printer");
        EXPECT_FALSE(printer_.printToFile);
        // The request is cleared between the dialog and the preview, so 7 remains if the dialog
        // throws and 0 is found if the preview does.
        EXPECT_EQ(host_->globalRequest, c.dialogThrows ? 7 : 0);
    }
}

// Runs each KolvaTest test once per database engine, with the engine's name in the test name. Here
// `testing` must mean GoogleTest's namespace; modal.h declares a namespace of that name inside
// kolva::procedure, and including it in this file would hide the outer one.
INSTANTIATE_TEST_SUITE_P(Engines, KolvaTest, testing::ValuesIn(test::engines()), test::engineName);

}  // namespace
}  // namespace kolva::procedure
