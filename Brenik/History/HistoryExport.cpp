/*
 * Formats history rows as CSV and writes them either through a QSaveFile that is renamed onto
 * FileName only at the end, or straight to standard output. ExportHistoryCsv writes the header,
 * then one HistoryCsvLine per row that Db.ForEach yields, each field passing through CsvField, and
 * calls Progress every HistoryExportProgressRows rows and once more before completing the file.
 * RunHistoryExport opens the history read-only, turns the interrupt callback into that progress
 * check, and maps the outcome to an exit status and its messages.
 */
#include "HistoryExport.h"

#include "Pipeline/ParsedAlert.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <unistd.h>

namespace {

// Used by both the header and each line, so their order keeps the columns aligned; each name is
// also the field key read from the parsed alert.
const char* const FieldColumns[] = {"time", "last", "prev_close", "sma_divergence", "dist_from_bb", "action"};

QByteArray AsUtf8(QByteArrayView Bytes)
{
    // Valid UTF-8 goes through unchanged; anything else is made valid.
    return QString::fromUtf8(Bytes).toUtf8();
}

bool IsDigit(char C)
{
    return C >= '0' && C <= '9';
}

// [+-] digits [. digits] [e [+-] digits], or with the digits after the point
// only: what a spreadsheet reads as a number, not as a formula.
bool IsPlainNumber(QByteArrayView Text)
{
    qsizetype at = 0;
    const auto digits = [&] {
        const qsizetype start = at;
        while (at < Text.size() && IsDigit(Text[at]))
            ++at;
        return at - start;
    };
    if (at < Text.size() && (Text[at] == '+' || Text[at] == '-'))
        ++at;
    // Digits before and after the point are summed: "-.5" gives a mantissa of 1 and passes, while
    // "-" or "+." gives 0 and fails.
    qsizetype mantissa = digits();
    if (at < Text.size() && Text[at] == '.') {
        ++at;
        mantissa += digits();
    }
    if (mantissa == 0)
        return false;
    if (at < Text.size() && (Text[at] == 'e' || Text[at] == 'E')) {
        ++at;
        if (at < Text.size() && (Text[at] == '+' || Text[at] == '-'))
            ++at;
        // An exponent needs digits: "1e" and "1e+" fail, "-3e-4" passes.
        if (digits() == 0)
            return false;
    }
    // Anything left over fails the whole text, so "-1+1" (stopping at the second '+') is not a
    // number.
    return at == Text.size();
}

bool StartsAFormula(QByteArrayView Text)
{
    if (Text.isEmpty())
        return false;
    switch (Text[0]) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
        // Only a leading sign can start a plain number, so "=1" and "@2" are still neutralised,
        // while "-1.5" is kept.
        return !IsPlainNumber(Text);
    default:
        return false;
    }
}

} // namespace

QByteArray CsvField(QByteArrayView Value, TCsvFormulas Formulas)
{
    QByteArray text = AsUtf8(Value);
    // The apostrophe is added before the quoting test, so it ends up inside the quotes when the
    // field needs them.
    if (Formulas == TCsvFormulas::Neutralise && StartsAFormula(text))
        text.prepend('\'');
    // A doubled quote marks each inner one: a"b becomes "a""b".
    const bool quote = text.contains(',') || text.contains('"') || text.contains('\r') || text.contains('\n');
    if (!quote)
        return text;
    QByteArray quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

QByteArray HistoryCsvHeader()
{
    QByteArray line = "received_utc,category,w_id,windows,symbol";
    for (const char* column : FieldColumns)
        line += QByteArray(",") + column;
    line += ",fields\r\n";
    return line;
}

QByteArray HistoryCsvLine(const THistoryRow& Row, TCsvFormulas Formulas)
{
    // The field line is parsed with a CR LF in front, as the History model parses it.
    const TParsedAlert alert("\r\n" + Row.Fields);
    // UTC, so the ISO text ends in "Z".
    QByteArray line = QDateTime::fromMSecsSinceEpoch(Row.ReceivedMs, Qt::UTC).toString(Qt::ISODateWithMs).toUtf8();
    line += ',' + CsvField(Row.Category, Formulas);
    line += ',' + QByteArray::number(Row.WindowId);
    line += ',' + CsvField(Row.Windows.toUtf8(), Formulas);
    line += ',' + CsvField(Row.Symbol, Formulas);
    for (const char* column : FieldColumns)
        line += ',' + CsvField(alert.Field(column), Formulas);
    line += ',' + CsvField(Row.Fields, Formulas);
    line += "\r\n";
    return line;
}

bool IsStandardOutputName(const QString& FileName)
{
    return FileName == QLatin1String("-") || FileName == QLatin1String("/dev/stdout");
}

THistoryExportResult ExportHistoryCsv(THistoryDatabase& Db, const THistoryFilter& Filter, const QString& FileName,
    const THistoryExportProgress& Progress, TCsvFormulas Formulas)
{
    THistoryExportResult result;
    const bool toStandardOutput = IsStandardOutputName(FileName);
    const QString name = toStandardOutput ? QStringLiteral("standard output") : FileName;
    auto fail = [&](const QString& Text) {
        result.Outcome = THistoryExportResult::Failed;
        result.ErrorText = Text;
        return result;
    };
    if (!Db.IsOpen())
        return fail(Db.ErrorText().isEmpty() ? QStringLiteral("there is no history yet") : Db.ErrorText());
    // The total is counted only when someone watches progress; otherwise it stays -1.
    const qint64 total = Progress ? Db.Count(Filter) : -1;
    // QSaveFile writes a temporary file beside FileName and renames it on
    // commit(); destroyed without commit() it removes the temporary file.
    // Standard output has nothing to take back.
    QSaveFile saveFile(FileName);
    QFile standardOutput;
    QFileDevice& file = toStandardOutput ? static_cast<QFileDevice&>(standardOutput) : saveFile;
    // DontCloseHandle leaves descriptor 1 open when standardOutput is closed or destroyed.
    const bool opened = toStandardOutput ? standardOutput.open(STDOUT_FILENO, QIODevice::WriteOnly, QFileDevice::DontCloseHandle)
                                         : saveFile.open(QIODevice::WriteOnly);
    if (!opened)
        return fail(QStringLiteral("%1: %2").arg(name, file.errorString()));
    const auto abandon = [&] {
        if (!toStandardOutput)
            saveFile.cancelWriting();
    };
    bool cancelled = false;
    bool writeFailed = false;
    file.write(HistoryCsvHeader());
    const bool read = Db.ForEach(Filter, [&](const THistoryRow& Row) {
        if (file.write(HistoryCsvLine(Row, Formulas)) < 0) {
            writeFailed = true;
            return false;
        }
        ++result.Rows;
        // With 4500 matching rows, Progress is called at 2000 and 4000 here, then with 4500 after
        // the loop.
        if (Progress && result.Rows % HistoryExportProgressRows == 0 && !Progress(result.Rows, total)) {
            cancelled = true;
            return false;
        }
        return true;
    });
    if (cancelled) {
        abandon();
        result.Outcome = THistoryExportResult::Cancelled;
        return result;
    }
    if (writeFailed || file.error() != QFileDevice::NoError) {
        // The text is taken before abandon(), because cancelWriting() replaces the device's error
        // with its own.
        const QString error = file.errorString();
        abandon();
        return fail(QStringLiteral("%1: %2").arg(name, error));
    }
    // Checked after the write error, so a failed write is reported as such even though it also
    // ends ForEach early.
    if (!read) {
        abandon();
        return fail(Db.ErrorText());
    }
    // A last check, so an interrupt arriving after the final batch still stops the commit and
    // leaves FileName unchanged.
    if (Progress && !Progress(result.Rows, total)) {
        abandon();
        result.Outcome = THistoryExportResult::Cancelled;
        return result;
    }
    // commit() renames the temporary file onto FileName; standard output only needs its buffer
    // flushed.
    if (!(toStandardOutput ? standardOutput.flush() : saveFile.commit()))
        return fail(QStringLiteral("%1: %2").arg(name, file.errorString()));
    return result;
}

int RunHistoryExport(const THistoryExportRequest& Request, const QString& HistoryFile, QString& Output, QString& Error,
    const THistoryExportInterrupt& Interrupted)
{
    THistoryDatabase db(HistoryFile, THistoryDatabase::TMode::ReadOnly);
    if (!db.IsOpen()) {
        Error = db.ErrorText().isEmpty() ? QStringLiteral("no alert history yet (%1 does not exist)\n").arg(HistoryFile)
                                         : db.ErrorText() + QLatin1Char('\n');
        return 1;
    }
    int signal = 0;
    THistoryExportProgress stopOnSignal;
    if (Interrupted) {
        // signal stays 0 unless Interrupted reports one; a SIGINT (2) then gives exit status 130.
        stopOnSignal = [&](qint64, qint64) {
            signal = Interrupted();
            return signal == 0;
        };
    }
    const bool toStandardOutput = IsStandardOutputName(Request.FileName);
    const THistoryExportResult result = ExportHistoryCsv(db, Request.Filter, Request.FileName, stopOnSignal, Request.Formulas);
    if (result.Outcome == THistoryExportResult::Cancelled) {
        // Rows already sent to standard output stay there, so the count matters; a file is left
        // untouched.
        Error = toStandardOutput ? QStringLiteral("export interrupted after %1 alerts\n").arg(result.Rows)
                                 : QStringLiteral("export interrupted; %1 not written\n").arg(Request.FileName);
        return 128 + signal;
    }
    if (result.Outcome != THistoryExportResult::Done) {
        Error = result.ErrorText + QLatin1Char('\n');
        return 1;
    }
    // Standard output holds the rows: the closing line goes beside them.
    if (toStandardOutput)
        Error = QStringLiteral("%1 alerts exported to standard output\n").arg(result.Rows);
    else
        Output = QStringLiteral("%1 alerts exported to %2\n").arg(result.Rows).arg(Request.FileName);
    return 0;
}
