// The price and change filter: the rule against a table of figures, its
// words in the menu and the numbers a person types, each kind of alert
// window taking only the alerts inside the range, and the dialog refusing
// what it cannot use.
#include "AlertWindowFixture.h"
#include "AlertWindowUnit.h"

#include "Alerting/AlertSettings.h"
#include "Alerting/RangeFilter.h"
#include "Alerting/RangeFilterDialog.h"
#include "Alerting/WindowAlerting.h"
#include "IniFiles.h"
#include "Pipeline/AlertRouter.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const std::optional<double> None;

} // namespace

TEST(RangeFilter, PassesByTheBoundsSetInclusively)
{
    struct TCase {
        const char* What;
        TRangeBounds Bounds;
        double Last, PrevClose;
        bool Passes;
    };
    const TRangeBounds min5{5, None, None, None};
    const TRangeBounds max50{None, 50, None, None};
    const TRangeBounds price5to50{5, 50, None, None};
    // Percentages of exact binary fractions, so that the edges are exact.
    const TRangeBounds down25{None, None, -25, None};
    const TRangeBounds up25{None, None, None, 25};
    const TRangeBounds both{5, 50, -25, 25};
    const TCase cases[] = {
        {"no bound: anything", {}, NaN, NaN, true},
        {"no bound: zero close", {}, 1, 0, true},
        {"minimum price: at it", min5, 5, NaN, true},
        {"minimum price: below", min5, 4.999, 5, false},
        {"minimum price: far above, no close", min5, 1e9, NaN, true},
        {"minimum price: no last", min5, NaN, 5, false},
        {"maximum price: at it", max50, 50, 1, true},
        {"maximum price: above", max50, 50.01, 50, false},
        {"maximum price: negative", max50, -3, 1, true},
        {"price range: inside", price5to50, 20, 0, true},
        {"price range: above", price5to50, 60, 60, false},
        {"minimum change: at it", down25, 75, 100, true},
        {"minimum change: below", down25, 74.99, 100, false},
        {"minimum change: up", down25, 1000, 100, true},
        {"minimum change: no close", down25, 80, NaN, false},
        {"minimum change: zero close", down25, 80, 0, false},
        {"minimum change: no last", down25, NaN, 100, false},
        {"maximum change: at it", up25, 125, 100, true},
        {"maximum change: above", up25, 126, 100, false},
        {"maximum change: negative close", up25, -1, -2, true}, // -50 %
        {"both: inside", both, 20, 20, true},
        {"both: price out, change in", both, 4, 4, false},
        {"both: price in, change out", both, 10, 20, false},
        {"minimum above maximum", TRangeBounds{50, 5, None, None}, 20, 20, false},
        {"minimum above maximum: at one end", TRangeBounds{50, 5, None, None}, 5, 5, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const TRangeFilter filter(c.Bounds);
        EXPECT_EQ(filter.IsActive(), c.Bounds != TRangeBounds());
        EXPECT_EQ(filter.Passes(c.Last, c.PrevClose), c.Passes);
        EXPECT_EQ(filter.Bounds(), c.Bounds);
    }
    EXPECT_FALSE(TRangeFilter().IsActive());
}

TEST(RangeFilter, DescriptionAndTypedNumbers)
{
    const QLocale german(QLocale::German, QLocale::Germany);
    const struct {
        TRangeBounds Bounds;
        QLocale Locale;
        QString Said;
    } descriptions[] = {
        {{}, QLocale::c(), ""},
        {{5, 50, -2, None}, QLocale::c(), "price 5 to 50, change >= -2 %"},
        {{None, 49.95, None, None}, QLocale::c(), "price <= 49.95"},
        {{1234.5, None, None, None}, german, "price >= 1234,5"},
        {{None, None, -1.5, 3}, QLocale::c(), "change -1.5 % to 3 %"},
        {{None, None, None, 0.25}, german, "change <= 0,25 %"},
    };
    for (const auto& d : descriptions) {
        SCOPED_TRACE(d.Said.toStdString());
        EXPECT_EQ(TRangeFilter(d.Bounds).Description(d.Locale), d.Said);
    }

    const struct {
        double Bound;
        QLocale Locale;
        QString Text;
    } shown[] = {
        {0, QLocale::c(), "0"},        {-2.5, QLocale::c(), "-2.5"},   {1000000, QLocale::c(), "1000000"},
        {0.0001, QLocale::c(), "0.0001"}, {1e20, QLocale::c(), "1e+20"}, {1234.5, german, "1234,5"},
    };
    for (const auto& s : shown)
        EXPECT_EQ(BoundDisplayText(s.Bound, s.Locale), s.Text);

    const struct {
        QString Typed;
        QLocale Locale;
        bool Read;
        std::optional<double> Bound;
    } typed[] = {
        {"5", QLocale::c(), true, 5},
        {" -2.5 ", QLocale::c(), true, -2.5},
        {"1e3", QLocale::c(), true, 1000},
        {"", QLocale::c(), true, None},
        {"  ", german, true, None},
        {"abc", QLocale::c(), false, None},
        {"1,5", QLocale::c(), false, None},
        {"1,500", QLocale::c(), false, None}, // not a thousand
        {"1,5", german, true, 1.5},
        {"1.5", german, true, 1.5}, // "." is always the decimal point
        {"1.234,5", german, false, None},
        {"inf", QLocale::c(), false, None},
        {"nan", QLocale::c(), false, None},
    };
    for (const auto& t : typed) {
        SCOPED_TRACE(t.Typed.toStdString() + " " + t.Locale.name().toStdString());
        std::optional<double> bound = 77; // unchanged when refused
        EXPECT_EQ(ReadTypedBound(t.Typed, bound, t.Locale), t.Read);
        EXPECT_EQ(bound, t.Read ? t.Bound : std::optional<double>(77));
    }
}

namespace {

class RangeFilterWindowTest : public TAlertWindowFixture {
protected:
    static void SetRange(TAlertForm& W, const TRangeBounds& Bounds)
    {
        TWindowAlertSettings settings = W.Alerting()->Settings();
        settings.PriceMin = Bounds.PriceMin;
        settings.PriceMax = Bounds.PriceMax;
        settings.ChangeMinPercent = Bounds.ChangeMinPercent;
        settings.ChangeMaxPercent = Bounds.ChangeMaxPercent;
        W.Alerting()->SetSettings(settings);
    }
};

} // namespace

// With price 5 to 50 and a change of at least -25 %: each kind takes a row
// only for an alert inside, and the window counts as showing only those
// alerts. A Bollinger "delete" still removes a row added before the filter;
// a points top list leaves out its entries outside.
TEST_F(RangeFilterWindowTest, EachKindTakesOnlyAlertsInsideTheRange)
{
    struct TStep {
        QByteArray Fields;
        bool Shown;
    };
    struct TCase {
        const char* What;
        int Kind;
        QByteArray Definition;
        std::vector<QByteArray> Before; // sent before the range is set
        std::vector<TStep> Steps;
        std::function<QList<QByteArray>(const TAlertForm&)> Rows;
        QList<QByteArray> Shown; // the rows at the end
    };
    // The same alerts for the quick strike and symbol-only kinds.
    const std::vector<TStep> rowAlerts = {
        {"symbol=IN&last=10&prev_close=10", true},
        {"symbol=CHEAP&last=4.99&prev_close=4.99", false},
        {"symbol=EDGE&last=50&prev_close=40", true},
        {"symbol=FELL&last=7&prev_close=10", false}, // -30 %
        {"symbol=NOCLOSE&last=10", false},
        {"symbol=ZEROCLOSE&last=10&prev_close=0", false},
        {"symbol=NOLAST&prev_close=10", false},
        {"symbol=DOWN25&last=7.5&prev_close=10", true},
    };
    const std::vector<TCase> cases = {
        {"quick strike", 1, {}, {}, rowAlerts,
         [](const TAlertForm& W) { return SymbolsOf(W.QuickStrikeList()); }, {"DOWN25", "EDGE", "IN"}},
        {"symbol-only", 7, {}, {}, rowAlerts,
         [](const TAlertForm& W) { return SymbolsOf(W.SymbolOnlyList()); }, {"DOWN25", "EDGE", "IN"}},
        {"Bollinger",
         3,
         {},
         {"action=add&symbol=OLD&last=1&prev_close=1&dist_from_bb=5"},
         {{"action=add&symbol=IN&last=10&prev_close=10&dist_from_bb=1", true},
          {"action=add&symbol=CHEAP&last=4&prev_close=4&dist_from_bb=2", false},
          {"action=add&symbol=NOCLOSE&last=10&dist_from_bb=3", false},
          {"action=add&symbol=OLD&last=1&prev_close=1&dist_from_bb=9", false}, // the old row stays as it was
          {"action=add&symbol=GONE&last=20&prev_close=20&dist_from_bb=4", true},
          {"action=delete&symbol=GONE", true},
          {"action=delete&symbol=OLD", true}}, // added before the range left it out
         [](const TAlertForm& W) { return SymbolsOf(W.BollingerList()); },
         {"IN"}},
        {"points top list",
         0,
         "w_id=9\ndisplay=pointslist\n",
         {},
         {// A: in; B: too cheap; C: -30 % (close 10); D: +5 % (close 20);
          // E: no close to compare with.
          {"symbol0=A&last0=10&change0=0&symbol1=B&last1=4&change1=0&symbol2=C&last2=7&change2=-3"
           "&symbol3=D&last3=21&change3=1&symbol4=E&last4=6&change4=6",
           true},
          {"symbol0=A&last0=10&change0=0&symbol1=D&last1=21&change1=1", true},
          // Every entry left out: the list shown goes empty, and the window
          // does not count as showing the alert (as with hidden symbols).
          {"symbol0=B&last0=4&change0=0&symbol1=C&last1=7&change1=-3", false}},
         [](const TAlertForm& W) { return SymbolsOf(W.PointsList()); },
         {}},
    };
    int shownCount = 0;
    TAlertRouter::For(Connection)->AddAppliedObserver(
        [&shownCount](TAlertTarget&, const TParsedAlert&, const TApplyOutcome&) { ++shownCount; });
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TAlertForm& w = Window(c.Kind, c.Definition);
        const QByteArray id = "w_id=" + QByteArray::number(w.w_id) + "&";
        for (const QByteArray& fields : c.Before)
            Send(id + fields);
        SetRange(w, {5, 50, -25, None});
        for (const TStep& step : c.Steps) {
            SCOPED_TRACE(step.Fields.constData());
            shownCount = 0;
            Send(id + step.Fields);
            EXPECT_EQ(shownCount, step.Shown ? 1 : 0);
        }
        EXPECT_EQ(c.Rows(w), c.Shown);
        w.w_id = 100 + int(Windows.size()); // out of the way of the next case
    }

    // The points list's first step, its rows as shown.
    TAlertForm& points = Window(0, "w_id=9\ndisplay=pointslist\n");
    SetRange(points, {5, 50, -25, None});
    Send("w_id=9&symbol0=A&last0=10&change0=0&symbol1=B&last1=4&change1=0&symbol2=C&last2=7&change2=-3"
         "&symbol3=D&last3=21&change3=1&symbol4=E&last4=6&change4=6");
    EXPECT_EQ(SymbolsOf(points.PointsList()), (QList<QByteArray>{"A", "D"}));
    EXPECT_EQ(points.PointsGrid()->CellText(0, 2), "D");
    // Without a range everything comes back, the figures unread.
    SetRange(points, {});
    Send("w_id=9&symbol0=B&last0=4&change0=0&symbol1=E&last1=6&change1=6");
    EXPECT_EQ(SymbolsOf(points.PointsList()), (QList<QByteArray>{"B", "E"}));
}

// The dialog refuses what it cannot use, in words, and stays open; good
// input becomes the window's filter, its menu item and title say so, and the
// user's locale's decimal comma is read and shown.
TEST_F(RangeFilterWindowTest, TheDialogRefusesWhatItCannotUseAndSetsTheFilter)
{
    TAlertForm& w = Window(1);
    TWindowAlerting& alerting = *w.Alerting();
    int changes = 0;
    QObject::connect(&alerting, &TWindowAlerting::SettingsChanged, [&changes] { ++changes; });
    EXPECT_EQ(alerting.RangeMenuItem->text(), "Price and change filter...");
    // In the context menu, right after the symbol filter.
    ASSERT_NE(w.PopupMenu(), nullptr);
    const QList<QAction*> items = w.PopupMenu()->actions();
    ASSERT_TRUE(items.contains(alerting.FilterMenuItem));
    EXPECT_EQ(items.indexOf(alerting.RangeMenuItem), items.indexOf(alerting.FilterMenuItem) + 1);
    EXPECT_EQ(w.windowTitle(), "Quickstrike Down");

    struct TCase {
        const char* What;
        QLocale Locale;
        QString Opens; // the four fields as the dialog opens, "|" between
        QString PriceMin, PriceMax, ChangeMin, ChangeMax;
        const char* Said; // nullptr: taken
        TRangeBounds Taken;
        QString Menu;
    };
    const QLocale german(QLocale::German, QLocale::Germany);
    const TCase cases[] = {
        {"not a number", QLocale::c(), "|||", "abc", "", "", "",
         "Minimum price: \"abc\" is not a number. Nothing was changed.", {}, {}},
        {"minimum above maximum", QLocale::c(), "|||", "50", "5", "", "",
         "The minimum price (50) is above the maximum price (5). Nothing was changed.", {}, {}},
        {"both faults", QLocale::c(), "|||", "", " 1,5 ", "3", "-2.5",
         "Maximum price: \"1,5\" is not a number. The minimum change (3 %) is above the maximum change (-2.5 %). "
         "Nothing was changed.",
         {}, {}},
        {"taken", QLocale::c(), "|||", " 5 ", "49.95", "-2", "", nullptr, {5, 49.95, -2, None},
         "Price and change filter... (price 5 to 49.95, change >= -2 %)"},
        {"equal bounds, a decimal comma", german, "5|49,95|-2|", "", "", "1,5", "1,5", nullptr,
         {None, None, 1.5, 1.5}, "Price and change filter... (change 1,5 % to 1,5 %)"},
        {"every field emptied", QLocale::c(), "||1.5|1.5", "", "", "", "", nullptr, {}, "Price and change filter..."},
    };
    // The user's locale comes back however the test ends.
    const struct TLocaleBack {
        QLocale Locale;
        ~TLocaleBack() { QLocale::setDefault(Locale); }
    } localeBack{QLocale()};
    int expectedChanges = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        QLocale::setDefault(c.Locale);
        const TWindowAlertSettings before = alerting.Settings();
        alerting.RangeMenuItem->trigger();
        auto* dialog = w.findChild<TRangeFilterDialog*>();
        ASSERT_NE(dialog, nullptr);
        const QStringList opens{dialog->PriceMinEdit->text(), dialog->PriceMaxEdit->text(),
                                dialog->ChangeMinEdit->text(), dialog->ChangeMaxEdit->text()};
        EXPECT_EQ(opens.join(QLatin1Char('|')), c.Opens);
        dialog->PriceMinEdit->setText(c.PriceMin);
        dialog->PriceMaxEdit->setText(c.PriceMax);
        dialog->ChangeMinEdit->setText(c.ChangeMin);
        dialog->ChangeMaxEdit->setText(c.ChangeMax);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        if (c.Said) {
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_FALSE(dialog->ProblemLabel->isHidden());
            EXPECT_EQ(dialog->ProblemLabel->text(), QString::fromUtf8(c.Said));
            EXPECT_EQ(alerting.Settings(), before);
            dialog->reject();
        } else {
            ++expectedChanges;
            EXPECT_FALSE(dialog->isVisible());
            const TWindowAlertSettings& now = alerting.Settings();
            EXPECT_EQ((TRangeBounds{now.PriceMin, now.PriceMax, now.ChangeMinPercent, now.ChangeMaxPercent}), c.Taken);
            EXPECT_EQ(alerting.RangeMenuItem->text(), c.Menu);
            // Only the range filter is set: the title says the window is
            // filtered all the same.
            EXPECT_EQ(w.windowTitle(), c.Taken == TRangeBounds() ? "Quickstrike Down" : "Quickstrike Down [filtered]");
        }
        EXPECT_EQ(changes, expectedChanges);
        TestSupport::DrainEvents(); // the dialog deletes itself
        EXPECT_EQ(w.findChild<TRangeFilterDialog*>(), nullptr);
    }
    EXPECT_EQ(alerting.FilterMenuItem->text(), "Symbol filter...");
}
