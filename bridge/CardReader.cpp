#include "bridge/CardReader.h"

#include "idcard/IdCardHelper.h"
#include "shell/base/ExitDeadline.h"
#include "shell/base/RunLog.h"

#include <QDebug>
#include <QMutex>
#include <QThread>

struct CardReader::Link
{
    QMutex mutex;
    CardReader *owner = nullptr;
};

CardReader::CardReader(QObject *parent)
    : QObject(parent)
    , thread(new QThread)
    , helper(new IdCardHelper)
    , link(std::make_shared<Link>())
{
    link->owner = this;
    thread->setObjectName(QStringLiteral("card reader"));
    helper->moveToThread(thread);
    // The helper goes on its own thread as the thread ends; its destruction
    // closes the reader there.
    connect(thread, &QThread::finished, helper, &QObject::deleteLater);
    // Reported on the reader thread; handed over as a copy, to an owner that
    // still listens. The lock keeps the owner alive while the copy is posted.
    const std::shared_ptr<Link> target = link;
    connect(
        helper, &IdCardHelper::show_message, helper,
        [target](int type, IDCardReadData &record) {
            QMutexLocker locker(&target->mutex);
            CardReader *owner = target->owner;
            if (!owner)
                return;
            QMetaObject::invokeMethod(
                owner, [owner, type, record]() mutable { emit owner->cardRead(type, record); },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    thread->start();
}

CardReader::~CardReader()
{
    finish(ExitDeadline::deadline());
}

void CardReader::readForClient(const QString &ip, uint port)
{
    if (!thread)
        return;
    IdCardHelper *reader = helper;
    QMetaObject::invokeMethod(
        reader, [reader, ip, port] { reader->readCardForClient(ip, port); }, Qt::QueuedConnection);
}

void CardReader::readForPage()
{
    if (!thread)
        return;
    IdCardHelper *reader = helper;
    QMetaObject::invokeMethod(
        reader, [reader] { reader->readCard(); }, Qt::QueuedConnection);
}

bool CardReader::finish(QDeadlineTimer deadline)
{
    if (!thread)
        return true;
    {
        // A read still in progress reports to nobody.
        QMutexLocker locker(&link->mutex);
        link->owner = nullptr;
    }
    thread->quit();
    if (!thread->wait(deadline)) {
        qWarning() << TOLVANE_SOURCE << "The card read in progress did not end within"
                   << ExitDeadline::timeoutMs << "ms of the exit request; the card reader stays open";
        // Deleting a running thread would end the process; it ends with the process.
        thread = nullptr;
        helper = nullptr;
        return false;
    }
    delete thread;
    thread = nullptr;
    helper = nullptr;
    return true;
}
