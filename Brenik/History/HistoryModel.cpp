#include "HistoryModel.h"

#include "AlertGrid.h"
#include "History/TopLists.h"
#include "Pipeline/ParsedAlert.h"

#include <QDateTime>
#include <QFile>

#include <sys/stat.h>

namespace {

// The alert grids' own names (QuickStrikeGrid.cpp, BollingerGrid.cpp).
const char* const Headers[] = {"Time", "Window", "Symbol", "Last", "Chg", "%Chg", "Divrg", "BBand"};
static_assert(std::size(Headers) == THistoryModel::ColumnCount);

QString Figure(double Value, bool Percent = false)
{
    return TAlertGrid::FormatNumber(Value, Percent);
}

} // namespace

THistoryModel::THistoryModel(const QString& FileName, QObject* Parent)
    : QAbstractTableModel(Parent), FFileName(FileName)
{
}

THistoryModel::~THistoryModel() = default;

THistoryModel::TFileIdentity THistoryModel::IdentityOf(const QString& FileName)
{
    struct stat info {};
    if (::stat(QFile::encodeName(FileName).constData(), &info) != 0)
        return {};
    return {quint64(info.st_dev), quint64(info.st_ino)};
}

THistoryDatabase* THistoryModel::Database()
{
    if (!FDb || !FDb->IsOpen()) {
        // Looked at before opening: a file replaced in between shows as a
        // change at the next look, and is opened again then.
        FDbFile = IdentityOf(FFileName);
        FDb = std::make_unique<THistoryDatabase>(FFileName, THistoryDatabase::TMode::ReadOnly);
    }
    return FDb->IsOpen() ? FDb.get() : nullptr;
}

THistoryModel::TShownRow THistoryModel::Shown(THistoryRow Row)
{
    TShownRow shown;
    const TParsedAlert alert("\r\n" + Row.Fields);
    shown.Cells[colTime] = QDateTime::fromMSecsSinceEpoch(Row.ReceivedMs).toLocalTime().toString(QLatin1String(TimeFormat));
    shown.Cells[colWindow] = Row.Windows;
    shown.Cells[colSymbol] = QString::fromUtf8(Row.Symbol);
    shown.TopList = IsTopList(alert);
    if (shown.TopList) {
        // As the points top list grid shows its entries.
        shown.Cells[colLast] = Figure(alert.Number("last0"));
        shown.Cells[colChg] = Figure(alert.Number("change0"));
    } else {
        // As the quick strike and Bollinger grids work them out.
        const double last = alert.Number("last");
        const double prevClose = alert.Number("prev_close");
        shown.Cells[colLast] = Figure(last);
        shown.Cells[colChg] = Figure(last - prevClose);
        if (prevClose != 0)
            shown.Cells[colPctChg] = Figure((last - prevClose) / prevClose * 100, true);
        shown.Cells[colDivrg] = Figure(alert.Number("sma_divergence"));
        shown.Cells[colBBand] = Figure(alert.Number("dist_from_bb"));
    }
    shown.Row = std::move(Row);
    return shown;
}

QList<THistoryModel::TShownRow> THistoryModel::Kept(QList<THistoryRow>& Rows) const
{
    QList<TShownRow> kept;
    kept.reserve(Rows.size());
    for (THistoryRow& row : Rows) {
        TShownRow shown = Shown(std::move(row));
        if (FShowTopLists || !shown.TopList)
            kept.append(std::move(shown));
    }
    return kept;
}

void THistoryModel::SetShowTopLists(bool Show)
{
    if (Show == FShowTopLists)
        return;
    FShowTopLists = Show;
    if (FStarted)
        SetFilter(FFilter, FRange);
}

void THistoryModel::SetFilter(const THistoryFilter& Filter, THistoryRange Range)
{
    beginResetModel();
    FStarted = true;
    FFilter = Filter;
    FRange = Range;
    FRows.clear();
    FAtEnd = false;
    FOldestReadId = FNewestReadId = 0;
    endResetModel();
    fetchMore(QModelIndex());
}

int THistoryModel::FetchNewer()
{
    if (!FStarted)
        return 0;
    if (FDb && FDb->IsOpen() && IdentityOf(FFileName) != FDbFile) {
        // Set aside and started anew (or gone): the rows shown are no longer
        // in the history, and the new file's ids start again from 1.
        FDb.reset();
        SetFilter(FFilter, FRange);
        return rowCount();
    }
    THistoryDatabase* db = Database();
    if (!db)
        return 0;
    const THistoryFilter filter = Filter();
    if (filter.FromMs) {
        // A relative range has moved on: what it left behind goes (rows come
        // in id order, which is the order of arrival).
        qsizetype kept = FRows.size();
        while (kept > 0 && FRows[kept - 1].Row.ReceivedMs < *filter.FromMs)
            --kept;
        if (kept < FRows.size()) {
            beginRemoveRows(QModelIndex(), int(kept), int(FRows.size()) - 1);
            FRows.resize(kept);
            endRemoveRows();
        }
    }
    if (FNewestReadId == 0) {
        // Nothing read yet (the file was new): a first page instead.
        FAtEnd = false;
        const int before = rowCount();
        fetchMore(QModelIndex());
        return rowCount() - before;
    }
    // At most one page: more than that arrived while the user looked away
    // only when alerts come fast, and the rest pages in from below.
    QList<THistoryRow> rows = db->QueryNewer(filter, FNewestReadId, PageRows);
    if (rows.isEmpty())
        return 0;
    if (rows.size() == PageRows) {
        // Too many to join up with what is shown: start again from the top.
        SetFilter(FFilter, FRange);
        return int(rows.size());
    }
    FNewestReadId = rows.front().Id;
    QList<TShownRow> shown = Kept(rows);
    if (shown.isEmpty())
        return 0;
    const int added = int(shown.size());
    beginInsertRows(QModelIndex(), 0, added - 1);
    shown.append(FRows);
    FRows = std::move(shown);
    endInsertRows();
    return added;
}

int THistoryModel::rowCount(const QModelIndex& Parent) const
{
    return Parent.isValid() ? 0 : int(FRows.size());
}

int THistoryModel::columnCount(const QModelIndex& Parent) const
{
    return Parent.isValid() ? 0 : ColumnCount;
}

QVariant THistoryModel::data(const QModelIndex& Index, int Role) const
{
    if (!Index.isValid() || Index.row() >= FRows.size())
        return QVariant();
    if (Role == Qt::DisplayRole)
        return FRows[Index.row()].Cells[Index.column()];
    if (Role == Qt::TextAlignmentRole && Index.column() >= colLast)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    return QVariant();
}

QVariant THistoryModel::headerData(int Section, Qt::Orientation Orientation, int Role) const
{
    if (Orientation == Qt::Horizontal && Role == Qt::DisplayRole && Section >= 0 && Section < ColumnCount)
        return QString::fromLatin1(Headers[Section]);
    return QAbstractTableModel::headerData(Section, Orientation, Role);
}

bool THistoryModel::canFetchMore(const QModelIndex& Parent) const
{
    return FStarted && !Parent.isValid() && !FAtEnd;
}

void THistoryModel::fetchMore(const QModelIndex& Parent)
{
    if (!FStarted || Parent.isValid() || FAtEnd)
        return;
    THistoryDatabase* db = Database();
    if (!db)
        return; // no file yet: FetchNewer tries again
    const THistoryFilter filter = Filter();
    QList<TShownRow> shown;
    // A page of PageRows rows shown, as without the top lists: pages that
    // were mostly top lists are followed by the next ones.
    while (shown.size() < PageRows && !FAtEnd) {
        QList<THistoryRow> rows = db->Query(filter, FOldestReadId, PageRows);
        FAtEnd = rows.size() < PageRows;
        if (rows.isEmpty())
            break;
        if (FNewestReadId == 0)
            FNewestReadId = rows.front().Id;
        FOldestReadId = rows.back().Id;
        shown.append(Kept(rows));
    }
    if (shown.isEmpty())
        return;
    beginInsertRows(QModelIndex(), int(FRows.size()), int(FRows.size() + shown.size()) - 1);
    FRows.append(std::move(shown));
    endInsertRows();
}
