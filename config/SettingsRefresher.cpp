#include "config/SettingsRefresher.h"

#include "cloud/http/HttpClient.h"
#include "config/Settings.h"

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

// What the document says for `key`, as the key's kind reads it; where the
// member is none of its kind, the default, and for fileUrl the alternative on
// the same server.
QString documentValue(const Settings::Key &key, const QJsonObject &members, const QString &downloadedFrom)
{
    const QString fallback = key.value == &Settings::fileUrl ? Settings::alternativeFileUrl(downloadedFrom)
                                                             : QString::fromUtf8(key.fallback);
    return Settings::documentText(key, members.value(QLatin1String(key.name)), fallback);
}

void addGroup(Update &update, const QString &group, const QJsonObject &members, const QString &downloadedFrom,
    const Settings::Key *table, int tableSize)
{
    for (const Settings::Key *key = table; key != table + tableSize; ++key) {
        if (!key->fromServer || group != QLatin1String(key->group))
            continue;
        const QString text = documentValue(*key, members, downloadedFrom);
        update.assignments.append([key, text] { key->apply(*key, text); });
        update.entries.append({group, QLatin1String(key->name), text});
    }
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

SettingsRefresher::SettingsRefresher(int period)
    : periodMs(period)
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
    return applyDocument(document, downloadedFrom, Settings::keys, Settings::keyCount);
}

bool SettingsRefresher::applyDocument(
    const QByteArray &document, const QString &downloadedFrom, const Settings::Key *table, int tableSize)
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
        addGroup(update, QStringLiteral("face"), face.toObject(), downloadedFrom, table, tableSize);
    if (base.isObject())
        addGroup(update, QStringLiteral("base"), base.toObject(), downloadedFrom, table, tableSize);
    if (update.entries.isEmpty())
        return true;
    // The file first, in one write; the running program takes the values even
    // when the file cannot be written now (the warning says so).
    Settings::writeSettings(update.entries);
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
            const QString url = Settings::fileUrl.get();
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
