#pragma once
// The test as the host of windows built in-process: a channel on a pipe pair, fd 1 read as the host reads it.
#include "Channel.h"
#include "Pipes.h"
#include "Shots.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace hosttest {

using chantest::pumpFor;
using chantest::pumpUntil;

struct HostSide {
    chantest::HostOut out;
    int toolIn = -1;
    int hostEnd = -1;
    std::unique_ptr<velk::Channel> channel;
    QList<QJsonObject> seen; // every message the tool wrote, in order

    HostSide()
    {
        int p[2];
        if (pipe2(p, O_CLOEXEC) == 0) {
            toolIn = p[0];
            hostEnd = p[1];
        }
        channel = std::make_unique<velk::Channel>(QStringLiteral("Ondrix"), QStringLiteral("1.0"), toolIn);
    }
    ~HostSide()
    {
        channel.reset();
        QCoreApplication::processEvents();
        chantest::closeFd(toolIn);
        chantest::closeFd(hostEnd);
    }

    void send(const QJsonObject& m)
    {
        chantest::writeFd(hostEnd, QJsonDocument(m).toJson(QJsonDocument::Compact) + '\n');
    }
    void sendRaw(const QByteArray& line) { chantest::writeFd(hostEnd, line); }
    void close() { chantest::closeFd(hostEnd); }

    void collect() { seen += out.messages(); }

    // The first message the tool wrote (since the last take) that matches; removed from `seen`.
    bool take(const std::function<bool(const QJsonObject&)>& match, QJsonObject* found = nullptr, int ms = 10000)
    {
        return pumpUntil(
            [&] {
                collect();
                for (qsizetype i = 0; i < seen.size(); ++i)
                    if (match(seen[i])) {
                        if (found)
                            *found = seen[i];
                        seen.removeAt(i);
                        return true;
                    }
                return false;
            },
            ms);
    }
    bool takeType(const QString& type, QJsonObject* found = nullptr, int ms = 10000)
    {
        return take([&](const QJsonObject& m) { return m.value(QStringLiteral("type")).toString() == type; }, found,
                    ms);
    }
    // A log line whose text starts with `prefix`.
    bool takeLog(const QString& prefix, QJsonObject* found = nullptr, int ms = 10000)
    {
        return take(
            [&](const QJsonObject& m) {
                return m.value(QStringLiteral("type")).toString() == QLatin1String("log")
                    && m.value(QStringLiteral("text")).toString().startsWith(prefix);
            },
            found, ms);
    }
    QStringList logTexts()
    {
        collect();
        QStringList out;
        for (const QJsonObject& m : seen)
            if (m.value(QStringLiteral("type")).toString() == QLatin1String("log"))
                out << m.value(QStringLiteral("text")).toString();
        return out;
    }
};

// Saves a window as a picture under the build's shots folder, for a look at it.
inline void shoot(QWidget* w, const QString& name)
{
#ifdef ONDRIX_SHOTS
    shots::save(w->grab().toImage(), QStringLiteral(ONDRIX_SHOTS), name);
#endif
}

} // namespace hosttest
