// THistoryModel: the rows of the alert history that match a filter, newest
// first, for a view.
//
// Rules:
//   - Rows come in pages of PageRows as the view asks for more
//     (canFetchMore/fetchMore, i.e. as the user scrolls down): millions of
//     matching rows never load at once.
//   - FetchNewer() puts the rows that arrived since the newest one shown at
//     the top (live updates); the window calls it only while the user is at
//     the top.
//   - A relative time range ("Today", "Last hour": HistoryTimeRange.h) is
//     worked out from the clock Now at every read (a page, the newer rows)
//     and by Filter() (the export): it rolls on with the clock. At a live
//     update the rows it has left behind leave the bottom of the list.
//   - Columns: "Time" (local, to the millisecond), "Window", "Symbol", then
//     the figures as the alert windows name and show them: "Last", "Chg"
//     (last - prev_close), "%Chg" (of prev_close, when not 0), "Divrg"
//     (sma_divergence), "BBand" (dist_from_bb); for a points top list its
//     first entry ("symbol0", "last0", "change0" as its Chg), as its grid.
//   - Top lists (History/TopLists.h) show only while SetShowTopLists(true):
//     they are left out of the rows read, here and not in the query, so the
//     rule follows the alert's own fields whatever the file's layout. A page
//     still brings PageRows rows (or the last ones): the pages read go on
//     past the top lists.
//   - Nothing is read before the first SetFilter (the window's first showing):
//     a view asks its model for rows as soon as it is laid out, shown or not,
//     and a History window that nobody opens must not read the file at
//     start-up (reading a large write-ahead log takes a while).
//   - The history file is opened for reading when first needed; until it
//     exists the model is empty and tries again on the next fetch.
//   - The file can be replaced under the model: the writer sets a damaged
//     file aside and starts a new one under the same name. FetchNewer()
//     notices (the name no longer leads to the file the model reads) and
//     starts again from the top of the new file; the rows of the old one
//     leave the list, as they have left the history.
//
// GUI thread only; it reads through its own connection, beside the writer.
#pragma once

#include "History/HistoryStore.h"
#include "History/HistoryTimeRange.h"

#include <QAbstractTableModel>
#include <QString>

#include <array>
#include <functional>
#include <memory>

class THistoryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int PageRows = 200;
    enum TColumn { colTime, colWindow, colSymbol, colLast, colChg, colPctChg, colDivrg, colBBand, ColumnCount };
    // The format of the Time column.
    static constexpr const char* TimeFormat = "yyyy-MM-dd HH:mm:ss.zzz";

    explicit THistoryModel(const QString& FileName, QObject* Parent = nullptr);
    ~THistoryModel() override;

    // Shows the newest rows of Filter, its time bounds set by Range.
    void SetFilter(const THistoryFilter& Filter, THistoryRange Range = THistoryRange::Fixed);
    // Top lists among the rows (default: not). A change reads the rows again.
    void SetShowTopLists(bool Show);
    bool ShowTopLists() const { return FShowTopLists; }
    // The filter as it stands now.
    THistoryFilter Filter() const { return HistoryFilterAt(FFilter, FRange, Now()); }
    // The clock of relative ranges (UTC ms); tests move it.
    std::function<qint64()> Now = HistoryNowMs;
    // Rows newer than the newest shown, inserted at the top; how many.
    int FetchNewer();

    const THistoryRow& Row(int Index) const { return FRows.at(Index).Row; }
    // The database the model reads (opened when needed; may be closed).
    THistoryDatabase* Database();

    int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& Parent) const override;
    void fetchMore(const QModelIndex& Parent) override;

private:
    struct TShownRow {
        THistoryRow Row;
        std::array<QString, ColumnCount> Cells;
        bool TopList = false;
    };
    static TShownRow Shown(THistoryRow Row);
    // Rows read, without the top lists unless they are shown.
    QList<TShownRow> Kept(QList<THistoryRow>& Rows) const;

    // Which file a name leads to (device and inode; zero: none).
    struct TFileIdentity {
        quint64 Device = 0;
        quint64 Inode = 0;
        bool operator==(const TFileIdentity&) const = default;
    };
    static TFileIdentity IdentityOf(const QString& FileName);

    QString FFileName;
    std::unique_ptr<THistoryDatabase> FDb;
    TFileIdentity FDbFile; // the file FDb reads, as found just before opening it
    THistoryFilter FFilter;
    THistoryRange FRange = THistoryRange::Fixed;
    QList<TShownRow> FRows;
    bool FStarted = false; // SetFilter has been called
    bool FAtEnd = false;   // every older row of the filter is loaded
    bool FShowTopLists = false;
    // The oldest and the newest row read (shown or left out); 0: none yet.
    qint64 FOldestReadId = 0;
    qint64 FNewestReadId = 0;
};
