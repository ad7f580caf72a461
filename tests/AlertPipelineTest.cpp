// The structures of the alert path that could get the order, the cap or the
// routing wrong: the shared newest-first row ring, the parse-once alert, the
// Bollinger rows with their hash and binary search, the router by "w_id", and
// payloads that share the conversation's frame buffer.
#include "AlertWindowUnit.h"
#include "MainConnectionUnit.h"
#include "Pipeline/AlertRouter.h"
#include "Pipeline/BollingerRows.h"
#include "Pipeline/NewestFirstRows.h"
#include "Pipeline/ParsedAlert.h"
#include "StringStringHashtables.h"
#include "TalkWithServer.h"
#include "TestPeer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <span>
#include <vector>

namespace {

using TRows = TNewestFirstRows<int>;

std::vector<int> Values(const TRows& Rows)
{
    return std::vector<int>(Rows.begin(), Rows.end());
}

// The list a plain newest-first list with a cap would hold.
void ModelPush(std::deque<int>& Model, int Value, int Cap)
{
    Model.push_front(Value);
    while (Cap > 0 && int(Model.size()) > Cap)
        Model.pop_back();
}

} // namespace

TEST(NewestFirstRows, NewestFirstAndCappedAcrossManyWrapArounds)
{
    struct Case {
        int Cap;
        int Pushes;
    };
    for (const Case c : {Case{1, 5}, Case{3, 2}, Case{3, 3}, Case{3, 4}, Case{1000, 999}, Case{1000, 1000},
                         Case{1000, 1001}, Case{1000, 5321}}) {
        SCOPED_TRACE(testing::Message() << "cap " << c.Cap << ", pushes " << c.Pushes);
        TRows rows;
        std::deque<int> model;
        for (int i = 0; i < c.Pushes; ++i) {
            rows.PushFront(i, c.Cap);
            ModelPush(model, i, c.Cap);
        }
        ASSERT_EQ(Values(rows), std::vector<int>(model.begin(), model.end()));
        EXPECT_EQ(rows.front(), c.Pushes - 1);
        EXPECT_EQ(rows.size(), std::min(c.Cap, c.Pushes));
    }
}

TEST(NewestFirstRows, CopiesKeepWhatTheyShowedWhileTheOriginalGoesOn)
{
    // The window's rhythm: push, hand a copy to the grid, push ... The grid's
    // copy shares the ring and never changes under it.
    constexpr int Cap = 5;
    TRows window;
    TRows grid;
    std::deque<int> model;
    for (int i = 0; i < 23; ++i) {
        window.PushFront(i, Cap);
        ModelPush(model, i, Cap);
        const std::vector<int> shown = Values(grid);
        grid = window;
        EXPECT_TRUE(grid.SharesRingWith(window)) << "handing over copied the rows at push " << i;
        ASSERT_EQ(Values(grid), std::vector<int>(model.begin(), model.end()));
        if (i > 0) {
            EXPECT_NE(Values(grid), shown);
        }
    }

    // A copy that lags far behind (an old list somebody kept) stays intact too:
    // the writer moves to a ring of its own instead of overwriting it.
    const TRows kept = window;
    const std::vector<int> keptValues = Values(kept);
    for (int i = 100; i < 100 + 4 * Cap; ++i)
        window.PushFront(i, Cap);
    EXPECT_EQ(Values(kept), keptValues);
    EXPECT_EQ(Values(window), (std::vector<int>{119, 118, 117, 116, 115}));

    // Two lists pushing on from the same state each get their own rows.
    TRows a = kept;
    TRows b = kept;
    a.PushFront(-1, Cap);
    b.PushFront(-2, Cap);
    EXPECT_EQ(a.front(), -1);
    EXPECT_EQ(b.front(), -2);
    EXPECT_EQ(Values(a).size(), size_t(Cap));
    const std::vector<int> bValues = Values(b);
    EXPECT_EQ(std::vector<int>(bValues.begin() + 1, bValues.end()),
              std::vector<int>(keptValues.begin(), keptValues.end() - 1));
    EXPECT_EQ(Values(kept), keptValues);
}

TEST(NewestFirstRows, ListOperationsKeepTheirListMeaning)
{
    TRows rows{3, 2, 1};
    EXPECT_EQ(Values(rows), (std::vector<int>{3, 2, 1}));
    rows << 0;
    rows.prepend(4);
    EXPECT_EQ(Values(rows), (std::vector<int>{4, 3, 2, 1, 0}));
    const TRows copy = rows;
    rows.append(-1);
    EXPECT_EQ(Values(copy), (std::vector<int>{4, 3, 2, 1, 0}));
    for (int i = 5; i < 40; ++i)
        rows.prepend(i); // no cap: grows
    EXPECT_EQ(rows.size(), 41);
    EXPECT_EQ(rows.front(), 39);
    EXPECT_EQ(rows.back(), -1);
    rows.clear();
    EXPECT_TRUE(rows.isEmpty());
    EXPECT_EQ(Values(copy), (std::vector<int>{4, 3, 2, 1, 0}));
    rows.PushFront(7, 2);
    EXPECT_EQ(Values(rows), std::vector<int>{7});
}

TEST(NewestFirstRows, IteratorsMoveAndCompareAsAVectorsDoAcrossTheRingsWrap)
{
    static_assert(std::random_access_iterator<TRows::const_iterator>);
    TRows rows;
    for (int i = 0; i < 37; ++i)
        rows.PushFront(i, 10); // the ring (20 slots) has wrapped
    const std::vector<int> model = Values(rows);
    ASSERT_EQ(model, (std::vector<int>{36, 35, 34, 33, 32, 31, 30, 29, 28, 27}));
    for (int i = 0; i <= 10; ++i) {
        for (int j = 0; j <= 10; ++j) {
            const TRows::const_iterator a = rows.begin() + i;
            const TRows::const_iterator b = rows.end() - (10 - j);
            EXPECT_EQ(b - a, j - i);
            EXPECT_EQ(a < b, i < j);
            EXPECT_EQ(a >= b, i >= j);
            if (j < 10) {
                EXPECT_EQ(a[j - i], model[j]);
            }
        }
    }
    // Algorithms that rely on random access: a binary search, reversing.
    for (int value : model)
        EXPECT_EQ(std::ranges::lower_bound(rows, value, std::greater<>()) - rows.begin(),
                  std::ranges::lower_bound(model, value, std::greater<>()) - model.begin());
    EXPECT_EQ(std::vector<int>(std::make_reverse_iterator(rows.end()), std::make_reverse_iterator(rows.begin())),
              std::vector<int>(model.rbegin(), model.rend()));
}

TEST(NewestFirstRows, RowsWrittenInPlaceReuseTheStorageOfDroppedRows)
{
    // The window's rhythm (write a row in place, hand a copy to the grid):
    // once the ring has gone round, every new row's bytes land in storage that
    // a dropped row had - no allocation - and the copies still show theirs.
    constexpr int Cap = 4;
    TNewestFirstRows<QByteArray> window;
    TNewestFirstRows<QByteArray> grid;
    std::deque<QByteArray> model;
    std::vector<const char*> storage; // every row's bytes, in the order written
    const auto push = [&](const QByteArray& Text) {
        window.EmplaceFront([&Text](QByteArray& Slot) { AssignReusing(Slot, Text); }, Cap);
        model.push_front(Text);
        if (model.size() > std::size_t(Cap))
            model.pop_back();
        storage.push_back(window.front().constData());
        grid = window;
    };
    for (int i = 0; i < 40; ++i) {
        push("SYM" + QByteArray::number(i % 10));
        ASSERT_TRUE(std::equal(grid.begin(), grid.end(), model.begin(), model.end())) << "row " << i;
    }
    const std::vector<const char*> first(storage.begin(), storage.begin() + 2 * Cap);
    for (std::size_t i = 2 * Cap; i < storage.size(); ++i)
        EXPECT_EQ(storage[i], first[i % (2 * Cap)]) << "row " << i;

    // A row whose bytes somebody kept is not written over when its slot
    // comes round again: the new row gets storage of its own.
    const QByteArray kept = window[Cap - 1];
    const QByteArray keptText(kept.constData(), kept.size()); // a copy of the bytes
    for (int i = 0; i < 2 * Cap; ++i)
        push("NEW" + QByteArray::number(i));
    EXPECT_EQ(kept, keptText);
    EXPECT_TRUE(std::equal(window.begin(), window.end(), model.begin(), model.end()));
}

// ------------------------------------------------------------ parse once

TEST(ParsedAlert, GivesWhatParseAlertFieldsAndGetGive)
{
    const QByteArray lines[] = {
        "w_id=1&symbol=ABC&last=10.5&prev_close=10&sma_divergence=0.2&time=09:31:05",
        "w_id=1&w_id=2&symbol=A%42C",
        "&&w_id=3&&symbol=X&",
        "a==b&sym%62ol=Z&A+B=c%4&d=%zz&e=%41%",
        "w_id=$FF&symbol=&last=",
        "w_id=0x10&last=1e3&prev_close= 2&sma_divergence=-0.0&change0=+1&x=.5&y=1.",
        "w_id=-1&=novalue&noequals&last=99999999999999999999999",
        "",
        "w_id=2147483648&symbol%3D=%26",
    };
    const QByteArrayView keys[] = {"w_id", "symbol", "last", "prev_close", "sma_divergence", "time", "a",
                                   "A+B", "d", "e", "", "x", "y", "change0", "symbol=", "missing"};
    for (const QByteArray& line : lines) {
        SCOPED_TRACE(line.constData());
        tHashTable table(0);
        ParseAlertFields(line, table);
        const TParsedAlert alert("BRENIK-main\r\n" + line + "\r\nignored&w_id=9");
        EXPECT_EQ(alert.WindowId(), IntegerOrDefault(table.Get("w_id"), -1));
        for (QByteArrayView key : keys) {
            SCOPED_TRACE(key.toByteArray().constData());
            EXPECT_EQ(alert.Field(key).toByteArray(), table.Get(key.toByteArray()));
            const double expected = AlertNumber(table.Get(key.toByteArray()));
            const double got = alert.Number(key);
            if (std::isnan(expected))
                EXPECT_TRUE(std::isnan(got));
            else
                EXPECT_EQ(got, expected);
        }
    }
    // No field line at all: identifier -1, no fields.
    const TParsedAlert bare("w_id=1&symbol=A");
    EXPECT_EQ(bare.WindowId(), -1);
    EXPECT_EQ(bare.FieldCount(), 0);
}

// A message splits at its first two CR LF pairs; a lone CR or LF is data.
TEST(ParsedAlert, MessagesSplitAtCrLfOnly)
{
    struct TCase {
        QByteArray Message, Category, Fields;
    };
    const TCase cases[] = {
        {"NYSE\r\nw_id=1&symbol=A", "NYSE", "w_id=1&symbol=A"},
        {"NYSE\r\nw_id=1\r\nignored\r\n", "NYSE", "w_id=1"},
        {"a\rb\r\nx=1\ry\n\r\nz", "a\rb", "x=1\ry\n"},
        {"no field line\r", "no field line\r", ""},
        {"\r\n", "", ""},
        {"", "", ""},
    };
    for (const TCase& c : cases) {
        QByteArrayView category;
        QByteArrayView fields;
        SplitAlertMessage(c.Message, category, fields);
        EXPECT_EQ(category, c.Category) << c.Message.constData();
        EXPECT_EQ(fields, c.Fields) << c.Message.constData();
    }
}

TEST(ParsedAlert, NumbersReadAsAlertNumberReadsThem)
{
    for (const char* text : {"0", "-0", "12.34", "-12.340", "007", "0.1", "123456789.123456789",
                             "1.", ".5", "+1", "1e5", "1,5", " 1", "1 ", "nan", "inf", "-", "", "1.2.3",
                             "99999999999999999999999999", "0.30000000000000004", "2.675"}) {
        SCOPED_TRACE(text);
        const double expected = AlertNumber(QByteArray(text));
        const double got = AlertNumberView(QByteArrayView(text));
        if (std::isnan(expected))
            EXPECT_TRUE(std::isnan(got));
        else
            EXPECT_EQ(std::bit_cast<quint64>(got), std::bit_cast<quint64>(expected));
    }
}

// ------------------------------------------------------------ Bollinger rows

namespace {

// The rule as written: scans from the top, one symbol at a time.
struct TReferenceBollinger {
    TBollingerEntries Rows;

    static bool Same(double A, double B) { return std::isnan(A) || std::isnan(B) || A == B; }
    static bool Before(const TBollingerEntry& Row, const TBollingerEntry& New)
    {
        const double A = std::fabs(Row.DistFromBB), B = std::fabs(New.DistFromBB);
        if (!std::isnan(A) && !std::isnan(B) && A != B)
            return A > B;
        return Row.Symbol < New.Symbol;
    }
    qsizetype Find(const QByteArray& Symbol) const
    {
        for (qsizetype i = 0; i < Rows.size(); ++i)
            if (Rows[i].Symbol == Symbol)
                return i;
        return -1;
    }
    bool Add(const TBollingerEntry& E)
    {
        const qsizetype found = Find(E.Symbol);
        if (found >= 0 && Same(Rows[found].Last, E.Last) && Same(Rows[found].PrevClose, E.PrevClose)
            && Same(Rows[found].DistFromBB, E.DistFromBB)) {
            Rows[found].Time = E.Time;
            return false;
        }
        qsizetype p = found;
        if (p < 0) {
            Rows.append(E);
            p = Rows.size() - 1;
        }
        qsizetype q = -1;
        for (qsizetype i = 0; i < Rows.size(); ++i)
            if (!Before(Rows[i], E)) {
                q = i;
                break;
            }
        if (q == p)
            Rows[p] = E;
        else if (q < 0) {
            Rows.removeAt(p);
            Rows.append(E);
        } else if (q < p) {
            Rows.removeAt(p);
            Rows.insert(q, E);
        } else {
            Rows.removeAt(p);
            Rows.insert(q - 1, E);
        }
        return true;
    }
};

std::vector<QByteArray> SymbolsOf(const TBollingerEntries& Rows)
{
    std::vector<QByteArray> result;
    for (const TBollingerEntry& row : Rows)
        result.push_back(row.Symbol);
    return result;
}

} // namespace

TEST(BollingerRows, SameOrderAsTheLinearRuleThroughAddsDeletesAndExpiry)
{
    // Small symbol and distance sets so that ties, repeats, moves up and down
    // and missing distances all happen often.
    for (const double missingShare : {0.0, 0.05}) {
        SCOPED_TRACE(testing::Message() << "share of missing distances " << missingShare);
        std::mt19937 random(7);
        std::uniform_int_distribution<int> symbol(0, 24), distance(-6, 6), action(0, 9), figure(1, 3);
        std::uniform_real_distribution<double> unit(0, 1);
        TBollingerRows rows;
        TReferenceBollinger reference;
        // The hand-over list: the reference's rows at the last hand-over,
        // never changed by what came after.
        const auto sameRows = [](const TBollingerEntries& A, const TBollingerEntries& B) {
            if (A.size() != B.size())
                return false;
            for (qsizetype i = 0; i < A.size(); ++i)
                if (A[i].Symbol != B[i].Symbol || A[i].Time != B[i].Time
                    || std::bit_cast<quint64>(A[i].Last) != std::bit_cast<quint64>(B[i].Last)
                    || std::bit_cast<quint64>(A[i].DistFromBB) != std::bit_cast<quint64>(B[i].DistFromBB))
                    return false;
            return true;
        };
        TBollingerEntries handed;
        std::uniform_int_distribution<int> handOver(0, 99);
        QDateTime clock(QDate(2024, 3, 1), QTime(9, 30));
        for (int step = 0; step < 4000; ++step) {
            clock = clock.addMSecs(250);
            TBollingerEntry e;
            e.Symbol = "S" + QByteArray::number(symbol(random));
            e.Time = clock;
            const int a = action(random);
            if (a < 7) {
                e.Last = figure(random);
                e.PrevClose = 2;
                e.DistFromBB = unit(random) < missingShare ? std::nan("") : distance(random) / 2.0;
                const bool placed = rows.Add(e) == TBollingerRows::Placed;
                ASSERT_EQ(placed, reference.Add(e)) << "step " << step;
            } else if (a < 9) {
                const qsizetype found = reference.Find(e.Symbol);
                if (found >= 0)
                    reference.Rows.removeAt(found);
                ASSERT_EQ(rows.Delete(e.Symbol), found >= 0) << "step " << step;
            } else {
                TBollingerEntries kept;
                for (const TBollingerEntry& r : reference.Rows)
                    if (r.Time.addSecs(30) > clock)
                        kept.append(r);
                const bool dropped = kept.size() != reference.Rows.size();
                reference.Rows = kept;
                ASSERT_EQ(rows.Expire(clock, 30), dropped) << "step " << step;
            }
            ASSERT_EQ(SymbolsOf(rows.List()), SymbolsOf(reference.Rows)) << "step " << step;
            for (qsizetype i = 0; i < reference.Rows.size(); ++i)
                ASSERT_EQ(rows.List()[i].Time, reference.Rows[i].Time) << "step " << step;
            // Handed over after most alerts; nothing handed over while the
            // window is paused, a short time (a few changes to catch up
            // with) or a long one (more changes than rows).
            const bool paused = (step >= 1000 && step < 1300) || (step >= 2500 && step < 2520);
            if (!paused && handOver(random) < 70) {
                handed = TBollingerEntries(reference.Rows.cbegin(), reference.Rows.cend());
                ASSERT_TRUE(sameRows(rows.HandOver(), handed)) << "step " << step;
                ASSERT_TRUE(rows.List().isDetached()) << "step " << step; // shares nothing
            } else {
                ASSERT_TRUE(sameRows(rows.HandedOver(), handed)) << "step " << step;
            }
        }
    }
}

// ------------------------------------------------------------ router

namespace {

struct TFakeTarget : TAlertTarget {
    TFakeTarget(std::optional<qint32> TheId, QList<QByteArray>* TheLog, QByteArray TheName)
        : Id(TheId), Log(TheLog), Name(std::move(TheName))
    {
    }
    std::optional<qint32> Id;
    QList<QByteArray>* Log = nullptr;
    QByteArray Name;
    bool Throw = false;
    bool Applies = true; // false: as a window whose filter hides the alert
    std::optional<qint32> TargetId() const override { return Id; }
    QByteArrayView CaptionUtf8() const override { return Name; }
    TApplyOutcome ApplyParsedAlert(const TParsedAlert& Alert) override
    {
        Log->append(Name + ":" + Alert.FieldBytes("symbol"));
        if (Throw)
            throw std::runtime_error("broken window");
        TApplyOutcome outcome;
        outcome.Applied = Applies;
        if (!Applies)
            return outcome;
        outcome.NewCount = Alert.Field("symbol").isEmpty() ? 0 : 1;
        if (outcome.NewCount)
            outcome.Symbols.append(Alert.FieldBytes("symbol"));
        return outcome;
    }
};

} // namespace

TEST(AlertRouter, HandsEachAlertOnlyToItsWindowsInOrder)
{
    QList<QByteArray> log;
    TAlertRouter router;
    TFakeTarget one(1, &log, "one"), minus(-1, &log, "minus"), noGrid(std::nullopt, &log, "nogrid"),
        oneAgain(1, &log, "again"), two(2, &log, "two");
    for (TFakeTarget* t : {&one, &minus, &noGrid, &oneAgain, &two})
        router.Attach(t);
    router.AddAppliedObserver([&log](TAlertTarget& Target, const TParsedAlert& Alert) {
        log.append("seen:" + static_cast<TFakeTarget&>(Target).Name + ":" + QByteArray::number(Alert.WindowId()));
    });

    one.Throw = true; // a failing window keeps the alert from nobody else
    router.Route(QByteArray("c\r\nw_id=1&symbol=A"));
    router.Route(QByteArray("no field line"));
    router.Route(QByteArray("c\r\nw_id=0&symbol=Z")); // no window with a grid has 0
    router.Route(QByteArray("c\r\nw_id=x&symbol=M"));
    EXPECT_EQ(log, (QList<QByteArray>{"one:A", "again:A", "seen:again:1", "minus:", "seen:minus:-1", "minus:M",
                                      "seen:minus:-1"}));

    // A new identifier takes effect with Retarget; a detached target gets nothing.
    log.clear();
    two.Id = 0;
    router.Retarget();
    router.Detach(&oneAgain);
    router.Route(QByteArray("c\r\nw_id=0&symbol=Z"));
    router.Route(QByteArray("c\r\nw_id=1&symbol=B"));
    EXPECT_EQ(log, (QList<QByteArray>{"two:Z", "seen:two:0", "one:B"}));
    EXPECT_EQ(router.TargetsOf(1), QList<TAlertTarget*>{&one});

    // Observers that ask for it get what the target said it made new.
    QList<QByteArray> outcomes;
    router.AddAppliedObserver([&outcomes](TAlertTarget&, const TParsedAlert&, const TApplyOutcome& Outcome) {
        outcomes.append(QByteArray::number(Outcome.NewCount) + ":"
                        + (Outcome.Symbols.isEmpty() ? QByteArray() : Outcome.Symbols.front()));
    });
    router.Route(QByteArray("c\r\nw_id=0&symbol=Q"));
    router.Route(QByteArray("c\r\nw_id=0&other=1"));
    EXPECT_EQ(outcomes, (QList<QByteArray>{"1:Q", "0:"}));
}

// Observers hear of an alert once, after every target has had it, with
// exactly the targets that applied it; an alert that none applied (filtered
// out everywhere, or a failing window) reaches no observer.
TEST(AlertRouter, ObserversHearExactlyWhichTargetsAppliedAnAlert)
{
    QList<QByteArray> log;
    TAlertRouter router;
    TFakeTarget a(1, &log, "a"), b(1, &log, "b"), c(1, &log, "c"), other(2, &log, "other");
    for (TFakeTarget* t : {&a, &b, &c, &other})
        router.Attach(t);
    QList<QByteArray> heard;
    router.AddShownObserver([&](const TParsedAlert& Alert, std::span<const TAppliedTarget> ShownIn) {
        QByteArray line = Alert.FieldBytes("symbol") + " in";
        for (const TAppliedTarget& applied : ShownIn)
            line += " " + applied.Target->CaptionUtf8().toByteArray() + (applied.Outcome.IsNew() ? "+" : "");
        line += " after " + QByteArray::number(log.size()); // every target has had it
        heard.append(line);
    });
    QList<QByteArray> oneByOne;
    router.AddAppliedObserver([&oneByOne](TAlertTarget& Target, const TParsedAlert&) {
        oneByOne.append(Target.CaptionUtf8().toByteArray());
    });

    struct TCase {
        QByteArray Applying; // the targets of identifier 1 that apply it
        QByteArray Failing;  // those that raise
        QList<QByteArray> Heard;
        QList<QByteArray> OneByOne;
    };
    const TCase cases[] = {
        {"abc", "", {"S in a+ b+ c+ after 3"}, {"a", "b", "c"}},
        {"b", "", {"S in b+ after 3"}, {"b"}},
        {"ac", "", {"S in a+ c+ after 3"}, {"a", "c"}},
        {"abc", "b", {"S in a+ c+ after 3"}, {"a", "c"}},
        {"", "", {}, {}},  // hidden by every window
        {"b", "b", {}, {}}, // the only window that would show it fails
    };
    for (const TCase& step : cases) {
        SCOPED_TRACE(("applying " + step.Applying + ", failing " + step.Failing).constData());
        for (TFakeTarget* t : {&a, &b, &c}) {
            t->Applies = step.Applying.contains(t->Name);
            t->Throw = step.Failing.contains(t->Name);
        }
        log.clear();
        heard.clear();
        oneByOne.clear();
        router.Route(QByteArray("cat\r\nw_id=1&symbol=S"));
        EXPECT_EQ(log, (QList<QByteArray>{"a:S", "b:S", "c:S"}));
        EXPECT_EQ(heard, step.Heard);
        EXPECT_EQ(oneByOne, step.OneByOne);
    }
}

namespace {

// A target that acts on the router (through Act) after applying an alert.
struct TActingTarget : TFakeTarget {
    using TFakeTarget::TFakeTarget;
    std::function<void()> Act;
    TApplyOutcome ApplyParsedAlert(const TParsedAlert& Alert) override
    {
        TApplyOutcome outcome = TFakeTarget::ApplyParsedAlert(Alert);
        if (Act)
            Act();
        return outcome;
    }
};

} // namespace

// Targets detached while an alert goes round - by another target, by
// themselves, by an observer - get no call from then on and are left out of
// what the observers that follow are told, even when they applied the alert
// first; one attached again at the same address does not count as the
// target it was.
TEST(AlertRouter, TargetsDetachedWhileAnAlertIsRoutedAreNeitherCalledNorReported)
{
    struct TCase {
        const char* What;
        QByteArray Names; // targets of identifier 1, in attaching order
        // Sets the targets' acts (and may add an observer before the one
        // that reports).
        std::function<void(TAlertRouter&, std::map<char, std::unique_ptr<TActingTarget>>&)> Arrange;
        QList<QByteArray> Log;   // two alerts, S then T
        QList<QByteArray> Heard; // what the reporting observer heard
        QByteArray TargetsAfter;
    };
    const std::vector<TCase> cases = {
        {"b detaches c, d detaches itself", "abcde",
         [](TAlertRouter& Router, auto& T) {
             T['b']->Act = [&Router, c = T['c'].get()] { Router.Detach(c); };
             T['d']->Act = [&Router, d = T['d'].get()] { Router.Detach(d); };
         },
         {"a:S", "b:S", "d:S", "e:S", "a:T", "b:T", "e:T"}, {"S in a b e", "T in a b e"}, "abe"},
        {"a lone target detaches itself", "x",
         [](TAlertRouter& Router, auto& T) { T['x']->Act = [&Router, x = T['x'].get()] { Router.Detach(x); }; },
         {"x:S"}, {}, ""},
        {"a detaches a later target and attaches it again", "ab",
         [](TAlertRouter& Router, auto& T) {
             T['a']->Act = [&Router, b = T['b'].get(), once = true]() mutable {
                 if (!once)
                     return; // b is attached as before for the next alert
                 once = false;
                 Router.Detach(b);
                 Router.Attach(b);
             };
         },
         {"a:S", "a:T", "b:T"}, {"S in a", "T in a b"}, "ab"},
        {"an earlier observer detaches b", "abc",
         [](TAlertRouter& Router, auto& T) {
             Router.AddShownObserver([&Router, b = T['b'].get()](const TParsedAlert&, std::span<const TAppliedTarget>) {
                 Router.Detach(b);
             });
         },
         {"a:S", "b:S", "c:S", "a:T", "c:T"}, {"S in a c", "T in a c"}, "ac"},
    };
    for (const TCase& step : cases) {
        SCOPED_TRACE(step.What);
        QList<QByteArray> log;
        TAlertRouter router;
        std::map<char, std::unique_ptr<TActingTarget>> targets;
        for (char name : step.Names) {
            targets[name] = std::make_unique<TActingTarget>(1, &log, QByteArray(1, name));
            router.Attach(targets[name].get());
        }
        step.Arrange(router, targets);
        QList<QByteArray> heard;
        router.AddShownObserver([&heard](const TParsedAlert& Alert, std::span<const TAppliedTarget> ShownIn) {
            QByteArray line = Alert.FieldBytes("symbol") + " in";
            for (const TAppliedTarget& applied : ShownIn)
                line += " " + applied.Target->CaptionUtf8().toByteArray();
            heard.append(line);
        });
        router.Route(QByteArray("c\r\nw_id=1&symbol=S"));
        router.Route(QByteArray("c\r\nw_id=1&symbol=T"));
        EXPECT_EQ(log, step.Log);
        EXPECT_EQ(heard, step.Heard);
        QByteArray after;
        for (TAlertTarget* target : router.TargetsOf(1))
            after += target->CaptionUtf8().toByteArray();
        EXPECT_EQ(after, step.TargetsAfter);
    }
}

TEST(AlertRouter, OneRouterPerSessionManagerAndWindowsLeaveItWhenDestroyed)
{
    TMainConnection connection(QStringLiteral("no-such-file.ini"));
    QList<QByteArray> seen;
    connection.AddAlertListener([&seen](const QByteArray& Data) { seen.append(Data); });
    auto first = std::make_unique<TAlertForm>(&connection);
    auto second = std::make_unique<TAlertForm>(&connection);
    first->SetKind(1);
    second->SetKind(1);
    const std::shared_ptr<TAlertRouter> router = TAlertRouter::For(connection);
    EXPECT_EQ(router->TargetsOf(1).size(), 2);

    first->PermitDestruction();
    first.reset();
    EXPECT_EQ(router->TargetsOf(1), QList<TAlertTarget*>{second.get()});
    connection.ListenForAlertsResponse(true, "c\r\nw_id=1&symbol=ABC", {});
    ASSERT_EQ(second->QuickStrikeList().size(), 1);
    EXPECT_EQ(second->QuickStrikeList().front().Symbol, "ABC");
    EXPECT_EQ(seen.size(), 1); // other listeners still get every alert
    second->PermitDestruction();
}

// ------------------------------------------------------------ frame payloads

TEST(FramePayloads, KeptPayloadsStayIntactWhileTheStreamGoesOn)
{
    TTestPeer peer;
    QList<QByteArray> kept;
    auto conversation = std::make_unique<TTalkWithServer>();
    conversation->ServerAddress = peer.Address();
    const TMessageHandle listen = conversation->SendMessage(
        BuildMessage("command", "listen_for_alerts"), true,
        [&kept](bool Success, const QByteArray& Response, const TMessageToServer&) {
            if (Success)
                kept.append(Response); // keeps the payload, sharing the buffer
        });
    conversation->Connect();
    ASSERT_TRUE(peer.WaitForConnections(1));
    ASSERT_TRUE(peer.WaitForRequests(1));

    QList<QByteArray> expected;
    for (int batch = 0; batch < 20; ++batch) {
        QList<TFrame> frames;
        for (int i = 0; i < 50; ++i) {
            const QByteArray payload = "alert " + QByteArray::number(batch) + "/" + QByteArray::number(i)
                + QByteArray(i % 7 * 40, char('a' + i % 26));
            frames.append({listen.Id, payload});
            expected.append(payload);
        }
        peer.Answer(frames);
        // An incomplete frame waits at the end of some batches.
        ASSERT_TRUE(TestSupport::WaitFor([&] { return kept.size() == expected.size(); }));
    }
    EXPECT_EQ(kept, expected);
    // Writing to a kept payload changes nothing else.
    kept[0].append("!");
    EXPECT_EQ(kept[1], expected[1]);
    EXPECT_EQ(kept[0], expected[0] + "!");
}

TEST(FramePayloads, SharedSliceIsAnIndependentValue)
{
    QByteArray buffer("0123456789");
    QByteArray slice = SharedSlice(buffer, 2, 5);
    EXPECT_EQ(slice, "23456");
    const QByteArray copy = slice;
    buffer[3] = 'X'; // the buffer detaches: the slices keep what they showed
    EXPECT_EQ(slice, "23456");
    slice[0] = 'Y';
    EXPECT_EQ(slice, "Y3456");
    EXPECT_EQ(copy, "23456");
    EXPECT_EQ(buffer, "012X456789");
    EXPECT_TRUE(SharedSlice(buffer, 10, 0).isEmpty());
    const QByteArray raw = QByteArray::fromRawData("abcdef", 6);
    QByteArray rawCopy = raw;
    EXPECT_EQ(SharedSlice(rawCopy, 1, 3), "bcd");
}
