/*
 * Shows one loan's schedule as a table, a line of totals, two balances and a chart of the balance
 * over time. The constructor builds the widgets once; after that setSchedule() or clear() replaces
 * `schedule_` and refills everything from it, ending with fillChart(). Row n of the table is line
 * n of `schedule_`, which is how a selection finds its explanation. `today_` affects only the
 * projected balance, and the chart is also refilled when its height crosses the limit that decides
 * how many amount labels fit.
 */
#include "desktop/schedule_view.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QResizeEvent>
#include <QScatterSeries>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "host/date.h"
#include "procedure/run.h"
#include "report/picture.h"

namespace kolva::gui {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// The marker colours return, darkened, in the table's source column, so that a row and its point
// in the chart can be matched.
const QColor kRecordedColour(0x1f, 0x77, 0xb4);   // blue
const QColor kProjectedColour(0xe0, 0x7b, 0x00);  // orange
const QColor kRecordedRow(0xe8, 0xf1, 0xfb);

std::string formatAmount(double v) {
    // Parsed once, at the first call; value() relies on the picture being valid.
    static const report::NumericPicture picture = report::parsePicture("n-18").value().numeric;
    std::string text = report::formatNumber(v, picture);
    // For a text of blanks only, the search gives npos and erase() removes everything, so the
    // result is empty.
    text.erase(0, text.find_first_not_of(' '));
    return text;
}

// Noon UTC keeps the calendar date when the time is shown in a zone up to twelve hours behind or
// less than twelve ahead. The axis range in fillChart() is built in UTC from the same values.
qint64 msecsOfDay(host::DayNumber day) {
    const host::CivilDate c = host::civilFromDay(day);
    return QDateTime(QDate(c.year, static_cast<int>(c.month), static_cast<int>(c.day)),
                     QTime(12, 0), Qt::UTC)
        .toMSecsSinceEpoch();
}

}  // namespace

ScheduleView::ScheduleView(QWidget* parent) : QWidget(parent) {
    setObjectName("scheduleView");
    title_ = new QLabel(this);
    title_->setObjectName("scheduleTitle");
    title_->setTextFormat(Qt::PlainText);
    // A long name and description wrap rather than widen the window past a small screen.
    title_->setWordWrap(true);
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);

    problem_ = new QLabel(this);
    problem_->setObjectName("scheduleProblem");
    problem_->setTextFormat(Qt::PlainText);
    problem_->setWordWrap(true);
    problem_->setStyleSheet("color: #b00000");
    problem_->hide();

    model_ = new QStandardItemModel(0, kColumns, this);
    // The labels must stand in the order of the column constants and of the items that
    // setSchedule() puts in a row.
    model_->setHorizontalHeaderLabels({tr("No."), tr("Date"), tr("Capital"), tr("Interest"),
                                       tr("Installment"), tr("Balance"), tr("Insurance"),
                                       tr("Paid"), tr("Concept"), tr("Description"), tr("Source")});
    model_->horizontalHeaderItem(kPaid)->setToolTip(
        tr("\"!\": a recorded movement with an amount paid, or an installment that the recorded "
           "balance already counts as paid."));
    table_ = new QTableView(this);
    table_->setObjectName("schedule");
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Standard items are editable by default; without this a double click would let the clerk
    // change a figure in the table.
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideRight);

    explanation_ = new QLabel(this);
    explanation_->setObjectName("explanation");
    explanation_->setTextFormat(Qt::PlainText);
    explanation_->setWordWrap(true);
    explanation_->setFrameShape(QFrame::StyledPanel);
    explanation_->setMargin(4);
    explanation_->hide();

    totals_ = new QLabel(this);
    totals_->setObjectName("totals");
    totals_->setTextFormat(Qt::PlainText);
    totals_->setWordWrap(true);
    recordedBalance_ = new QLabel(this);
    recordedBalance_->setObjectName("recordedBalance");
    recordedBalance_->setTextFormat(Qt::PlainText);
    recordedBalance_->setWordWrap(true);
    recordedBalance_->setFont(bold);
    recordedBalance_->setToolTip(
        tr("What the loan's record says is still owed, as the payroll office keeps it."));
    balanceToday_ = new QLabel(this);
    balanceToday_->setObjectName("balanceToday");
    balanceToday_->setTextFormat(Qt::PlainText);
    balanceToday_->setWordWrap(true);
    balanceToday_->setToolTip(
        tr("What would still be owed today had every installment of the payment plan been paid "
           "on its date, from the loan's full value."));
    paidLegend_ = new QLabel(this);
    paidLegend_->setObjectName("paidLegend");
    paidLegend_->setTextFormat(Qt::PlainText);
    paidLegend_->setWordWrap(true);
    paidLegend_->setText(
        tr("\"!\" paid: a movement recorded as paid, or an installment the recorded balance "
           "already covers."));
    paidLegend_->hide();
    // The starting value only; setToday() replaces it.
    today_ = procedure::systemClock().date;

    chart_ = new QChart;
    chart_->setMargins(QMargins(4, 4, 4, 4));
    chart_->legend()->setAlignment(Qt::AlignBottom);
    balance_ = new QLineSeries;
    balance_->setName(tr("Balance"));
    balance_->setColor(QColor(0x55, 0x55, 0x55));
    recorded_ = new QScatterSeries;
    recorded_->setName(tr("Recorded movements"));
    recorded_->setMarkerShape(QScatterSeries::MarkerShapeCircle);
    recorded_->setMarkerSize(9);
    recorded_->setColor(kRecordedColour);
    recorded_->setBorderColor(kRecordedColour.darker());
    projected_ = new QScatterSeries;
    projected_->setName(tr("Projected installments"));
    projected_->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
    projected_->setMarkerSize(7);
    projected_->setColor(kProjectedColour);
    projected_->setBorderColor(kProjectedColour.darker());
    // The series and axes must belong to the chart before attachAxis() can join them, hence the
    // order: series, axes, then attaching. The chart owns them from then on.
    for (QAbstractSeries* s :
         std::initializer_list<QAbstractSeries*>{balance_, recorded_, projected_})
        chart_->addSeries(s);
    auto* x = new QDateTimeAxis;
    x->setFormat("MM/yyyy");
    x->setTickCount(7);
    // Amounts labelled as the statement prints them (grouped whole units), at round steps.
    auto* y = new QCategoryAxis;
    // Puts each label at its own value, as on a plain number axis, instead of in the middle of the
    // category that ends there.
    y->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    y->setMin(0);
    chart_->addAxis(x, Qt::AlignBottom);
    chart_->addAxis(y, Qt::AlignLeft);
    for (QAbstractSeries* s : chart_->series()) {
        s->attachAxis(x);
        s->attachAxis(y);
    }
    // The view takes ownership of the chart, which was made without a parent.
    chartView_ = new QChartView(chart_, this);
    chartView_->setObjectName("balanceChart");
    chartView_->setRenderHint(QPainter::Antialiasing);
    // Room for the axes and the legend; on a small screen the lines of the table come first.
    chartView_->setMinimumHeight(165);

    auto* top = new QWidget(this);
    auto* topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    // Only the table has a stretch factor here, so it takes the spare height and the labels below
    // keep what their text needs.
    topLayout->addWidget(table_, 1);
    topLayout->addWidget(explanation_);
    topLayout->addWidget(totals_);
    topLayout->addWidget(paidLegend_);
    // Replaces the wrapping set above: the recorded balance stays on one line at its natural
    // width, while the projected balance beside it takes the remaining width and wraps.
    recordedBalance_->setWordWrap(false);
    recordedBalance_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    balanceToday_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* balances = new QHBoxLayout;
    balances->setSpacing(24);
    balances->addWidget(recordedBalance_, 0, Qt::AlignTop);
    balances->addWidget(balanceToday_, 1, Qt::AlignTop);
    topLayout->addLayout(balances);
    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(top);
    split->addWidget(chartView_);
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 1);
    // Neither the table's half nor the chart can be dragged down to nothing.
    split->setChildrenCollapsible(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(title_);
    layout->addWidget(problem_);
    layout->addWidget(split, 1);

    // The selection model exists only since setModel() and would be replaced by another setModel()
    // call, which would lose this connection.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { showSelected(); });
    chartView_->installEventFilter(this);
    // Comes last because it touches every label and, through fillChart(), the chart's axes.
    clear();
}

// With no reason the title asks for a loan; with one the title is empty and the reason takes its
// place. The emptied schedule has no lines, which is what makes fillChart() hide the chart.
void ScheduleView::clear(const QString& why) {
    schedule_ = LoanSchedule{};
    // Removing the rows keeps the column headers, which the model's own clear() would drop as
    // well.
    model_->removeRows(0, model_->rowCount());
    title_->setText(why.isEmpty() ? tr("Select a loan to see its schedule.") : QString());
    problem_->setText(why);
    problem_->setVisible(!why.isEmpty());
    totals_->clear();
    recordedBalance_->clear();
    balanceToday_->clear();
    paidLegend_->hide();
    explanation_->hide();
    table_->hide();
    fillChart();
}

// Taken by value, so setToday() can pass `schedule_` itself: the copy is made before the member is
// overwritten.
void ScheduleView::setSchedule(LoanSchedule schedule) {
    schedule_ = std::move(schedule);
    model_->removeRows(0, model_->rowCount());
    table_->setVisible(schedule_.built());
    const QString who = schedule_.employeeName.empty()
                            ? q(schedule_.employee)
                            : q(schedule_.employee) + " " + q(schedule_.employeeName);
    title_->setText(schedule_.description.empty()
                        ? tr("Schedule of loan %1 of %2").arg(q(schedule_.loan), who)
                        : tr("Schedule of loan %1 (%2) of %3")
                              .arg(q(schedule_.loan), q(schedule_.description), who));
    // The problem comes first, then the warnings, one a line. Warnings alone leave the schedule
    // built, so the note then stands above a filled table.
    QString note = q(schedule_.problem);
    for (const std::string& w : schedule_.warnings) note += (note.isEmpty() ? "" : "\n") + q(w);
    problem_->setText(note);
    problem_->setVisible(!note.isEmpty());

    for (const ScheduleLine& line : schedule_.lines) {
        const QString source = line.source == LineSource::kRecorded    ? tr("recorded")
                               : line.source == LineSource::kProjected ? tr("projected")
                                                                       : tr("opening");
        // The items are picked by column constant below, so their order here matters. The number
        // is padded to three digits: 7 gives "007", the opening line "000".
        QList<QStandardItem*> items{
            new QStandardItem(QString("%1").arg(line.number, 3, 10, QChar('0'))),
            new QStandardItem(q(line.date)),
            new QStandardItem(q(line.capitalText)),
            new QStandardItem(q(line.interestText)),
            new QStandardItem(q(line.installmentText)),
            new QStandardItem(q(line.balanceText)),
            new QStandardItem(q(line.insuranceText)),
            new QStandardItem(q(line.paid)),
            new QStandardItem(q(line.conceptCode)),
            new QStandardItem(q(line.description)),
            new QStandardItem(source)};
        for (int c : {kCapital, kInterest, kInstallment, kBalance, kInsurance})
            items[c]->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        items[kNumber]->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // A recorded movement has its whole row shaded; a projected one only has its source
        // coloured, and the opening line keeps the default look.
        if (line.source == LineSource::kRecorded) {
            for (QStandardItem* item : items) item->setBackground(kRecordedRow);
            items[kSource]->setForeground(kRecordedColour.darker(130));
        } else if (line.source == LineSource::kProjected) {
            items[kSource]->setForeground(kProjectedColour.darker(130));
        }
        // The model takes ownership of the items. Every line adds exactly one row, and
        // showSelected() depends on that.
        model_->appendRow(items);
    }
    // Done after the rows are in, since the widths are taken from their contents.
    table_->resizeColumnsToContents();
    table_->horizontalHeader()->setStretchLastSection(true);

    if (schedule_.built()) {
        const ScheduleSums& s = schedule_.sums;
        totals_->setText(tr("Totals: capital %1 · interest %2 · insurance %3 · installments %4 · "
                            "amount to pay %5")
                             .arg(q(s.capitalText.empty() ? "0" : s.capitalText),
                                  q(s.interestText.empty() ? "0" : s.interestText),
                                  q(s.insuranceText.empty() ? "0" : s.insuranceText),
                                  q(s.installmentsText.empty() ? "0" : s.installmentsText),
                                  q(s.amountToPayText)));
        recordedBalance_->setText(
            tr("Recorded balance: %1")
                .arg(QString::fromStdString(formatAmount(schedule_.recordedBalance))));
        // Counts the projected installments dated up to `today_`: with a loan of 1000 and
        // installments leaving 750 on day 10 and 500 on day 40, day 20 shows 750.
        balanceToday_->setText(
            tr("Projected balance on %1 by the payment plan: %2")
                .arg(QString::fromStdString(
                         report::formatDate(today_, report::parsePicture("d6.").value())),
                     QString::fromStdString(formatAmount(balanceOn(schedule_, today_)))));
    } else {
        totals_->clear();
        recordedBalance_->clear();
        balanceToday_->clear();
    }
    paidLegend_->setVisible(std::any_of(schedule_.lines.begin(), schedule_.lines.end(),
                                        [](const ScheduleLine& l) { return !l.paid.empty(); }));
    // The new rows start with nothing selected, so the notes of the former selection must go.
    explanation_->hide();
    fillChart();
}

bool ScheduleView::eventFilter(QObject* watched, QEvent* event) {
    // The amount labels follow the chart's height.
    if (watched == chartView_ && event->type() == QEvent::Resize) {
        const auto* resize = static_cast<QResizeEvent*>(event);
        // Rebuilds only when the height crosses 240, the limit fillChart() uses: from 300 to 200
        // it does, from 300 to 250 the labels stay.
        if ((resize->size().height() < 240) != (resize->oldSize().height() < 240)) fillChart();
    }
    // The event is only watched, not consumed, so the chart view still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

void ScheduleView::setToday(host::DayNumber day) {
    today_ = day;
    // Refills the whole view, which also drops the selection. With no schedule shown the day is
    // just kept for the next setSchedule().
    if (schedule_.built() && !schedule_.lines.empty()) setSchedule(schedule_);
}

void ScheduleView::showSelected() {
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    const int row = rows.isEmpty() ? -1 : rows.first().row();
    // The row is checked against the lines before it is used as an index; no selection gives -1. A
    // line without notes, such as the opening line, hides the panel.
    if (row < 0 || static_cast<std::size_t>(row) >= schedule_.lines.size() ||
        !schedule_.lines[static_cast<std::size_t>(row)].explanation ||
        schedule_.lines[static_cast<std::size_t>(row)].explanation->empty()) {
        explanation_->hide();
        explanation_->clear();
        return;
    }
    explanation_->setText(q(*schedule_.lines[static_cast<std::size_t>(row)].explanation));
    explanation_->show();
}

void ScheduleView::fillChart() {
    QList<QPointF> balance, recorded, projected;
    // The opening balance stands from the first dated line on; a recorded movement is drawn at the
    // balance standing when it was recorded (the statement prints none for it), an installment at
    // the balance after it.
    host::DayNumber first = 0;
    // Finds the earliest date; 0 stands for none found yet, as undated lines are left out.
    for (const ScheduleLine& line : schedule_.lines)
        if (line.day > 0 && (first == 0 || line.day < first)) first = line.day;
    double standing = schedule_.loanValue;
    // Starts the curve at the loan's value. If the first dated line is an installment that leaves
    // 900 of 1000, the points (day, 1000) and (day, 900) draw a vertical drop.
    if (first > 0) balance.append(QPointF(static_cast<double>(msecsOfDay(first)), standing));
    for (const ScheduleLine& line : schedule_.lines) {
        if (line.day <= 0) continue;
        const double x = static_cast<double>(msecsOfDay(line.day));
        if (line.source == LineSource::kProjected) {
            // Only an installment moves the standing balance. A recorded movement repeats it, so
            // the curve runs level there and does not fall to the 0 such a line carries.
            standing = line.balance;
            projected.append(QPointF(x, standing));
        } else {
            recorded.append(QPointF(x, standing));
        }
        balance.append(QPointF(x, standing));
    }
    balance_->replace(balance);
    recorded_->replace(recorded);
    projected_->replace(projected);

    auto* x = qobject_cast<QDateTimeAxis*>(chart_->axes(Qt::Horizontal).value(0));
    auto* y = qobject_cast<QCategoryAxis*>(chart_->axes(Qt::Vertical).value(0));
    // The old labels go first: the axis accepts a label only if it is new and its value lies above
    // the last one.
    for (const QString& label : y->categoriesLabels()) y->remove(label);
    if (balance.isEmpty()) {
        // No dated line: the axes get a valid stand-by range, and the chart stays visible only for
        // a built schedule that has lines, all of them undated.
        x->setRange(QDateTime::currentDateTimeUtc().addYears(-1), QDateTime::currentDateTimeUtc());
        y->setRange(0, 1);
        chartView_->setVisible(schedule_.built() && !schedule_.lines.empty());
        return;
    }
    chartView_->setVisible(true);
    double top = 0;
    for (const QPointF& p : balance) top = std::max(top, p.y());
    // The front point is the earliest day by construction. The lines need not be in date order, so
    // the latest day is searched for.
    const qint64 from = static_cast<qint64>(balance.front().x());
    qint64 to = static_cast<qint64>(balance.back().x());
    for (const QPointF& p : balance) to = std::max(to, static_cast<qint64>(p.x()));
    // When everything falls on one day the axis is given thirty days, as its range would otherwise
    // be empty. The LL suffix matters: thirty days in milliseconds exceed 32 bits.
    if (to == from) to = from + 86400000LL * 30;
    // Months over a long loan; days when it spans less than a year and a half.
    const bool shortSpan = to - from < 86400000LL * 540;
    x->setFormat(shortSpan ? "dd.MM.yyyy" : "MM/yyyy");
    x->setTickCount(shortSpan ? 5 : 7);
    x->setRange(QDateTime::fromMSecsSinceEpoch(from, Qt::UTC),
                QDateTime::fromMSecsSinceEpoch(to, Qt::UTC));
    // A round step that gives four or five labels (two or three on a short chart, whose labels
    // would not fit): 1, 2 or 5 times a power of ten.
    const int divisions = chartView_->height() < 240 ? 2 : 4;
    // A highest balance of 1,200,000 in four divisions gives a rough step of 300,000, a power of
    // 100,000 and a step of 500,000; in two divisions, 600,000 leads to 1,000,000. A balance of
    // zero counts as 1, because log10(0) has no finite value.
    const double rough = (top > 0 ? top : 1) / divisions;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = power;
    for (double f : {1.0, 2.0, 5.0, 10.0}) {
        if (f * power >= rough) {
            step = f * power;
            break;
        }
    }
    // The top label a step above the highest balance when it would sit on the chart's edge.
    double end = std::ceil((top > 0 ? top : 1) / step) * step;
    // With a highest balance of 1,000,000 and a step of 500,000, `end` is first 1,000,000; that is
    // below 1,040,000, so it becomes 1,500,000.
    if (end < top * 1.04) end += step;
    // Half a step of slack keeps the last label when the repeated additions round to slightly more
    // than `end`.
    for (double v = 0; v <= end + step / 2; v += step)
        y->append(QString::fromStdString(formatAmount(v)), v);
    y->setRange(0, end);
}

}  // namespace kolva::gui
