// The loan on screen: the schedule beside the list holds the statement's own lines, amounts and
// totals; recorded movements and projected installments are told apart in the table and the
// chart; a line's explanation (the notes of `kolva schedule --explain`) shows when it is selected.
#include "desktop/schedule_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QChartView>
#include <QLabel>
#include <QLineSeries>
#include <QScatterSeries>
#include <QStandardItemModel>
#include <QTableView>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "desktop/loan_browser.h"
#include "desktop/schedule_model.h"
#include "desktop/statement_run.h"
#include "host/globals.h"
#include "host/layouts.h"
#include "procedure/master_data.h"
#include "procedure/run.h"
#include "procedure/scripted_ui.h"
#include "procedure/text_file.h"
#include "report/schedule_format.h"
#include "schedule/events.h"
#include "schedule/schedule.h"
#include "support/test_db.h"

namespace kolva::gui {
namespace {

using kolva::test::EngineTest;
using kolva::test::insert;

// Runs against one database engine per parameter. SetUp stores a single small loan, E1/P1, and the
// tests compare what the view shows with two references computed from those rows by other routes:
// printedLines() runs the statement procedure and reads its preview, and explained() runs the
// projection and formats it as JSON and as a table. A change to the seeded rows therefore moves
// the expected values of the tests that name amounts or dates outright.
class ScheduleViewTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        // A skip in the base SetUp returns from that function alone, so without this check the
        // inserts below would go on to use the database of a skipped test.
        if (IsSkipped()) return;
        // The rows refer to each other by value: TIPO_NOM Q joins the employee to TNM, CLASE_PRE
        // SIN joins the loan to CMP, and concept K01 joins the ledger movement to its description
        // in CPT. Change one side and the other must follow.
        KOLVA_ASSERT_OK(insert(db(), host::kEmp,
                               {{"EMPLEADO", "E1"},
                                {"APELLIDOS", "PEREZ"},
                                {"NOMBRES", "ANA"},
                                {"TIPO_NOM", "Q"},
                                {"CLASE_NOM", "01"}}));
        KOLVA_ASSERT_OK(insert(db(), host::kTnm, {{"TIPO_NOM", "Q"}, {"DIAS", "15"}}));
        KOLVA_ASSERT_OK(insert(db(), host::kCmp, {{"CLASE_PRE", "SIN"}, {"DESCRIPCION", "Libre"}}));
        KOLVA_ASSERT_OK(insert(db(), host::kCpt, {{"CONCEPTO", "K01"}, {"DESCRIPCION", "Abono"}}));
        KOLVA_ASSERT_OK(insert(db(), host::kMsp,
                               {{"EMPLEADO", "E1"},
                                {"N_PRESTAMO", "P1"},
                                {"DESCRIPCION", "Prestamo"},
                                {"CLASE_PRE", "SIN"},
                                {"F_INICIO", "2023-01-15"},
                                {"VALOR", "1000000"},
                                {"VLRSALDO", "1000000"},
                                {"AMORTIZACION", "15"},
                                {"MODALIDAD", "V"},
                                {"DIASINTERES", "15"},
                                {"CUOTA", "250000"},
                                {"TIPOANO", "C"},
                                {"FORMAPAGO", "Q"}}));
        // A movement recorded on the date of the first installment: the two share the date, the
        // recorded one first.
        KOLVA_ASSERT_OK(insert(db(), host::kLib,
                               {{"EMPLEADO", "E1"},
                                {"N_PRESTAMO", "P1"},
                                {"FECHA", "2023-01-15"},
                                {"CONCEPTO", "K01"},
                                {"VALOR", "250000"},
                                {"VLRPAGADO", "250000"},
                                {"MARCA", "X"},
                                {"TIPOMOV", "C"}}));
    }

    void TearDown() override {
        // printedLines() leaves the thread's host pointing at this fixture's database. It is
        // cleared before the base class tears down, so the pointer does not outlive the test, and
        // a later test can expect to find it null.
        host::threadHost().db = nullptr;
        EngineTest::TearDown();
    }

    // The statement's detail lines as printed, by line number: control number -> text, trimmed;
    // and the totals line's controls under number -1.
    std::map<int, std::map<int, std::string>> printedLines() {
        // This route works on the thread's own host buffers, unlike explained(), which makes a
        // host for itself. The loan record is cleared, given its two key fields and then read, so
        // nothing from an earlier read stays in it.
        host::ThreadHost& h = host::threadHost();
        h.db = &db();
        h.msp.clear();
        EXPECT_TRUE(h.msp.setText(host::msp::EMPLEADO, "E1").ok());
        EXPECT_TRUE(h.msp.setText(host::msp::N_PRESTAMO, "P1").ok());
        EXPECT_TRUE(db().read(h.msp).ok());
        // Stands in for the dialog where a person picks the output device: it fills in the choices
        // and returns at once, so the run needs no window.
        const procedure::DeviceDialog dialog = [](host::ProcessGlobals& g,
                                                  report::PrinterSettings&) {
            g.proceso = "KOLVA";
            g.destino = "Impresora";
            g.ncopias = 1;
        };
        kolva::test::ScriptedUserInterface ui;
        host::ProcessGlobals glo;
        report::PrinterSettings printer;
        procedure::ModuleTextFile textFile;
        procedure::runStatement({.host = h,
                                 .globals = glo,
                                 .ui = ui,
                                 .printer = printer,
                                 .textFile = textFile,
                                 .deviceDialog = dialog,
                                 .clock = {}});
        std::map<int, std::map<int, std::string>> lines;
        // A function that returns a value cannot use the ASSERT macros, so the failure is recorded
        // by hand and an empty map is returned. The caller then also fails on the number of lines
        // instead of reading a preview that does not exist.
        if (ui.previews.empty()) {
            ADD_FAILURE() << "no statement was printed";
            return lines;
        }
        // Texts are grouped by their baseline to put the printed lines back together. The map is
        // made anew for each page because the same height recurs from page to page; one map for
        // the whole document would mix a line of page two into one of page one.
        for (const report::Page& page : ui.previews.front().pages) {
            std::map<int, std::map<int, std::string>> byBaseline;
            for (const report::PlacedText& t : page.texts) {
                // The range takes in the detail line's controls, 47 to 56, and the totals, 59 to
                // 61, which the tests look up; texts of controls outside it are ignored.
                if (t.control >= 47 && t.control <= 62) {
                    std::string text = t.text;
                    while (!text.empty() && text.back() == ' ') text.pop_back();
                    while (!text.empty() && text.front() == ' ') text.erase(0, 1);
                    byBaseline[t.baselineY][t.control] = text;
                }
            }
            for (auto& [y, controls] : byBaseline) {
                // Control 48 carries the line number, so a baseline that has it is a detail line
                // and is filed under that number: "003" goes to key 3. A baseline without 48 but
                // with 60 is the totals line. One with neither is dropped.
                if (controls.count(48) != 0) {
                    lines[std::stoi(controls[48])] = controls;
                } else if (controls.count(60) != 0) {
                    // Line numbers start at 0 with the opening line, so -1 cannot collide with one
                    // of them.
                    lines[-1] = controls;
                }
            }
        }
        return lines;
    }

    // The loan's schedule as `kolva schedule --format json --explain` writes it, and the notes of
    // `--format table --explain`, built as that command builds them.
    struct Explained {
        // The JSON is parsed so that tests can take amounts out of it by name; the table stays as
        // plain text because tests search it for whole blocks of notes.
        nlohmann::json json;
        std::string table;
    };
    // Builds its own host, so the thread's buffers stay as they were. The order matters: the loan
    // is read by its key, the master data is then read into the same host, and the projection
    // works from that host. Both outputs are formatted from one state, so they cannot disagree
    // because of separate runs.
    Explained explained() {
        // The projection reports to an Events object as it goes. Here nobody listens: the calls do
        // nothing, and stop() answers false.
        class NoEvents final : public schedule::Events {
          public:
            void advance(std::string_view) override {}
            bool stop(std::string_view) override { return false; }
            void setClipboard(std::string_view) override {}
            void warning(std::string_view) override {}
        };
        auto h = std::make_unique<host::ThreadHost>();
        h->db = &db();
        h->msp.clear();
        EXPECT_TRUE(h->msp.setText(host::msp::EMPLEADO, "E1").ok());
        EXPECT_TRUE(h->msp.setText(host::msp::N_PRESTAMO, "P1").ok());
        EXPECT_TRUE(db().read(h->msp).ok());
        kolva::test::ScriptedUserInterface ui;
        Status error;
        EXPECT_EQ(procedure::readMasterData(*h, ui, error), procedure::MasterData::kFound);
        auto state = std::make_unique<schedule::ScheduleState>();
        NoEvents events;
        // Explanations are asked for here because both formatters below are handed
        // state->explanations along with the installments.
        EXPECT_TRUE(schedule::projectInstallments(*state, *h, events, {.explain = true}).ok());
        return {
            nlohmann::json::parse(report::formatJson("E1", "P1", state->qli, &state->explanations)),
            report::formatTable("E1", "P1", state->qli, &state->explanations)};
    }
};

// Checks the screen against the paper: the same loan goes through buildLoanSchedule() and through
// the statement procedure, and the cells must carry the same text, not just equal numbers.
TEST_P(ScheduleViewTest, ShowsTheStatementsLinesAmountsAndTotals) {
    const LoanSchedule s = buildLoanSchedule(db(), "E1", "P1");
    ASSERT_TRUE(s.built()) << s.problem;
    // Four lines are the least the seeded loan should give: the opening line, the recorded
    // movement and two installments.
    ASSERT_GE(s.lines.size(), 4u);

    std::map<int, std::map<int, std::string>> printed = printedLines();
    ScheduleView view;
    view.setSchedule(s);
    const QAbstractItemModel* m = view.table()->model();
    ASSERT_EQ(static_cast<std::size_t>(m->rowCount()), s.lines.size());
    // The extra entry is the totals line under key -1; a schedule of six lines, for example, needs
    // seven entries.
    ASSERT_EQ(printed.size(), s.lines.size() + 1) << "every line and the totals";
    auto cell = [m](int row, int column) {
        return m->index(row, column).data().toString().toStdString();
    };
    for (int row = 0; row < m->rowCount(); ++row) {
        SCOPED_TRACE("line " + std::to_string(row));
        // A control missing from the printed line reads as an empty string through operator[], so
        // a column the statement leaves blank must be blank on screen too.
        std::map<int, std::string>& p = printed[row];
        // The number is compared as an integer, so zeros in front of it make no difference.
        EXPECT_EQ(std::stoi(cell(row, ScheduleView::kNumber)), row);
        EXPECT_EQ(cell(row, ScheduleView::kDate), p[47]);
        EXPECT_EQ(cell(row, ScheduleView::kCapital), p[49]);
        EXPECT_EQ(cell(row, ScheduleView::kInterest), p[50]);
        EXPECT_EQ(cell(row, ScheduleView::kInstallment), p[51]);
        EXPECT_EQ(cell(row, ScheduleView::kBalance), p[52]);
        EXPECT_EQ(cell(row, ScheduleView::kInsurance), p[53]);
        EXPECT_EQ(cell(row, ScheduleView::kPaid), p[54]);
        EXPECT_EQ(cell(row, ScheduleView::kConcept), p[55]);
        EXPECT_EQ(cell(row, ScheduleView::kDescription), p[56]);
    }
    const std::string totals = view.totals()->text().toStdString();
    // The label holds the three totals together with other words, so each printed amount is looked
    // for as a part of its text.
    for (int control : {59, 60, 61}) {
        EXPECT_NE(totals.find(printed[-1][control]), std::string::npos)
            << "total of control " << control << " \"" << printed[-1][control]
            << "\" in: " << totals;
    }
    EXPECT_EQ(cell(1, ScheduleView::kDate), "15.01.2023");
    EXPECT_EQ(cell(1, ScheduleView::kConcept), "K01");
    EXPECT_EQ(cell(1, ScheduleView::kDescription), "Abono");
}

// Follows the origin of a line from the schedule's data to the table and then to the chart.
TEST_P(ScheduleViewTest, TellsRecordedMovementsFromProjectedInstallments) {
    const LoanSchedule s = buildLoanSchedule(db(), "E1", "P1");
    ASSERT_TRUE(s.built()) << s.problem;
    ASSERT_GE(s.lines.size(), 4u);
    EXPECT_EQ(s.lines[0].source, LineSource::kOpening);
    EXPECT_EQ(s.lines[1].source, LineSource::kRecorded) << "the ledger's movement";
    EXPECT_EQ(s.lines[2].source, LineSource::kProjected) << "the installment of the same date";
    EXPECT_EQ(s.lines[1].day, s.lines[2].day);
    // Counting starts at 1 because the opening line belongs to neither kind. The two counts are
    // used again below as the number of points expected in the chart.
    int recorded = 0, projected = 0;
    for (std::size_t i = 1; i < s.lines.size(); ++i) {
        if (s.lines[i].source == LineSource::kRecorded) ++recorded;
        if (s.lines[i].source == LineSource::kProjected) ++projected;
        EXPECT_TRUE(s.lines[i].explanation.has_value() && !s.lines[i].explanation->empty())
            << "line " << i << " is explained";
    }
    // The fixture stores one row in LIB, so one recorded line is expected however many
    // installments are projected.
    EXPECT_EQ(recorded, 1);
    EXPECT_FALSE(s.lines[0].explanation.has_value()) << "the opening line has none";

    ScheduleView view;
    view.setSchedule(s);
    const QAbstractItemModel* m = view.table()->model();
    EXPECT_EQ(m->index(1, ScheduleView::kSource).data().toString(), "recorded");
    EXPECT_EQ(m->index(2, ScheduleView::kSource).data().toString(), "projected");
    // The rows must differ in background as well as in the wording of the source column.
    EXPECT_NE(m->index(1, 0).data(Qt::BackgroundRole), m->index(2, 0).data(Qt::BackgroundRole));

    // The chart: the balance from the loan's value down to the last installment's; one point per
    // recorded movement and per projected installment, in series of their own that look apart.
    EXPECT_EQ(view.recordedSeries()->count(), recorded);
    EXPECT_EQ(view.projectedSeries()->count(), projected);
    // The balance line has one point more than the two other series together: the opening balance,
    // which comes first at 1,000,000.
    EXPECT_EQ(view.balanceSeries()->count(), recorded + projected + 1);
    EXPECT_DOUBLE_EQ(view.balanceSeries()->at(0).y(), 1000000);
    EXPECT_DOUBLE_EQ(view.balanceSeries()->at(view.balanceSeries()->count() - 1).y(),
                     s.lines.back().balance);
    EXPECT_NE(view.recordedSeries()->color(), view.projectedSeries()->color());
    EXPECT_NE(view.recordedSeries()->markerShape(), view.projectedSeries()->markerShape());
    EXPECT_NE(view.recordedSeries()->name(), view.projectedSeries()->name());
    // The view is never shown in this test, so isVisible() would be false whatever its state.
    // isVisibleTo() asks whether the chart would appear if the view were shown.
    EXPECT_TRUE(view.chartView()->isVisibleTo(&view));
}

// Tries one date on each side of the points where the balance changes, in the function balanceOn()
// and in the label that shows its result.
TEST_P(ScheduleViewTest, ShowsTheBalanceStandingToday) {
    const LoanSchedule s = buildLoanSchedule(db(), "E1", "P1");
    ASSERT_GE(s.lines.size(), 4u);
    // Index 3 follows from the seeded loan: opening line, recorded movement, first installment,
    // second installment. The next check stops the test if that order changes.
    const ScheduleLine& second = s.lines[3];  // the second installment
    ASSERT_EQ(second.source, LineSource::kProjected);
    struct Case {
        const char* why;
        host::DayNumber day;
        double balance;
    };
    // Days are plain numbers, so adding or subtracting 1 gives the neighbouring date. An
    // installment counts from its own day on, and the last balance holds for good, here still 400
    // days later.
    const Case cases[] = {
        {"before the first installment: the loan's value", s.lines[1].day - 1, 1000000},
        {"on an installment's day: the balance after it", second.day, second.balance},
        {"the day after: still that balance", second.day + 1, second.balance},
        {"after the last installment", s.lines.back().day + 400, s.lines.back().balance},
    };
    ScheduleView view;
    view.setSchedule(s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_DOUBLE_EQ(balanceOn(s, c.day), c.balance);
        view.setToday(c.day);
        const std::string text = view.balanceToday()->text().toStdString();
        // Grouped whole units at the end of the line.
        std::string grouped = std::to_string(std::llround(c.balance));
        // Commas go in from the right, so the positions still to come do not shift. For 1000000
        // the first goes in at 4, giving 1000,000, and the next at 1, giving 1,000,000. Stopping
        // above 0 keeps a comma off the front of a number such as 250000.
        for (int i = static_cast<int>(grouped.size()) - 3; i > 0; i -= 3)
            grouped.insert(static_cast<std::size_t>(i), ",");
        // Compares the end of the label, two characters longer than the amount. The ": " in front
        // makes sure the amount is whole: 11,000,000 would not pass for 1,000,000.
        EXPECT_EQ(text.substr(text.size() - grouped.size() - 2), ": " + grouped) << text;
    }
}

// Asked how much is still owed, the clerk reads the recorded balance (MSP:VLRSALDO) beside the one
// the payment plan projects for today, each said in words; the "!" of the Paid column has its
// legend whenever a line carries it.
TEST_P(ScheduleViewTest, ShowsTheRecordedBalanceBesideTheProjectedOneAndWhatPaidMeans) {
    // A recorded balance far above the loan's value of 1,000,000 cannot be mistaken for a
    // projected one, so a label showing the wrong figure is noticed.
    KOLVA_ASSERT_OK(kolva::test::exec(db(), "UPDATE MSP SET VLRSALDO = 41500000"));
    ScheduleView view;
    view.resize(900, 700);
    // The view is given a size and shown because the test compares positions on screen further
    // down.
    view.show();
    view.setSchedule(buildLoanSchedule(db(), "E1", "P1"));
    // The day after the last line, so the projected figure is the balance the plan ends with,
    // while the recorded one stays at 41,500,000.
    view.setToday(view.schedule().lines.back().day + 1);
    ASSERT_TRUE(view.schedule().built()) << view.schedule().problem;
    EXPECT_DOUBLE_EQ(view.schedule().recordedBalance, 41500000);
    const QString recorded = view.recordedBalance()->text();
    const QString projected = view.balanceToday()->text();
    EXPECT_TRUE(recorded.endsWith(": 41,500,000")) << recorded.toStdString();
    EXPECT_TRUE(recorded.contains("Recorded balance")) << recorded.toStdString();
    EXPECT_TRUE(projected.contains("Projected balance")) << projected.toStdString();
    EXPECT_TRUE(projected.contains("payment plan")) << projected.toStdString();
    EXPECT_TRUE(view.recordedBalance()->isVisibleTo(&view));
    EXPECT_TRUE(view.balanceToday()->isVisibleTo(&view));
    // Lets pending layout work run before the positions are read; until then the labels need not
    // be in their final places.
    QApplication::processEvents();
    EXPECT_EQ(view.recordedBalance()->geometry().top(), view.balanceToday()->geometry().top())
        << "side by side";
    EXPECT_FALSE(view.recordedBalance()->toolTip().isEmpty());
    EXPECT_FALSE(view.balanceToday()->toolTip().isEmpty());

    // Makes sure the data holds a paid line before the legend is expected. The ledger movement has
    // VLRPAGADO equal to its VALOR of 250,000.
    const bool anyPaid = std::any_of(view.schedule().lines.begin(), view.schedule().lines.end(),
                                     [](const ScheduleLine& l) { return l.paid == "!"; });
    ASSERT_TRUE(anyPaid) << "the recorded movement is paid";
    EXPECT_TRUE(view.paidLegend()->isVisibleTo(&view));
    EXPECT_TRUE(view.paidLegend()->text().startsWith("\"!\""))
        << view.paidLegend()->text().toStdString();
    // The meaning of the mark is also given as the tooltip of the column's header, which the model
    // hands out under the tooltip role.
    const QString header = view.table()
                               ->model()
                               ->headerData(ScheduleView::kPaid, Qt::Horizontal, Qt::ToolTipRole)
                               .toString();
    EXPECT_TRUE(header.contains("!")) << header.toStdString();

    // No line paid: no legend.
    KOLVA_ASSERT_OK(kolva::test::exec(db(), "UPDATE LIB SET VLRPAGADO = 0"));
    // Puts the recorded balance back to the loan's value, so the last check can see that the label
    // follows a new schedule instead of keeping 41,500,000.
    KOLVA_ASSERT_OK(kolva::test::exec(db(), "UPDATE MSP SET VLRSALDO = 1000000"));
    // The schedule is built again because the one in the view was read before the two updates.
    view.setSchedule(buildLoanSchedule(db(), "E1", "P1"));
    // The movement still has its MARCA of X; with VLRPAGADO at 0 its line is nevertheless not
    // marked as paid.
    for (const ScheduleLine& l : view.schedule().lines) EXPECT_EQ(l.paid, "") << l.number;
    EXPECT_FALSE(view.paidLegend()->isVisibleTo(&view));
    EXPECT_TRUE(view.recordedBalance()->text().endsWith(": 1,000,000"));
}

TEST_P(ScheduleViewTest, ShowsTheExplanationOfTheSelectedLine) {
    LoanSchedule s = buildLoanSchedule(db(), "E1", "P1");
    ASSERT_GE(s.lines.size(), 3u);
    s.lines[2].explanation = "Cuota: 250000 - interes 0 = capital 250000";
    ScheduleView view;
    // The checks below use isVisible(), which is true only for a widget whose parents are shown as
    // well, so the view must be shown first.
    view.show();
    view.setSchedule(s);
    EXPECT_FALSE(view.explanation()->isVisible());
    view.table()->selectRow(2);
    EXPECT_TRUE(view.explanation()->isVisible());
    EXPECT_EQ(view.explanation()->text(), "Cuota: 250000 - interes 0 = capital 250000");
    view.table()->selectRow(0);
    EXPECT_FALSE(view.explanation()->isVisible()) << "a line without one shows none";
}

// An amount of the JSON as a clerk reads it in the notes: whole units grouped by thousands.
std::string grouped(const nlohmann::json& amount) {
    const double v = amount.get<double>();
    // Rounding would hide a fraction, so an amount that is not whole fails here instead of being
    // compared in a rounded form.
    EXPECT_EQ(v, std::trunc(v)) << "a whole amount in this loan: " << amount.dump();
    // The sign is set aside while the commas go in and is put back at the end. Left in place, it
    // would count as a digit, and -250000 would come out as -,250,000.
    std::string digits = std::to_string(std::llabs(std::llround(v)));
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(static_cast<std::size_t>(i), ",");
    return (v < 0 ? "-" : "") + digits;
}

// Splits at line breaks. An empty text gives no lines, and a break at the very end does not add an
// empty one.
std::vector<std::string> linesOf(const QString& text) {
    std::vector<std::string> out;
    std::istringstream in(text.toStdString());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Selecting a line shows what the schedule recorded for it, in the words of the command line's
// table and with the amounts of its JSON `why`: a ledger date of two movements (capital and
// interest) and an installment that bears interest. Every line is recorded or projected as its
// `why` says.
TEST_P(ScheduleViewTest, TheSelectedLineIsExplainedWithTheAmountsOfItsWhy) {
    // 24% a year on the loan's class with an interest concept; a second movement, of interest,
    // on the date of the recorded one.
    KOLVA_ASSERT_OK(kolva::test::exec(db(), "UPDATE MSP SET I = 24"));
    KOLVA_ASSERT_OK(kolva::test::exec(db(), "UPDATE CMP SET CPTINTERES = 'I01'"));
    KOLVA_ASSERT_OK(insert(db(), host::kLib,
                           {{"EMPLEADO", "E1"},
                            {"N_PRESTAMO", "P1"},
                            {"FECHA", "2023-01-15"},
                            {"CONCEPTO", "K02"},
                            {"VALOR", "12345"},
                            {"VLRPAGADO", "12345"},
                            {"MARCA", "X"},
                            {"TIPOMOV", "I"}}));
    // Taken after the updates above, as is the schedule below, so both describe the loan with
    // interest and with two movements.
    const Explained cli = explained();
    const nlohmann::json& rows = cli.json.at("rows");
    const LoanSchedule s = buildLoanSchedule(db(), "E1", "P1");
    ASSERT_TRUE(s.built()) << s.problem;
    // The JSON has no row for the opening line, so row i is line i + 1 of the schedule and of the
    // table. The index arithmetic in the rest of the test rests on this.
    ASSERT_EQ(s.lines.size(), rows.size() + 1) << "the opening line and one line per row";

    ScheduleView view;
    view.show();
    view.setSchedule(s);
    const QAbstractItemModel* m = view.table()->model();
    // -1 means not found yet. The loop keeps the first line that fits each case, while still
    // checking the source of the rows after it.
    int ledgerLine = -1, interestLine = -1;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const nlohmann::json& why = rows[i].at("why");
        const bool ledger = why.at("source") == "ledger";
        EXPECT_EQ(s.lines[i + 1].source, ledger ? LineSource::kRecorded : LineSource::kProjected)
            << "line " << i + 1 << " is " << why.at("source");
        EXPECT_EQ(m->index(static_cast<int>(i) + 1, ScheduleView::kSource).data().toString(),
                  ledger ? "recorded" : "projected");
        // The two movements of 2023-01-15 share one row, so the ledger line wanted is the one
        // whose list holds both.
        if (ledger && why.at("movements").size() == 2 && ledgerLine < 0)
            ledgerLine = static_cast<int>(i) + 1;
        // The test for null has to come first: an installment may have no interest object, and
        // asking null for its amount would throw.
        if (!ledger && !why.at("interest").is_null() && why.at("interest").at("amount") != 0 &&
            interestLine < 0)
            interestLine = static_cast<int>(i) + 1;
    }
    // Stops here if a case was not found, since the blocks below use the line number minus 1 as an
    // index into the rows.
    ASSERT_GT(ledgerLine, 0) << "a ledger row of two movements";
    ASSERT_GT(interestLine, 0) << "an installment with interest";

    // Selects a line as a user would and returns its notes one by one, after checking them against
    // the command line's table.
    auto select = [&](int line) {
        view.table()->selectRow(line);
        EXPECT_TRUE(view.explanation()->isVisible()) << "line " << line;
        const std::vector<std::string> notes = linesOf(view.explanation()->text());
        // The very notes the command line's table prints under the row, in their order.
        std::string block;
        // Joins the notes into one block, each indented by seven spaces and ended by a line break.
        // Searching for the whole block requires them to be adjacent, in the same order and
        // complete up to the end of the last one.
        for (const std::string& n : notes) block += "       " + n + "\n";
        EXPECT_NE(cli.table.find(block), std::string::npos) << "not the table's notes:\n"
                                                            << block << "table:\n"
                                                            << cli.table;
        return notes;
    };

    {
        SCOPED_TRACE("the ledger line");
        const nlohmann::json& moves =
            rows[static_cast<std::size_t>(ledgerLine - 1)]["why"]["movements"];
        const std::vector<std::string> notes = select(ledgerLine);
        // Two movements must give two notes; the loop below reads both by index, so it cannot go
        // on with fewer.
        ASSERT_EQ(notes.size(), 2u) << view.explanation()->text().toStdString();
        for (std::size_t k = 0; k < 2; ++k) {
            const nlohmann::json& mv = moves[k];
            // The JSON names the column that takes the amount and the note says it in words: v_k
            // is capital, v_i interest, and the remaining case insurance.
            const std::string column = mv.at("column") == "v_k"   ? "al capital"
                                       : mv.at("column") == "v_i" ? "al interes"
                                                                  : "al seguro";
            // For the capital movement the text sought begins "concepto K01, tipo C: 250,000 al
            // capital; abono pendiente" and ends with the extra payment from the JSON. It may be
            // part of a longer note.
            EXPECT_NE(notes[k].find("concepto " + mv.at("concepto").get<std::string>() + ", tipo " +
                                    mv.at("tipomov").get<std::string>() + ": " +
                                    grouped(mv.at("amount")) + " " + column + "; abono pendiente " +
                                    grouped(mv.at("extra_payment"))),
                      std::string::npos)
                << notes[k] << " for " << mv.dump();
        }
        // Ties the JSON itself to the stored rows: the capital of 250,000 comes first, then the
        // 12,345 of interest added by this test.
        EXPECT_EQ(moves[0].at("amount"), 250000);
        EXPECT_EQ(moves[1].at("amount"), 12345);
    }
    {
        SCOPED_TRACE("the installment with interest");
        const nlohmann::json& row = rows[static_cast<std::size_t>(interestLine - 1)];
        const nlohmann::json& why = row.at("why");
        const nlohmann::json& in = why.at("interest");
        const std::vector<std::string> notes = select(interestLine);
        ASSERT_FALSE(notes.empty());
        char number[8];
        std::snprintf(number, sizeof number, "%03d", interestLine);
        EXPECT_EQ(notes[0], "No. " + std::string(number) + ": saldo inicial " +
                                grouped(why.at("opening_balance")))
            << "the line number the statement prints, not the pass";
        // Balance and amount are grouped by thousands, while rate, base and days appear just as
        // the JSON writes them, hence dump() for those three.
        const std::string interest = "interes: saldo " + grouped(in.at("balance")) + " x " +
                                     in.at("rate").dump() + "% / " + in.at("base").dump() + " x " +
                                     in.at("days").dump() + " dias = " + grouped(in.at("amount"));
        // Here a whole note must be equal to the expected text, unlike the ledger notes, where a
        // part is enough.
        EXPECT_NE(std::find(notes.begin(), notes.end(), interest), notes.end())
            << "no \"" << interest << "\" in:\n"
            << view.explanation()->text().toStdString();
        EXPECT_EQ(in.at("amount"), row.at("v_i")) << "the interest the line carries";
        // The same interest has to agree in four places: the explanation, its note, the row's v_i
        // and the table cell.
        EXPECT_EQ(m->index(interestLine, ScheduleView::kInterest).data().toString().toStdString(),
                  grouped(row.at("v_i")));
    }
    view.table()->selectRow(0);
    EXPECT_FALSE(view.explanation()->isVisible()) << "the opening line has no explanation";
}

TEST_P(ScheduleViewTest, MissingMasterDataIsSaidInsteadOfASchedule) {
    // The loan and its movements stay; what is missing is the employee they refer to, so the
    // failure comes from the master data and not from the loan's key.
    KOLVA_ASSERT_OK(kolva::test::exec(db(), "DELETE FROM EMP"));
    const LoanSchedule s = buildLoanSchedule(db(), "E1", "P1");
    EXPECT_FALSE(s.built());
    EXPECT_EQ(s.problem, "Empleado no localizado") << "the procedure's own message";
    EXPECT_TRUE(s.lines.empty());
    ScheduleView view;
    view.show();
    // With a problem to tell, the view shows its text, leaves the table without rows and hides the
    // chart.
    view.setSchedule(s);
    EXPECT_TRUE(view.problem()->isVisible());
    EXPECT_EQ(view.problem()->text(), "Empleado no localizado");
    EXPECT_EQ(view.table()->model()->rowCount(), 0);
    EXPECT_FALSE(view.chartView()->isVisible());

    // The other way to fail: a loan number that is not stored. The message must name it, so the
    // reader knows which loan was sought.
    const LoanSchedule gone = buildLoanSchedule(db(), "E1", "NOPE");
    EXPECT_FALSE(gone.built());
    EXPECT_NE(gone.problem.find("NOPE"), std::string::npos) << gone.problem;
    // This holds because the test does not call printedLines(), which would set the pointer.
    EXPECT_EQ(host::threadHost().db, nullptr) << "the thread's host buffers are left alone";
}

TEST_P(ScheduleViewTest, TheBrowserShowsTheSelectedLoansSchedule) {
    // The browser needs a function that prints; this one returns an empty outcome, as nothing is
    // printed here.
    LoanBrowser b(&db(), [](procedure::UserInterface&, const procedure::DeviceDialog&) {
        return procedure::RunOutcome{};
    });
    ASSERT_TRUE(b.select("E1", "P1"));
    // The schedule is read back from the browser's own view, so the test sees what select() put
    // there rather than one it built itself.
    const LoanSchedule& s = b.scheduleView()->schedule();
    EXPECT_EQ(s.loan, "P1");
    EXPECT_TRUE(s.built()) << s.problem;
    EXPECT_EQ(b.scheduleView()->table()->model()->rowCount(), static_cast<int>(s.lines.size()));
    // The title names the employee with APELLIDOS first and NOMBRES after it.
    EXPECT_TRUE(b.scheduleView()->title()->text().contains("PEREZ ANA"))
        << b.scheduleView()->title()->text().toStdString();
}

// Runs the tests above once for each engine that engines() returns, with the engine's name in the
// test's name.
INSTANTIATE_TEST_SUITE_P(Engines, ScheduleViewTest, ::testing::ValuesIn(kolva::test::engines()),
                         kolva::test::engineName);

}  // namespace
}  // namespace kolva::gui
