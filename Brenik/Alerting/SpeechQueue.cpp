/*
 * Turns windows' new symbols into spoken summaries and feeds them to the speech sink one at a
 * time. Add merges symbols into the waiting TItem for their window title. SayNext takes the oldest
 * item, speaks its text and sets FSpeaking. The sink's Finished callback clears FSpeaking and
 * calls SayNext again, so the chain runs until nothing waits.
 */
#include "SpeechQueue.h"

#include "Alerting/MuteAll.h"
#include "Alerting/SpeechSink.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>

QString SpokenSymbol(const QByteArray& Symbol)
{
    QStringList parts;
    // Only the first MaxSpelledCharacters bytes are looked at, before any are left out: "brk.b"
    // gives "B R K dot B".
    for (const char c : Symbol.left(MaxSpelledCharacters)) {
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            parts << QString(QLatin1Char(c));
        else if (c >= 'a' && c <= 'z')
            parts << QString(QLatin1Char(char(c - 'a' + 'A')));
        else if (c == '.')
            parts << QStringLiteral("dot");
        else if (c == '-')
            parts << QStringLiteral("dash");
        else if (c == '/')
            parts << QStringLiteral("slash");
        else if (c == '&')
            parts << QStringLiteral("and");
    }
    return parts.join(QLatin1Char(' '));
}

void TSpeechQueue::TItem::Merge(const QList<QByteArray>& Symbols, int MoreSymbols)
{
    // Example: Named {A, B, C} with Symbols {A, D} and MoreSymbols 2. A is already named and D
    // finds no room, so More grows by 3.
    More += MoreSymbols;
    for (const QByteArray& symbol : Symbols) {
        if (Named.contains(symbol))
            continue;
        if (Named.size() < MaxNamedSymbols)
            Named << symbol;
        else
            ++More;
    }
}

QString TSpeechQueue::TItem::Text() const
{
    QStringList spoken;
    qint64 more = More;
    for (const QByteArray& symbol : Named) {
        const QString text = SpokenSymbol(symbol);
        if (text.isEmpty())
            ++more; // nothing to spell: counted instead
        else
            spoken << text;
    }
    QString text = Title;
    if (!spoken.isEmpty())
        text += QStringLiteral(": ") + spoken.join(QStringLiteral(", "));
    // Title "Up", Named {AAPL} and More 12 give "Up: A A P L and 12 more"; with nothing spelled
    // and More 5 the text is "Up: 5 new".
    if (more > 0)
        text += spoken.isEmpty() ? QStringLiteral(": %1 new").arg(more) : QStringLiteral(" and %1 more").arg(more);
    return text;
}

TSpeechQueue::TSpeechQueue(std::function<TSpeechSink&()> Sink)
    : FSinkGetter(std::move(Sink))
{
}

TSpeechQueue::TSpeechQueue(TSpeechSink& Sink)
    : FSinkGetter([&Sink]() -> TSpeechSink& { return Sink; })
{
}

TSpeechQueue::~TSpeechQueue() = default;

TSpeechSink& TSpeechQueue::Sink()
{
    if (!FSink) {
        FSink = &FSinkGetter();
        // The sink may outlive the queue or go before it (the program's are
        // both the application object's children): its callback holds the
        // queue weakly and never touches the sink when the queue goes.
        FSink->SetFinished([alive = std::weak_ptr<TSpeechQueue*>(FAlive)] {
            // FAlive goes with the queue, so after that lock fails and the callback does nothing.
            if (const auto queue = alive.lock())
                (*queue)->Finished();
        });
    }
    return *FSink;
}

void TSpeechQueue::Add(const QString& WindowTitle, const QList<QByteArray>& Symbols, int More)
{
    if ((Symbols.isEmpty() && More <= 0) || AllMuted())
        return;
    if (!Sink().Unavailable().isEmpty()) {
        FWaiting.clear();
        return;
    }
    // A window that already waits merges into its item even when MaxWaiting items wait.
    for (TItem& item : FWaiting) {
        if (item.Title == WindowTitle) {
            item.Merge(Symbols, More);
            return;
        }
    }
    if (FWaiting.size() >= MaxWaiting) {
        // Every symbol of a dropped Add counts, named or not: 2 symbols with More 3 add 5.
        FDropped += Symbols.size() + More;
        return;
    }
    TItem item{WindowTitle, {}, 0};
    item.Merge(Symbols, More);
    FWaiting << item;
    // With no utterance in progress the new item is said at once, so nothing waits while the sink
    // is idle.
    if (!FSpeaking)
        SayNext();
}

void TSpeechQueue::SayNext()
{
    if (FWaiting.isEmpty())
        return;
    if (AllMuted() || !Sink().Unavailable().isEmpty()) {
        FWaiting.clear();
        return;
    }
    const QString text = FWaiting.takeFirst().Text();
    // Set before Say, since Finished arrives later from the event loop; FSink was set by the
    // Sink() call above.
    FSpeaking = true;
    FSink->Say(text);
}

void TSpeechQueue::Finished()
{
    // Clearing FSpeaking first lets SayNext start the next item.
    FSpeaking = false;
    SayNext();
}

namespace {

// Owns the program's queue; a child of the application object.
class TSpeechQueueHolder : public QObject {
public:
    using QObject::QObject;
    std::unique_ptr<TSpeechQueue> Queue;
};

} // namespace

TSpeechQueue& DefaultSpeechQueue()
{
    static QPointer<TSpeechQueueHolder> holder;
    if (!holder) {
        holder = new TSpeechQueueHolder(QCoreApplication::instance()); // owned by the application object
        // The getter defers DefaultSpeechSink, and so the plugin's loading, to the first Add with
        // something to say.
        holder->Queue = std::make_unique<TSpeechQueue>([]() -> TSpeechSink& { return DefaultSpeechSink(); });
    }
    return *holder->Queue;
}
