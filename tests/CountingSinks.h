// Sinks of the tests in place of the sound player and the notification
// server: they keep what they were asked to play or show.
#pragma once

#include "Alerting/NotificationSink.h"
#include "Alerting/SoundSink.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

struct TCountingSoundSink : TSoundSink {
    QStringList Played;
    void Play(const QString& File) override { Played << File; }
};

struct TCountingNotificationSink : TNotificationSink {
    struct TShown {
        QString Summary, Body;
        std::function<void()> Activated;
    };
    std::vector<TShown> Shown;
    void Show(const QString& Summary, const QString& Body, std::function<void()> Activated) override
    {
        Shown.push_back({Summary, Body, std::move(Activated)});
    }
};
