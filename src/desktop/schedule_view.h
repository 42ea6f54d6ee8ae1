// The selected loan on screen: its schedule as the statement lists it (the same lines and amounts,
// built by the same schedule code), the statement's totals, the explanation of the selected line
// when the schedule gives one, and a chart of the balance over time in which the movements
// recorded in the ledger and the projected installments are told apart.
#pragma once

#include <QWidget>

#include "desktop/schedule_model.h"

class QChart;
class QChartView;
class QLabel;
class QLineSeries;
class QScatterSeries;
class QStandardItemModel;
class QTableView;

namespace kolva::gui {

class ScheduleView : public QWidget {
    Q_OBJECT

  public:
    explicit ScheduleView(QWidget* parent = nullptr);

    // Shows `schedule`: its lines, totals and chart, or its problem when it was not built.
    void setSchedule(LoanSchedule schedule);
    // Shows no loan, with `why` in its place (empty: nothing at all).
    void clear(const QString& why = {});

    const LoanSchedule& schedule() const { return schedule_; }

    // The day on which the balance standing is shown (today unless a test says otherwise).
    void setToday(host::DayNumber day);

    // Columns of the table.
    enum Column {
        kNumber,
        kDate,
        kCapital,
        kInterest,
        kInstallment,
        kBalance,
        kInsurance,
        kPaid,
        kConcept,
        kDescription,
        kSource,
        kColumns
    };

    QLabel* title() const { return title_; }
    QLabel* problem() const { return problem_; }
    QTableView* table() const { return table_; }
    QLabel* totals() const { return totals_; }
    // The balance the loan's record holds (MSP:VLRSALDO), beside the one the schedule projects
    // for today (balanceToday), each said in a clerk's words.
    QLabel* recordedBalance() const { return recordedBalance_; }
    QLabel* balanceToday() const { return balanceToday_; }
    // What the "!" of the Paid column means; shown when a line carries it.
    QLabel* paidLegend() const { return paidLegend_; }
    // The explanation of the selected line; hidden when the line has none.
    QLabel* explanation() const { return explanation_; }
    QChartView* chartView() const { return chartView_; }
    // The balance after each line over time, and its points split by where the line comes from.
    QLineSeries* balanceSeries() const { return balance_; }
    QScatterSeries* recordedSeries() const { return recorded_; }
    QScatterSeries* projectedSeries() const { return projected_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void showSelected();
    void fillChart();

    LoanSchedule schedule_;
    QLabel* title_ = nullptr;
    QLabel* problem_ = nullptr;
    QStandardItemModel* model_ = nullptr;
    QTableView* table_ = nullptr;
    QLabel* totals_ = nullptr;
    QLabel* recordedBalance_ = nullptr;
    QLabel* balanceToday_ = nullptr;
    QLabel* paidLegend_ = nullptr;
    host::DayNumber today_ = 0;
    QLabel* explanation_ = nullptr;
    QChart* chart_ = nullptr;
    QChartView* chartView_ = nullptr;
    QLineSeries* balance_ = nullptr;
    QScatterSeries* recorded_ = nullptr;
    QScatterSeries* projected_ = nullptr;
};

}  // namespace kolva::gui
