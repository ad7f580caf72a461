// Export of the alert history to CSV, for the History window and for
// "BrenikAlerts --export-history FILE [--symbol S] [--from ISO] [--to ISO]
// [--safe-csv]".
//
// Format (RFC 4180): UTF-8 without byte order mark, lines end in CR LF, a
// header row, then one row per alert, oldest first:
//
//   received_utc,category,w_id,windows,symbol,time,last,prev_close,
//   sma_divergence,dist_from_bb,action,fields
//
// received_utc is ISO 8601 with milliseconds and "Z"; the columns from time
// to action are the alert's decoded fields of that name (empty when absent);
// fields is the field line exactly as received. A field holding a comma, a
// double quote, CR or LF is enclosed in double quotes, with each double quote
// doubled. Bytes that are not UTF-8 become U+FFFD.
//
// Formulas: the texts come from the server, and a spreadsheet runs a cell
// that starts with "=", "+", "-", "@", a tab or a CR as a formula:
// "=HYPERLINK(...)", "+cmd|' /C calc'!A0". Neutralised, such a text
// cell gets a leading apostrophe, which spreadsheets take as "text follows"
// and do not show; a cell that is a plain number ("-1.5", "+2", "-3e-4")
// stays as it is. The History window always neutralises; the command line
// writes the raw values unless --safe-csv asks (scripts read what the server
// sent). The two columns of this program's own (received_utc, w_id) are
// never touched.
//
// The rows go to a temporary file beside FileName that is renamed to it at
// the end; a cancelled or failed export leaves FileName as it was (absent, or
// the previous file). FileName "-" or "/dev/stdout" is standard output,
// written as the rows come: what was written stays written.
#pragma once

#include "History/HistoryStore.h"

#include <QByteArray>
#include <QString>

#include <functional>

enum class TCsvFormulas { Keep, Neutralise };

// One CSV field, quoted when needed.
QByteArray CsvField(QByteArrayView Value, TCsvFormulas Formulas = TCsvFormulas::Keep);
QByteArray HistoryCsvHeader();
// One row, CR LF included.
QByteArray HistoryCsvLine(const THistoryRow& Row, TCsvFormulas Formulas = TCsvFormulas::Keep);
// FileName names standard output ("-" or "/dev/stdout").
bool IsStandardOutputName(const QString& FileName);

struct THistoryExportResult {
    enum TOutcome { Done, Cancelled, Failed };
    TOutcome Outcome = Done;
    qint64 Rows = 0;
    QString ErrorText;
};

// Called now and then with the rows written and the rows in all; returning
// false cancels the export.
using THistoryExportProgress = std::function<bool(qint64 Done, qint64 Total)>;

static constexpr int HistoryExportProgressRows = 2000; // rows between two progress calls

THistoryExportResult ExportHistoryCsv(THistoryDatabase& Db, const THistoryFilter& Filter, const QString& FileName,
    const THistoryExportProgress& Progress = {}, TCsvFormulas Formulas = TCsvFormulas::Keep);

// What --export-history asks for.
struct THistoryExportRequest {
    QString FileName;
    THistoryFilter Filter;
    TCsvFormulas Formulas = TCsvFormulas::Keep; // --safe-csv: Neutralise
};

// The signal that asks the export to stop, or 0; asked every
// HistoryExportProgressRows rows and before the file is completed.
using THistoryExportInterrupt = std::function<int()>;

// Runs the export of the command line on HistoryFile without any window;
// Output and Error take what goes to standard output and standard error
// (the closing line goes to standard error when the rows go to standard
// output). The exit status: 0 done, 1 failed, 128 + the signal when
// Interrupted stopped it (FileName then left as it was).
int RunHistoryExport(const THistoryExportRequest& Request, const QString& HistoryFile, QString& Output, QString& Error,
    const THistoryExportInterrupt& Interrupted = {});
