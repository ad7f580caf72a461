// A fixture for tests that run the client's own session manager against the
// local alert server in one process over loopback. The server replays a file
// of alerts and logs into LogLines; the session manager reads the ZVR.ini it
// is given, its timer is stopped and its clock is Clock, moved by Tick, so
// pings and the watchdog need no waiting. Status texts and alerts it reports
// are collected in Statuses and Alerts.
#pragma once

#include "AlertServer.h"
#include "MainConnectionUnit.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

class TClientServerFixture : public ::testing::Test {
protected:
    // Starts the server with Options; without a replay file of their own it
    // replays Replay.
    std::unique_ptr<TAlertServer> StartServer(TServerOptions Options, const QByteArray& Replay)
    {
        if (Options.ReplayFile.isEmpty())
            Options.ReplayFile = WriteFile("alerts.txt", Replay);
        auto server = std::make_unique<TAlertServer>(Options);
        server->OnLog = [this](const QString& Line) { LogLines.append(Line); };
        EXPECT_TRUE(server->Listen()) << server->ErrorText().toStdString();
        return server;
    }

    // A session manager of its own reading ZvrIni; it logs in at once.
    std::unique_ptr<TMainConnection> StartClient(const QByteArray& ZvrIni)
    {
        auto client = std::make_unique<TMainConnection>(WriteFile("ZVR.ini", ZvrIni));
        EXPECT_TRUE(client->SettingsError().isEmpty()) << client->SettingsError().toStdString();
        client->Timer()->stop();
        client->Now = [this] { return Clock; };
        TMainConnection* raw = client.get();
        client->OnStatusChange = [this, raw] { Statuses.append(raw->StatusText()); };
        client->AddAlertListener([this](const QByteArray& Data) { Alerts.append(Data); });
        client->SetUserName(QStringLiteral("ann"));
        client->SetPassword(QStringLiteral("pw"));
        return client;
    }

    // One tick of the session manager, Ms milliseconds after the last one.
    void Tick(TMainConnection& Client, qint64 Ms = TMainConnection::TickIntervalMs)
    {
        Clock = Clock.addMSecs(Ms);
        Client.Tick();
        TestSupport::DrainEvents();
    }

    bool LogHas(const QString& Text) const
    {
        for (const QString& line : LogLines)
            if (line.contains(Text))
                return true;
        return false;
    }

    QString WriteFile(const QString& Name, const QByteArray& Content)
    {
        const QString path = Dir.filePath(Name);
        EXPECT_TRUE(TestSupport::WriteFile(path, Content)) << path.toStdString();
        return path;
    }

    QTemporaryDir Dir;
    QDateTime Clock = QDateTime(QDate(2024, 3, 4), QTime(9, 30));
    QStringList LogLines;
    QStringList Statuses;
    QList<QByteArray> Alerts;
};
