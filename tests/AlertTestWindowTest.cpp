/*
 * Tests the alert test window, which sends each line of its memo as one alert through the session
 * manager when Send Alerts is pressed. The fixture gives the form a session manager of its own and
 * registers standard windows 7 and 8 with it. It also records every delivered alert through a
 * listener, so a test can check both the bytes that left the form and the rows that reached each
 * window. Delivery happens before the click or key press returns, so results are checked right
 * after it.
 */
#include "AlertWindowTestUnit.h"

#include "AlertWindowUnit.h"
#include "IniFiles.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <vector>

namespace {

// A session manager of its own (no settings file, never logged in), the
// standard windows 7 and 8, and a record of every alert delivered.
class AlertTestWindowTest : public ::testing::Test {
protected:
    // Dir is declared before Connection, so the temporary folder exists before the session manager
    // is given a path inside it.
    AlertTestWindowTest()
        : Connection(Dir.filePath("ZVR.ini"))
    {
        // Records each alert exactly as delivered, category line and CR LF included, so tests
        // compare whole byte strings.
        Connection.AddAlertListener([this](const QByteArray& Data) { Delivered.push_back(Data); });
        BreakLo = std::make_unique<TAlertForm>(&Connection);
        BreakLo->SetKind(7);
        BreakHi = std::make_unique<TAlertForm>(&Connection);
        BreakHi->SetKind(8);
        Form = std::make_unique<TAlertTestForm>(&Connection);
    }

    // Each window must be permitted to be destroyed before its unique_ptr releases it. Members
    // then go in reverse order, so the form and windows are destroyed before Connection and Dir.
    ~AlertTestWindowTest() override
    {
        BreakLo->PermitDestruction();
        BreakHi->PermitDestruction();
    }

    // Shows the form before clicking, so the memo's current text is what gets sent.
    void Press()
    {
        Form->show();
        QTest::mouseClick(Form->AlertsTestButton, Qt::LeftButton);
    }

    QTemporaryDir Dir;
    TMainConnection Connection;
    std::vector<QByteArray> Delivered;
    std::unique_ptr<TAlertForm> BreakLo;
    std::unique_ptr<TAlertForm> BreakHi;
    std::unique_ptr<TAlertTestForm> Form;
};

std::vector<QByteArray> Symbols(const TQuickStrikeEntries& List)
{
    std::vector<QByteArray> Result;
    for (const TQuickStrikeEntry& Entry : List)
        Result.push_back(Entry.Symbol);
    return Result;
}

} // namespace

TEST_F(AlertTestWindowTest, TheDesignedComponents)
{
    EXPECT_EQ(Form->windowTitle(), "AlertTestForm");
    EXPECT_EQ(Form->AlertsTestButton->text(), "Send Alerts");
    EXPECT_EQ(Form->AlertsMemo->lineWrapMode(), QPlainTextEdit::NoWrap);
    // In the designed layout the memo leaves a 1-pixel right margin and a 38-pixel bottom strip
    // (337 − 336, 303 − 265), in which the button sits.
    EXPECT_EQ(Form->size(), QSize(337, 303));
    EXPECT_EQ(Form->AlertsMemo->geometry(), QRect(0, 0, 336, 265));
    EXPECT_EQ(Form->AlertsTestButton->geometry(), QRect(8, 272, 113, 25));
    // The memo follows every edge, the button the left and bottom ones.
    Form->show();
    Form->resize(500, 400);
    // Anchoring keeps those margins: at 500 × 400 the memo is 499 × 362, and the button stays 31
    // pixels above the bottom (400 − 369, as 303 − 272).
    EXPECT_EQ(Form->AlertsMemo->geometry(), QRect(0, 0, 499, 362));
    EXPECT_EQ(Form->AlertsTestButton->geometry(), QRect(8, 369, 113, 25));
    // Closing only hides.
    EXPECT_TRUE(Form->close());
    EXPECT_TRUE(Form->isHidden());
    EXPECT_FALSE(Form->testAttribute(Qt::WA_DeleteOnClose));
}

TEST_F(AlertTestWindowTest, TabMovesFromTheMemoToSendAlerts)
{
    Form->show();
    Form->activateWindow();
    // Waits until the form is active so the focus change and keystrokes below act on it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    Form->AlertsMemo->setFocus();
    QTest::keyClicks(Form->AlertsMemo, QStringLiteral("w_id=7&symbol=AAA"));
    QTest::keyClick(Form->AlertsMemo, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Form->AlertsTestButton);
    EXPECT_EQ(Form->AlertsMemo->toPlainText(), "w_id=7&symbol=AAA");
    // Space on the focused button sends the line.
    QTest::keyClick(Form->AlertsTestButton, Qt::Key_Space);
    EXPECT_EQ(Delivered, (std::vector<QByteArray>{"BRENIK-main\r\nw_id=7&symbol=AAA"}));
}

TEST_F(AlertTestWindowTest, TwoLinesReachBreakLo5InOrder)
{
    Form->AlertsMemo->setPlainText("w_id=7&symbol=AAA\nw_id=7&symbol=BBB");
    Press();
    EXPECT_EQ(Delivered, (std::vector<QByteArray>{"BRENIK-main\r\nw_id=7&symbol=AAA",
                                                  "BRENIK-main\r\nw_id=7&symbol=BBB"}));
    // BBB is the newest: first in the list and in the grid's cell of entry 0.
    EXPECT_EQ(Symbols(BreakLo->SymbolOnlyList()), (std::vector<QByteArray>{"BBB", "AAA"}));
    EXPECT_EQ(Symbols(BreakLo->SymbolOnlyGrid()->Entries()), (std::vector<QByteArray>{"BBB", "AAA"}));
    // The grid's cells fill in arrival order, AAA in the first and BBB in the second, while its
    // entry list is newest first.
    EXPECT_EQ(BreakLo->SymbolOnlyGrid()->CellText(0, 1), "AAA");
    EXPECT_EQ(BreakLo->SymbolOnlyGrid()->CellText(0, 2), "BBB");
    EXPECT_TRUE(BreakHi->SymbolOnlyList().isEmpty());
    // The memo is left as it was; a second press sends the same again.
    EXPECT_EQ(Form->AlertsMemo->toPlainText(), "w_id=7&symbol=AAA\nw_id=7&symbol=BBB");
    Press();
    // Nothing is merged: the same two lines add two more rows.
    EXPECT_EQ(Delivered.size(), 4u);
    EXPECT_EQ(BreakLo->SymbolOnlyList().size(), 4);
}

TEST_F(AlertTestWindowTest, MemoLinesAsDelivered)
{
    struct Case {
        const char* What;
        QString Text;
        std::vector<QByteArray> Lines;
    };
    // In the Latin-1 case each memo character becomes one byte of the same value, so non-ASCII
    // characters arrive unchanged.
    const std::vector<Case> Cases = {
        {"empty memo sends nothing", "", {}},
        {"one line", "w_id=8&symbol=X", {"w_id=8&symbol=X"}},
        {"a final line break adds no line", "a=1\n", {"a=1"}},
        {"an empty line is delivered", "a=1\n\nb=2", {"a=1", "", "b=2"}},
        {"a lone line break is one empty line", "\n", {""}},
        {"Latin-1 bytes", QString::fromLatin1("symbol=\xC9T\xC9"), {"symbol=\xC9T\xC9"}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        // The fixture is shared by all cases, so the record is cleared before each press.
        Delivered.clear();
        Form->AlertsMemo->setPlainText(C.Text);
        Press();
        std::vector<QByteArray> Expected;
        for (const QByteArray& Line : C.Lines)
            Expected.push_back("BRENIK-main\r\n" + Line);
        EXPECT_EQ(Delivered, Expected);
    }
}

TEST_F(AlertTestWindowTest, AnEmptyLineReachesOnlyAWindowWithoutIdentifier)
{
    // An empty field line has no w_id, so its identifier is -1; only a window defined without
    // w_id, whose identifier is also -1, takes it.
    TAlertForm NoId(&Connection);
    NoId.PermitDestruction();
    NoId.LoadDefinition(TIniFile::FromText("[A]\ntitle=No id\n"), "A");
    Form->AlertsMemo->setPlainText("\n");
    Press();
    EXPECT_EQ(NoId.QuickStrikeList().size(), 1);
    EXPECT_TRUE(BreakLo->SymbolOnlyList().isEmpty());
    EXPECT_TRUE(BreakHi->SymbolOnlyList().isEmpty());
}
