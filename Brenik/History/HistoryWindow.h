// THistoryWindow: the "History" window: searches the alert history, shows
// it newest first and exports it.
//
// Rules:
//   - Filters: symbol prefix (any letter case), one window or all, and a time
//     range: all, "Today", "Last hour" or "Custom" from/to. A change of
//     filter shows the newest matching rows again (typing waits
//     FilterDelayMs for the next key).
//     "Today" and "Last hour" show the range they stand for in the date
//     boxes (read-only then), rolled forward every LiveIntervalMs.
//   - The columns open wide enough for the whole local time and the longest
//     window caption (of the standard windows and those offered).
//   - Rows page in as the user scrolls (THistoryModel). Every
//     LiveIntervalMs, while the window is visible and the list is scrolled
//     to the top, rows that arrived since are put at the top; scrolled away
//     from the top, the list stays still.
//   - "Top lists" (off at first) shows the top lists among the rows; off,
//     a symbol search finds the alerts of that symbol.
//   - A left click on a symbol hands it on like a click in an alert grid
//     (SymbolHandOff.h).
//   - "Export CSV..." asks for a file and writes the rows of the current
//     filter (HistoryExport.h, formulas neutralised: the file is for a
//     spreadsheet), with a progress dialog whose "Cancel" leaves no file;
//     the line below the list then says "N alerts exported to FILE", or why
//     the export failed (also in a message box), or that it was cancelled.
//
// A top-level window; whoever creates it owns it. GUI thread only.
#pragma once

#include "History/HistoryStore.h"
#include "History/HistoryTimeRange.h"

#include <QList>
#include <QPair>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QDateTimeEdit;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;
class THistoryModel;

class THistoryWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int FilterDelayMs = 250;
    static constexpr int LiveIntervalMs = 1000;
    enum TRange { rgAll, rgToday, rgLastHour, rgCustom };

    // FileName: the history file (HistoryFileName() in the program).
    explicit THistoryWindow(const QString& FileName, QWidget* Parent = nullptr);
    ~THistoryWindow() override;

    // The windows offered by the window filter: w_id and title.
    void SetWindowChoices(const QList<QPair<qint32, QString>>& Windows);

    // The filter the controls describe now (Now: UTC ms for "Today" and
    // "Last hour").
    THistoryFilter CurrentFilter(qint64 NowMs) const;
    // Applies the controls' filter at once.
    void ApplyFilter();
    // Puts rows that arrived since at the top when the list is at its top.
    void LiveUpdate();
    // Writes the current filter's rows to FileName with a progress dialog;
    // false when it failed (after saying why) or was cancelled.
    bool ExportTo(const QString& FileName);
    void ExportButtonClick();
    // Stops an export in progress as its "Cancel" would (the program is
    // ending); nothing when none runs.
    void AbandonExport();

    THistoryModel* Model() const { return FModel; }
    // Whether the live rows are looked for: only while the window is shown.
    bool LiveUpdating() const;

    // Controls, owned through the Qt parent.
    QLineEdit* SymbolEdit = nullptr;
    QComboBox* WindowCombo = nullptr;
    QComboBox* RangeCombo = nullptr;
    QDateTimeEdit* FromEdit = nullptr;
    QDateTimeEdit* ToEdit = nullptr;
    QCheckBox* TopListsCheck = nullptr; // "Top lists", off: top lists hidden
    QPushButton* ExportButton = nullptr;
    QTableView* View = nullptr;
    QLabel* ExportLabel = nullptr; // the last export's outcome

protected:
    void showEvent(QShowEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;

private:
    // What the controls ask for: symbol, window and a custom range's bounds,
    // and the kind of range.
    THistoryFilter ControlsFilter() const;
    THistoryRange ControlsRange() const;
    // "Today" and "Last hour": their bounds now, into the date boxes.
    void ShowRangeBounds();
    void FitColumns();
    QStringList FWindowTitles; // offered, for the Window column's width

    QString FFileName;
    THistoryModel* FModel = nullptr; // owned through the Qt parent
    QTimer* FFilterTimer = nullptr;  // owned through the Qt parent
    QTimer* FLiveTimer = nullptr;    // owned through the Qt parent
    bool FLoaded = false;            // the first filter ran (on first show)
    bool FExportAbandoned = false;   // AbandonExport during the export in hand
};
