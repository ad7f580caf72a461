// Alert texts through the four window kinds: one window of each kind (quick
// strike, Bollinger, symbol-only, points top list) listens to a session
// manager of its own, and each input is one alert handed to all of them as
// the session hands a server's alert. Inputs are "category CR LF fields";
// the first byte picks the window the alert is addressed to ("w_id=N&" goes
// in front of the fields; a w_id in the fields themselves overrides it) and
// whether the clock moves on far enough to expire Bollinger rows. Every 32
// inputs the windows are painted offscreen.
#include "FuzzSupport.h"

#include "AlertWindowUnit.h"
#include "IniFiles.h"
#include "MainConnectionUnit.h"

#include <QDateTime>
#include <QTimer>
#include <QPixmap>
#include <array>
#include <memory>

namespace {

struct TWindows {
    TMainConnection Connection{QStringLiteral("/nonexistent/ZVR.ini")};
    std::array<std::unique_ptr<TAlertForm>, 4> Forms;
    QDateTime Clock = QDateTime(QDate(2024, 3, 4), QTime(9, 30));
    long Inputs = 0;

    TWindows()
    {
        Connection.Timer()->stop();
        for (auto& form : Forms) {
            form = std::make_unique<TAlertForm>(&Connection);
            form->PermitDestruction();
            form->SetClock([this] { return Clock; });
        }
        Forms[0]->SetKind(1); // quick strike, w_id 1
        Forms[1]->SetKind(3); // Bollinger, w_id 3
        Forms[2]->SetKind(7); // symbol-only, w_id 7
        Forms[3]->LoadDefinition(TIniFile::FromText("[A]\nw_id=20\ndisplay=pointslist\n"), QStringLiteral("A"));
        for (auto& form : Forms) {
            form->resize(TAlertForm::DesignWidth, TAlertForm::DesignHeight);
            form->show();
        }
    }
};

TWindows* Windows = nullptr;
constexpr const char* WindowIds[] = {"1", "3", "7", "20"};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::StartApplication();
    Windows = new TWindows; // lives until the process ends, as alert windows do
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size < 1)
        return 0;
    const QByteArray text(reinterpret_cast<const char*>(Data + 1), qsizetype(Size - 1));
    const int separator = text.indexOf("\r\n");
    const QByteArray category = separator < 0 ? QByteArray("BRENIK-main") : text.left(separator);
    const QByteArray fields = separator < 0 ? text : text.mid(separator + 2);
    const QByteArray alert = category + "\r\nw_id=" + WindowIds[Data[0] & 3] + '&' + fields;

    Windows->Connection.ListenForAlertsResponse(true, alert, {});
    if (Data[0] & 4) {
        Windows->Clock = Windows->Clock.addSecs(TAlertForm::BollingerLifetimeSecs);
        for (auto& form : Windows->Forms)
            form->ExpireBollingersTimerTimer();
    }
    for (auto& form : Windows->Forms) {
        FuzzSupport::Check(form->QuickStrikeList().size() <= TAlertForm::MaxListRows, "quick strike list grew past its limit");
        FuzzSupport::Check(form->SymbolOnlyList().size() <= TAlertForm::MaxListRows, "symbol-only list grew past its limit");
    }
    if (++Windows->Inputs % 32 == 0)
        for (auto& form : Windows->Forms)
            (void)form->grab();
    return 0;
}
