// TSpeechQueue: the program's spoken symbols, one utterance at a time.
//
// Rules:
//   - Add(WindowTitle, Symbols, More) asks for a window's new symbols to be
//     said: "Quickstrike Up: A A P L, M S F T and 12 more" - the title once,
//     at most MaxNamedSymbols distinct symbols spelled (SpokenSymbol), the
//     rest counted (More: symbols that arrived but are not in Symbols; a
//     symbol with nothing to spell is counted too). Without a symbol to
//     spell: "Quickstrike Up: 5 new".
//   - At most one utterance is in progress for the whole program: with none,
//     Add says its text at once; otherwise the symbols wait. The sink's
//     Finished says the next waiting item, oldest first.
//   - While waiting, the symbols of one window merge into that window's one
//     waiting item, so a burst becomes one summary. At most MaxWaiting items
//     wait (one per window); while that many wait, the symbols of any other
//     window are dropped, counted in Dropped().
//   - While the sink is Unavailable() nothing is said or kept (what waits is
//     dropped too); the sink says why, once.
//   - While Mute all is on (Alerting/MuteAll.h) nothing is said or kept:
//     an Add keeps nothing, and what waits is dropped when its turn comes
//     (what is being said when it is switched on ends as it would).
//   - Nothing is said for an Add with neither symbols nor a count.
//
// Pure logic over a TSpeechSink: the sink is asked for (and so loaded) at the
// first Add with something to say, and is given to no other queue. Either
// may be destroyed first; a queue whose sink has gone is not used again.
// DefaultSpeechQueue(): the program's one queue, over DefaultSpeechSink(),
// owned by the application object. GUI thread only.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class TSpeechSink;

// Symbol spelled out, character by character: letters as capitals, digits
// one by one, "." as "dot", "-" as "dash", "/" as "slash", "&" as "and"; any
// other character is left out. At most MaxSpelledCharacters are spelled.
// "BRK.B" -> "B R K dot B".
QString SpokenSymbol(const QByteArray& Symbol);
inline constexpr int MaxSpelledCharacters = 12;

class TSpeechQueue {
public:
    static constexpr int MaxNamedSymbols = 3;
    static constexpr int MaxWaiting = 4;

    explicit TSpeechQueue(std::function<TSpeechSink&()> Sink);
    explicit TSpeechQueue(TSpeechSink& Sink);
    ~TSpeechQueue();
    TSpeechQueue(const TSpeechQueue&) = delete;
    TSpeechQueue& operator=(const TSpeechQueue&) = delete;

    void Add(const QString& WindowTitle, const QList<QByteArray>& Symbols, int More = 0);

    bool Speaking() const { return FSpeaking; }
    int Waiting() const { return int(FWaiting.size()); }
    qint64 Dropped() const { return FDropped; }
    // The sink, asked for (and loaded) now.
    TSpeechSink& Sink();

private:
    struct TItem {
        QString Title;
        QList<QByteArray> Named; // distinct, at most MaxNamedSymbols
        qint64 More = 0;
        void Merge(const QList<QByteArray>& Symbols, int More);
        QString Text() const;
    };
    void Finished();
    void SayNext();

    std::function<TSpeechSink&()> FSinkGetter;
    TSpeechSink* FSink = nullptr; // once asked for
    bool FSpeaking = false;
    QList<TItem> FWaiting;
    qint64 FDropped = 0;
    const std::shared_ptr<TSpeechQueue*> FAlive = std::make_shared<TSpeechQueue*>(this);
};

TSpeechQueue& DefaultSpeechQueue();
