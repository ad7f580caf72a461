// A fixture for tests of alert windows without a network: the windows share
// a session manager of their own (reading a ZVR.ini in a temporary folder
// that does not exist yet), and alerts reach them as the server's answers to
// the standing alert request, routed as the program routes them.
#pragma once

#include "AlertWindowUnit.h"
#include "IniFiles.h"
#include "MainConnectionUnit.h"

#include <QByteArray>
#include <QList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

// The symbols of a window's list of entries, in its order.
template <typename TList>
QList<QByteArray> SymbolsOf(const TList& List)
{
    QList<QByteArray> result;
    for (const auto& entry : List)
        result << entry.Symbol;
    return result;
}

class TAlertWindowFixture : public ::testing::Test {
protected:
    TAlertWindowFixture() : Connection(Dir.filePath(QStringLiteral("ZVR.ini"))) {}
    ~TAlertWindowFixture() override
    {
        for (auto& w : Windows)
            w->PermitDestruction();
    }

    // A window of Kind (1 to 8), or, with a Definition (a ZVR.ini section
    // body), an additional window of that definition. The fixture owns it.
    TAlertForm& Window(int Kind, const QByteArray& Definition = QByteArray())
    {
        Windows.push_back(std::make_unique<TAlertForm>(&Connection));
        TAlertForm& w = *Windows.back();
        if (Definition.isEmpty())
            w.SetKind(Kind);
        else
            w.LoadDefinition(TIniFile::FromText("[Additional Alerts 1]\n" + Definition), "Additional Alerts 1");
        return w;
    }

    // One alert of the "BRENIK-main" category with FieldLine.
    void Send(const QByteArray& FieldLine)
    {
        Connection.ListenForAlertsResponse(true, "BRENIK-main\r\n" + FieldLine, TMessageToServer());
    }

    QTemporaryDir Dir;
    TMainConnection Connection;
    std::vector<std::unique_ptr<TAlertForm>> Windows;
};
