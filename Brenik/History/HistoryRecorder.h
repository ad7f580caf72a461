// THistoryRecorder: watches what the alert windows apply and hands one
// history record per alert to a THistoryWriter.
//
// Rules:
//   - It observes the session's TAlertRouter, which calls it once per alert
//     that at least one window applied, with exactly those windows (each
//     window's own rule says whether it applied the alert: a symbol its
//     filter hides is not; a paused window's alerts are). An alert that no
//     window applied is never seen, so never kept.
//   - The history is what the market sent: alerts typed into the alert test
//     window (TMainConnection::FromTestWindow) are not kept, and a top list
//     (History/TopLists.h) is kept only when it differs from the last one
//     kept for its "w_id" - the server sends an unchanged list again and
//     again. The comparison is of the whole message, here, before the
//     writer, so it holds whatever the file's layout.
//   - A record is a timestamp, the identifier, the message and the windows
//     that showed the alert - their own captions (TAlertTarget::CaptionUtf8:
//     never a title bar's pause count or other state), joined by "; " in the
//     router's order - their bytes copied into a batch staged on this
//     thread. The staged batch goes to the writer every StageRows records
//     or StageMs after its first, and when the recorder ends: a crash loses
//     at most StageMs more than the writer's own bound.
//   - Writer messages reach the debug window on the GUI thread, those of
//     the writer's close (what it could not write) at once, while the
//     recorder ends.
//
// Lifetime: the router cannot forget an observer, so the observer shares the
// recorder's state (no reference count is touched per alert). The
// recorder's destructor closes the writer cleanly (writes what is queued)
// and lets go of the staged memory; the state then does nothing.
//
// GUI thread only (the writer has its own).
#pragma once

#include "History/HistoryWriter.h"

#include <memory>

class TMainConnection;

class THistoryRecorder {
public:
    using TClock = std::function<qint64()>; // UTC milliseconds

    // When the writer starts, and so opens (converts, prunes) the file.
    enum class TStart {
        Now,
        // At Start, at the first hand-over of records or at Flush, whichever
        // comes first; a recorder that ends before then never opens the file.
        // The program starts it after its main window's first paint.
        Later,
    };

    // Starts the writer on FileName (When) and observes Connection's router
    // (Connection must outlive the recorder). Clock
    // stamps the records and tells the writer's pruning what "now" is
    // (default: the system clock).
    THistoryRecorder(TMainConnection& Connection, const QString& FileName, const THistorySettings& Settings,
        TClock Clock = {}, TStart When = TStart::Now);
    ~THistoryRecorder();
    THistoryRecorder(const THistoryRecorder&) = delete;
    THistoryRecorder& operator=(const THistoryRecorder&) = delete;

    // Starts the writer if it has not started; nothing once the recorder
    // has ended.
    void Start();

    // Hands what is staged to the writer and waits until it is written
    // (tests).
    void Flush();

    // Records are staged on the GUI thread and handed to the writer this many
    // at a time, or this long after the first one, whichever comes first.
    static constexpr std::size_t StageRows = THistoryWriter::ChunkRows;
    static constexpr int StageMs = 100;

    struct TState; // shared with the router's observer
private:
    std::shared_ptr<TState> FState;
};
