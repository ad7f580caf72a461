/*
 * A top-level window that lists the alert history stored in FFileName through a THistoryModel and
 * lets the user narrow it by symbol prefix, alert window, time range and top lists, and export
 * what is listed to CSV. The controls are read by ControlsFilter and ControlsRange, whose result
 * is handed to the model by ApplyFilter. Typing in the symbol field or the date edits is delayed
 * by a single-shot timer, while the combos apply at once. A repeating live timer, running only
 * while the window is shown, refreshes the shown range bounds and pulls newer rows. The first load
 * waits for the first showEvent.
 */
#include "HistoryWindow.h"

#include "ErrorBox.h"
#include "History/HistoryExport.h"
#include "History/HistoryModel.h"
#include "History/HistoryTimeRange.h"
#include "SymbolHandOff.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QDir>
#include <QStyle>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

// Only builds the widgets and wires the signals. No rows are read here: FLoaded stays false until
// showEvent or a control change calls ApplyFilter.
THistoryWindow::THistoryWindow(const QString& FileName, QWidget* Parent)
    : QWidget(Parent, Qt::Window), FFileName(FileName)
{
    setObjectName(QStringLiteral("HistoryWindow"));
    setWindowTitle(QStringLiteral("History"));
    resize(720, 480);

    SymbolEdit = new QLineEdit(this);
    SymbolEdit->setObjectName(QStringLiteral("SymbolEdit"));
    SymbolEdit->setPlaceholderText(QStringLiteral("Symbol"));
    SymbolEdit->setClearButtonEnabled(true);
    WindowCombo = new QComboBox(this);
    WindowCombo->setObjectName(QStringLiteral("WindowCombo"));
    WindowCombo->addItem(QStringLiteral("All windows"));
    RangeCombo = new QComboBox(this);
    RangeCombo->setObjectName(QStringLiteral("RangeCombo"));
    RangeCombo->addItems({QStringLiteral("All time"), QStringLiteral("Today"), QStringLiteral("Last hour"), QStringLiteral("Custom")});
    // The custom bounds default to the whole of today, 00:00:00 to 23:59:59. Both edits stay
    // disabled until the range combo picks Custom.
    const QDateTime now = QDateTime::currentDateTime();
    FromEdit = new QDateTimeEdit(QDateTime(now.date(), QTime(0, 0)), this);
    FromEdit->setObjectName(QStringLiteral("FromEdit"));
    ToEdit = new QDateTimeEdit(QDateTime(now.date(), QTime(23, 59, 59)), this);
    ToEdit->setObjectName(QStringLiteral("ToEdit"));
    for (QDateTimeEdit* edit : {FromEdit, ToEdit}) {
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        edit->setCalendarPopup(true);
        edit->setEnabled(false);
    }
    TopListsCheck = new QCheckBox(QStringLiteral("Top lists"), this);
    TopListsCheck->setObjectName(QStringLiteral("TopListsCheck"));
    ExportButton = new QPushButton(QStringLiteral("Export CSV..."), this);
    ExportButton->setObjectName(QStringLiteral("ExportButton"));
    ExportButton->setAutoDefault(false);

    FModel = new THistoryModel(FFileName, this);
    View = new QTableView(this);
    View->setObjectName(QStringLiteral("View"));
    View->setModel(FModel);
    View->setSelectionBehavior(QAbstractItemView::SelectRows);
    View->setEditTriggers(QAbstractItemView::NoEditTriggers);
    View->verticalHeader()->hide();
    View->verticalHeader()->setDefaultSectionSize(View->fontMetrics().height() + 4);
    View->horizontalHeader()->setStretchLastSection(true);
    View->setWordWrap(false);
    ExportLabel = new QLabel(this);
    ExportLabel->setObjectName(QStringLiteral("ExportLabel"));
    ExportLabel->setTextFormat(Qt::PlainText); // a file name is never markup
    FitColumns();

    auto* filters = new QHBoxLayout;
    filters->addWidget(SymbolEdit, 1);
    filters->addWidget(WindowCombo, 1);
    filters->addWidget(RangeCombo);
    filters->addWidget(TopListsCheck);
    filters->addWidget(ExportButton);
    // The range's bounds on a line of their own: one line for everything
    // would not fit a small screen.
    auto* bounds = new QHBoxLayout;
    bounds->addWidget(FromEdit);
    bounds->addWidget(new QLabel(QStringLiteral("to"), this));
    bounds->addWidget(ToEdit);
    bounds->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addLayout(bounds);
    layout->addWidget(View, 1);
    layout->addWidget(ExportLabel);

    // FFilterTimer is single-shot so that a burst of edits applies the filter once, FilterDelayMs
    // after the last one. FLiveTimer repeats every LiveIntervalMs.
    FFilterTimer = new QTimer(this);
    FFilterTimer->setSingleShot(true);
    FFilterTimer->setInterval(FilterDelayMs);
    FLiveTimer = new QTimer(this);
    FLiveTimer->setInterval(LiveIntervalMs);

    connect(FFilterTimer, &QTimer::timeout, this, [this] { RunShowingErrors([this] { ApplyFilter(); }); });
    // Each keystroke restarts the timer, so ApplyFilter runs only after typing pauses.
    connect(SymbolEdit, &QLineEdit::textChanged, FFilterTimer, qOverload<>(&QTimer::start));
    connect(WindowCombo, &QComboBox::currentIndexChanged, this, [this] { RunShowingErrors([this] { ApplyFilter(); }); });
    // Only the Custom entry enables the bound edits. The other entries show bounds that
    // ShowRangeBounds works out.
    connect(RangeCombo, &QComboBox::currentIndexChanged, this, [this](int Index) {
        FromEdit->setEnabled(Index == rgCustom);
        ToEdit->setEnabled(Index == rgCustom);
        RunShowingErrors([this] { ApplyFilter(); });
    });
    // ShowRangeBounds sets these edits under QSignalBlocker, so only the user's own changes
    // restart the filter timer.
    for (QDateTimeEdit* edit : {FromEdit, ToEdit})
        connect(edit, &QDateTimeEdit::dateTimeChanged, FFilterTimer, qOverload<>(&QTimer::start));
    connect(TopListsCheck, &QCheckBox::toggled, this, [this](bool On) {
        RunShowingErrors([&] {
            FModel->SetShowTopLists(On);
            View->scrollToTop();
        });
    });
    connect(FLiveTimer, &QTimer::timeout, this, [this] { RunShowingErrors([this] { LiveUpdate(); }); });
    connect(ExportButton, &QPushButton::clicked, this, [this] { RunShowingErrors([this] { ExportButtonClick(); }); });
    // Only clicks in the Symbol column on a row the model holds hand a symbol off. An empty symbol
    // is ignored.
    connect(View, &QTableView::clicked, this, [this](const QModelIndex& Index) {
        if (Index.column() != THistoryModel::colSymbol || Index.row() >= FModel->rowCount())
            return;
        const QByteArray symbol = FModel->Row(Index.row()).Symbol;
        if (!symbol.isEmpty())
            RunShowingErrors([&symbol] { HandOffSymbol(symbol); });
    });
}

THistoryWindow::~THistoryWindow() = default;

// Item 0, "All windows", has no data and is kept; the rest are rebuilt from Windows. The previous
// choice is found again by its id. If that id is gone, findData gives -1 and std::max turns it
// into 0. The blocker keeps the rebuild from applying the filter on each change.
void THistoryWindow::SetWindowChoices(const QList<QPair<qint32, QString>>& Windows)
{
    const QVariant current = WindowCombo->currentData();
    const QSignalBlocker blocker(WindowCombo);
    while (WindowCombo->count() > 1)
        WindowCombo->removeItem(1);
    FWindowTitles.clear();
    for (const auto& [id, title] : Windows) {
        WindowCombo->addItem(title, id);
        FWindowTitles << title;
    }
    FitColumns();
    const int index = current.isValid() ? WindowCombo->findData(current) : 0;
    WindowCombo->setCurrentIndex(std::max(index, 0));
}

// Gives only the fixed parts of the filter: symbol prefix, window and, for Custom, the bounds.
// Today and Last hour get their bounds later from HistoryFilterAt at the time of use.
THistoryFilter THistoryWindow::ControlsFilter() const
{
    THistoryFilter filter;
    filter.SymbolPrefix = SymbolEdit->text().trimmed().toUtf8();
    if (WindowCombo->currentIndex() > 0)
        filter.WindowId = WindowCombo->currentData().toInt();
    // Milliseconds are dropped and To is widened to the end of its second. For example, a To edit
    // showing 14:00:00 gives ToMs at 14:00:00.999 local.
    if (RangeCombo->currentIndex() == rgCustom) {
        // The edits show whole seconds: To keeps the whole of its second.
        const auto shown = [](const QDateTimeEdit* Edit) {
            const QTime time = Edit->time();
            return std::pair{Edit->date(), QTime(time.hour(), time.minute(), time.second())};
        };
        const auto [fromDate, fromTime] = shown(FromEdit);
        const auto [toDate, toTime] = shown(ToEdit);
        filter.FromMs = HistoryLocalStartMs(fromDate, fromTime);
        filter.ToMs = HistoryLocalEndMs(toDate, toTime, THistoryTimeUnit::Second);
    }
    return filter;
}

// "All time" and Custom both map to Fixed. They differ only in the bounds ControlsFilter sets.
THistoryRange THistoryWindow::ControlsRange() const
{
    switch (RangeCombo->currentIndex()) {
    case rgToday:
        return THistoryRange::Today;
    case rgLastHour:
        return THistoryRange::LastHour;
    default:
        return THistoryRange::Fixed;
    }
}

// Column widths come from sample texts measured in the view's font, not from the rows, so they
// stay put as rows arrive.
void THistoryWindow::FitColumns()
{
    const QFontMetrics metrics = View->fontMetrics();
    // The cell's margins on both sides, and a little air.
    const int margin = 2 * (View->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, View) + 1)
        + metrics.horizontalAdvance(QLatin1Char(' ')) + 2;
    const auto widest = [&](const QStringList& Texts) {
        int width = 0;
        for (const QString& text : Texts)
            width = std::max(width, metrics.horizontalAdvance(text));
        return width + margin;
    };
    const QString time = QStringLiteral("2088-08-28 08:08:08.888"); // THistoryModel::TimeFormat, wide digits
    // Both the 8-digit sample and its 0-digit form are measured, and the wider one wins, so no
    // digits of the time format are cut off.
    View->setColumnWidth(THistoryModel::colTime, widest({time, time.toUpper().replace(QLatin1Char('8'), QLatin1Char('0'))}));
    // The longest caption of the standard windows, and those offered.
    View->setColumnWidth(THistoryModel::colWindow, widest(FWindowTitles + QStringList{QStringLiteral("Bollinger Short (NASDAQ)")}));
    View->setColumnWidth(THistoryModel::colSymbol, widest({QStringLiteral("Symbol"), QStringLiteral("WWWWW")}));
    // The columns from colLast to the end are numeric. Each is sized for its header or for a
    // sample value, whichever is wider.
    for (int column = THistoryModel::colLast; column < THistoryModel::ColumnCount; ++column)
        View->setColumnWidth(column, widest({FModel->headerData(column, Qt::Horizontal).toString(),
            column == THistoryModel::colPctChg ? QStringLiteral("-88.88%") : QStringLiteral("-888.88")}));
}

// Shows in the disabled edits the bounds that Today or Last hour mean at the model's Now. These
// ranges have no ToMs, so To shows now itself. For Fixed ranges the edits keep the user's values.
void THistoryWindow::ShowRangeBounds()
{
    const THistoryRange range = ControlsRange();
    if (range == THistoryRange::Fixed)
        return;
    const qint64 now = FModel->Now();
    const THistoryFilter bounds = HistoryFilterAt(THistoryFilter(), range, now);
    const QSignalBlocker fromBlock(FromEdit), toBlock(ToEdit);
    if (bounds.FromMs)
        FromEdit->setDateTime(QDateTime::fromMSecsSinceEpoch(*bounds.FromMs).toLocalTime());
    ToEdit->setDateTime(QDateTime::fromMSecsSinceEpoch(bounds.ToMs.value_or(now)).toLocalTime());
}

// Works the relative bounds out at NowMs, so the same controls give a different range at each
// call.
THistoryFilter THistoryWindow::CurrentFilter(qint64 NowMs) const
{
    return HistoryFilterAt(ControlsFilter(), ControlsRange(), NowMs);
}

// Stopping the timer first keeps a pending delayed apply from running the same filter again.
void THistoryWindow::ApplyFilter()
{
    FFilterTimer->stop();
    FLoaded = true;
    FModel->SetFilter(ControlsFilter(), ControlsRange());
    View->scrollToTop();
    ShowRangeBounds();
}

void THistoryWindow::LiveUpdate()
{
    ShowRangeBounds();
    // New rows are fetched only once something is loaded and the list is scrolled to its top row.
    if (!FLoaded || View->verticalScrollBar()->value() != 0)
        return; // the user looks at older rows: keep them still
    FModel->FetchNewer();
}

// The first show does the first load. Later shows catch up at once on what arrived while the
// window was hidden, then restart the live timer.
void THistoryWindow::showEvent(QShowEvent* Event)
{
    QWidget::showEvent(Event);
    if (!FLoaded)
        ApplyFilter();
    else
        LiveUpdate();
    FLiveTimer->start();
}

void THistoryWindow::hideEvent(QHideEvent* Event)
{
    QWidget::hideEvent(Event);
    // Closed or minimised: nobody reads the list, so the file is not asked
    // every second; showing it again brings it up to date at once.
    FLiveTimer->stop();
}

bool THistoryWindow::LiveUpdating() const
{
    return FLiveTimer->isActive();
}

// Exports the filter the model holds, so the file matches the listed rows even while delayed edits
// are pending. It opens its own read-only database on the same file. Returns true only when the
// export finished.
bool THistoryWindow::ExportTo(const QString& FileName)
{
    FExportAbandoned = false;
    THistoryDatabase db(FFileName, THistoryDatabase::TMode::ReadOnly);
    QProgressDialog progress(QStringLiteral("Exporting the alert history..."), QStringLiteral("Cancel"), 0, 100, this);
    progress.setWindowTitle(QStringLiteral("Export CSV"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    // The rows go to a spreadsheet: their texts must not run there.
    const THistoryExportResult result = ExportHistoryCsv(db, FModel->Filter(), FileName, [&](qint64 Done, qint64 Total) {
        if (Total > 0)
            progress.setValue(int(std::min<qint64>(99, Done * 100 / Total)));
        QCoreApplication::processEvents();
        return !progress.wasCanceled() && !FExportAbandoned;
    }, TCsvFormulas::Neutralise);
    progress.reset();
    const QString shownName = QDir::toNativeSeparators(FileName);
    switch (result.Outcome) {
    case THistoryExportResult::Done:
        ExportLabel->setText(QStringLiteral("%1 alerts exported to %2").arg(result.Rows).arg(shownName));
        break;
    case THistoryExportResult::Cancelled:
        ExportLabel->setText(QStringLiteral("Export to %1 cancelled; no file written").arg(shownName));
        break;
    case THistoryExportResult::Failed:
        ExportLabel->setText(QStringLiteral("Export to %1 failed: %2").arg(shownName, result.ErrorText));
        break;
    }
    // On failure a warning is opened without blocking. It deletes itself when closed, and the call
    // returns false.
    if (result.Outcome == THistoryExportResult::Failed) {
        // Not waited for: the line below the list says it too.
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Export CSV"),
            QStringLiteral("The export failed: ") + result.ErrorText, QMessageBox::Ok, this);
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose); // owned by this window until closed
        box->setWindowModality(Qt::WindowModal);
        box->open();
        return false;
    }
    return result.Outcome == THistoryExportResult::Done;
}

// Only sets the flag. The export stops when its progress callback next reads the flag and returns
// false.
void THistoryWindow::AbandonExport()
{
    FExportAbandoned = true;
}

void THistoryWindow::ExportButtonClick()
{
    const QString fileName = QFileDialog::getSaveFileName(this, QStringLiteral("Export CSV"),
        QStringLiteral("alert-history.csv"), QStringLiteral("CSV files (*.csv);;All files (*)"));
    // An empty name means the save dialog was cancelled, and nothing is exported.
    if (!fileName.isEmpty())
        ExportTo(fileName);
}
