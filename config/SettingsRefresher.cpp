#include "SettingsRefresher.h"

#include "HttpClient.h"
#include "Settings.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QVector>

#include <chrono>
#include <functional>

namespace {

// Everything one document sets, gathered before anything is changed.
struct Update
{
    QVector<SettingEntry> entries; // what Setup.ini receives, in one write
    QVector<std::function<void()>> assignments; // what the running program receives
};

QString faceText(const QJsonObject &face, const char *key)
{
    // A member that is missing or not a string counts as empty text: both of its
    // thresholds become 0 and an empty entry is written.
    return face.value(QLatin1String(key)).toString();
}

void addFace(Update &update, const QJsonObject &face)
{
    for (const FaceRangeSetting &setting : faceRangeSettings) {
        const QString text = faceText(face, setting.key);
        update.assignments.append([&setting, text] { applyFaceRange(setting, text); });
        update.entries.append({QStringLiteral("face"), QLatin1String(setting.key), text});
    }
}

void addBase(Update &update, const QJsonObject &base, const QString &downloadedFrom)
{
    const QString group = QStringLiteral("base");
    // Only JSON numbers holding an integer count; anything else gives 2.
    auto integer = [&](const char *key, SettingValue<int> &target) {
        const int value = base.value(QLatin1String(key)).toInt(2);
        update.assignments.append([&target, value] { target.set(value); });
        update.entries.append({group, QLatin1String(key), value});
    };
    auto text = [&](const char *key, SettingValue<QString> &target, const QString &fallback) {
        const QString value = base.value(QLatin1String(key)).toString(fallback);
        update.assignments.append([&target, value] { target.set(value); });
        update.entries.append({group, QLatin1String(key), value});
    };
    integer("collectTimer", collectTimer);
    integer("verifyType", verifyType);
    text("checkUrl", checkUrl, SettingsDefaults::checkUrl());
    text("authUrl", authUrl, SettingsDefaults::authUrl());
    text("validUrl", validUrl, SettingsDefaults::validUrl());
    text("accessKeyValue", accessKeyValue, SettingsDefaults::accessKeyValue());
    text("accessSecretValue", accessSecretValue, SettingsDefaults::accessSecretValue());
    text("fileUrl", fileUrl, SettingsDefaults::alternativeFileUrl(downloadedFrom));
}

// The first text member of `object` longer than the bound, or an empty text.
QString overlongMember(const QJsonObject &object, const QString &objectName)
{
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (it.value().isString() && it.value().toString().size() > SettingsRefresher::maxValueLength)
            return objectName + QLatin1Char('.') + it.key();
    }
    return QString();
}

} // namespace

SettingsRefresher::SettingsRefresher(int periodMs)
    : periodMs(periodMs)
{
}

SettingsRefresher::~SettingsRefresher()
{
    stop();
}

void SettingsRefresher::start()
{
    if (worker.joinable())
        return;
    {
        std::lock_guard<std::mutex> locker(stateMutex);
        stopRequested = false;
        ended = false;
    }
    worker = std::thread(&SettingsRefresher::run, this);
}

void SettingsRefresher::stop()
{
    if (!worker.joinable())
        return;
    {
        // Set under the lock the thread waits with, so the wake cannot slip in
        // between its check and its wait.
        std::lock_guard<std::mutex> locker(stateMutex);
        stopRequested = true;
    }
    wake.notify_all();
    worker.join();
}

void SettingsRefresher::refreshNow()
{
    {
        std::lock_guard<std::mutex> locker(stateMutex);
        refreshRequested = true;
    }
    wake.notify_all();
}

void SettingsRefresher::requestStop()
{
    {
        std::lock_guard<std::mutex> locker(stateMutex);
        stopRequested = true;
        if (download)
            download->abort();
    }
    wake.notify_all();
}

bool SettingsRefresher::waitUntil(QDeadlineTimer deadline)
{
    if (!worker.joinable())
        return true;
    requestStop();
    {
        std::unique_lock<std::mutex> locker(stateMutex);
        if (deadline.isForever())
            wake.wait(locker, [this] { return ended; });
        else
            wake.wait_for(locker, std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime())),
                [this] { return ended; });
        if (!ended) {
            qWarning() << "Settings refresher: still busy at the program's end; left to end by itself";
            return false;
        }
    }
    worker.join();
    return true;
}

bool SettingsRefresher::applyDocument(const QByteArray &document, const QString &downloadedFrom)
{
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(document, &error);
    if (error.error != QJsonParseError::NoError || !parsed.isObject())
        return false;
    const QJsonObject root = parsed.object();

    const QJsonValue face = root.value(QLatin1String("face"));
    const QJsonValue base = root.value(QLatin1String("base"));
    // A member of the wrong kind would otherwise read as an empty object and
    // zero every threshold or reset every address.
    if ((!face.isUndefined() && !face.isObject()) || (!base.isUndefined() && !base.isObject())) {
        qWarning() << "facesetting.json refused: \"face\" and \"base\" must be JSON objects";
        return false;
    }
    QString overlong = overlongMember(face.toObject(), QStringLiteral("face"));
    if (overlong.isEmpty())
        overlong = overlongMember(base.toObject(), QStringLiteral("base"));
    if (!overlong.isEmpty()) {
        qWarning() << "facesetting.json from" << downloadedFrom << "refused:" << overlong << "is longer than"
                   << maxValueLength << "characters";
        return false;
    }

    Update update;
    if (face.isObject())
        addFace(update, face.toObject());
    if (base.isObject())
        addBase(update, base.toObject(), downloadedFrom);
    if (update.entries.isEmpty())
        return true;
    // The file first, in one write; the running program takes the values even
    // when the file cannot be written now (the warning says so).
    writeSettings(update.entries);
    for (const auto &assign : qAsConst(update.assignments))
        assign();
    return true;
}

void SettingsRefresher::run()
{
    {
        HttpClient client;
        client.setReplyLimit(maxDocumentBytes);
        std::unique_lock<std::mutex> locker(stateMutex);
        download = &client;
        while (!stopRequested) {
            locker.unlock();
            QByteArray body;
            // Only a finished download counts: an error page or a timed-out
            // request never changes a setting.
            const QString url = fileUrl.get();
            // The program's end abandons the download (requestStop()), so
            // nothing is written after it; a plain stop() lets the cycle finish.
            if (client.get(url, &body, downloadTimeoutMs) == 0 && !client.isAborted())
                applyDocument(body, url);
            ++cycles;
            locker.lock();
            wake.wait_for(locker, std::chrono::milliseconds(periodMs),
                [this] { return stopRequested || refreshRequested; });
            refreshRequested = false;
        }
        download = nullptr;
    }
    // What the network classes released with deleteLater() waits on this thread,
    // which runs no event loop of its own.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    {
        std::lock_guard<std::mutex> locker(stateMutex);
        ended = true;
    }
    wake.notify_all();
}
