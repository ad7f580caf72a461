// THistoryRecorder: watches what the alert windows apply and hands one
// history record per alert to a THistoryWriter.
//
// Rules:
//   - It observes the session's TAlertRouter: an alert that no window
//     applied is never seen, so never kept.
//   - The router tells each window that applied an alert separately; those
//     calls come one after the other for the same alert, in the order of the
//     router's targets. The first makes the record, with the titles of that
//     window and of the windows after it that will show the alert; the
//     others add nothing. A record is a timestamp, the identifier, the
//     message and the titles; the writer copies their bytes into its queue
//     (each window's title is encoded once, again only when it changes).
//   - Writer messages reach the debug window on the GUI thread.
//
// Lifetime: the router cannot forget an observer, so the observer holds the
// recorder's state weakly; after the recorder is gone it does nothing. The
// recorder's destructor closes the writer cleanly (writes what is queued).
//
// GUI thread only (the writer has its own).
#pragma once

#include "History/HistoryWriter.h"

#include <memory>

class TMainConnection;
class TAlertTarget;
class TParsedAlert;

class THistoryRecorder {
public:
    using TClock = std::function<qint64()>; // UTC milliseconds

    // Starts the writer on FileName and observes Connection's router. Clock
    // stamps the records and tells the writer's pruning what "now" is
    // (default: the system clock).
    THistoryRecorder(TMainConnection& Connection, const QString& FileName, const THistorySettings& Settings,
        TClock Clock = {});
    ~THistoryRecorder();
    THistoryRecorder(const THistoryRecorder&) = delete;
    THistoryRecorder& operator=(const THistoryRecorder&) = delete;

    THistoryWriter& Writer();

    struct TState; // shared with the router's observer
private:
    std::shared_ptr<TState> FState;
};
