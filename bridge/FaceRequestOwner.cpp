/*
 * Keeps the single open face request and routes the face page's reports, which name a request by
 * number, to the page that asked for it. Each open() takes the next number, starting at 1, so a
 * report carrying an older number finds no match and is dropped. ask() refuses a page as busy,
 * lets it join the open request, or replaces that request. close() marks the request ended and,
 * for a version 2 page given a code, sends that final answer once per request the page sent. A
 * page's request counts as open only while its page stays connected, while its open flag stays set
 * until pageGone() or another close.
 */
#include "bridge/FaceRequestOwner.h"
#include "bridge/OriginPolicy.h"

#include "bridge/PageConnections.h"
#include "bridge/Replies.h"
#include "shell/base/LogThrottle.h"
#include "shell/base/RunLog.h"

#include <QDebug>

FaceRequestOwner::FaceRequestOwner(const PageConnections &connections, LogThrottle *lines, QObject *parent)
    : QObject(parent)
    , pages(connections)
    , requestLines(lines)
{
}

bool FaceRequestOwner::isOpen() const
{
    // The clerk's own request has a non-page client and depends only on the open flag.
    return current.open && (!current.client.isPage() || pages.isConnected(current.client));
}

quint64 FaceRequestOwner::openRequest() const
{
    // 0 never names a live request, because lastNumber is incremented before its first use.
    return isOpen() ? current.number : 0;
}

void FaceRequestOwner::ask(const PageRequest &request)
{
    const bool wasOpen = isOpen();
    // forPage is false while the clerk's own request is open, so any page takes that request over.
    const bool forPage = wasOpen && current.client.isPage();
    const bool samePage = wasOpen && request.client == current.client;
    // An origin that names no one page ("null": a file, a sandboxed frame)
    // or none at all never takes over another page's request.
    const bool sameOrigin = request.origin == current.origin && !request.origin.isEmpty()
        && request.origin != QLatin1String("null");
    if (forPage && !samePage && !sameOrigin) {
        requestLines->warn(request.client.ip + QLatin1Char(' ') + OriginPolicy::logName(request.origin),
            QStringLiteral("Face request of %1 (%2) refused: the face page serves request %3 of %4")
                .arg(request.client.describe(), OriginPolicy::logName(request.origin))
                .arg(current.number)
                .arg(OriginPolicy::logName(current.origin)));
        pages.answer(request, Protocol::Code::busy);
        return;
    }
    // Joining keeps the number and raises `asked`, which later decides how many copies of the
    // answer the page gets; opened is emitted again so the face page serves it.
    if (samePage) {
        ++current.asked;
        emit opened(current.number, current.origin, true);
        return;
    }
    // A request whose page has disconnected is not open here, so it is overwritten by open()
    // without a replaced answer.
    if (wasOpen)
        close(QStringLiteral("replaced"), Protocol::Code::replaced);
    open(request.client, request.origin, request.version);
}

void FaceRequestOwner::askForProgram()
{
    // A request that is open keeps being served.
    if (isOpen())
        return;
    // A null client, no origin and version 1, so close() and photo() never send anything to a page
    // for it.
    open(ClientId(), QString(), Protocol::Version::One);
}

void FaceRequestOwner::open(const ClientId &client, const QString &origin, Protocol::Version version)
{
    // `asked` starts at 1 for the request that opened it.
    current = Request {++lastNumber, client, origin, version, 1, true};
    if (client.isPage())
        qInfo().noquote() << QStringLiteral("Face request %1 of %2 (%3) opened")
                                 .arg(current.number)
                                 .arg(client.describe(), OriginPolicy::logName(origin));
    else
        qInfo().noquote() << QStringLiteral("Face request %1 of the clerk opened").arg(current.number);
    emit opened(current.number, origin, client.isPage());
}

void FaceRequestOwner::close(const QString &why, const QString &code, const QString &message)
{
    // Returns at once when nothing is open, so a request is never closed twice.
    if (!current.open)
        return;
    current.open = false;
    qInfo().noquote() << QStringLiteral("Face request %1 ended: %2").arg(current.number).arg(why);
    // Version 1 pages, and closes without a code, get only the log line.
    if (code.isEmpty() || current.version != Protocol::Version::Two)
        return;
    // Each request of the page gets its answer.
    const QString text = Protocol::finalAnswer(Protocol::faceRequest, code, message);
    for (int i = 0; i < current.asked; ++i)
        pages.send(current.client, text);
}

void FaceRequestOwner::cancel(const PageRequest &request)
{
    if (!isOpen() || request.client != current.client || !request.client.isPage()) {
        pages.answer(request, Protocol::Code::nothingToCancel);
        return;
    }
    const quint64 number = current.number;
    // The cancelled request is answered first; the cancel message itself is then answered as done.
    close(QStringLiteral("cancelled by its page"), Protocol::Code::cancelled);
    emit cancelled(number);
    pages.answer(request, Protocol::Code::done);
}

void FaceRequestOwner::pageGone(const ClientId &client)
{
    // Checks the open flag rather than isOpen(), because isOpen() is already false once the page
    // has disconnected, which is exactly this case.
    if (!current.open || !current.client.isPage() || client != current.client)
        return;
    close(QStringLiteral("its page has gone"));
    emit pageLeft(current.number);
}

void FaceRequestOwner::photo(quint64 number, const QByteArray &jpeg)
{
    // The number belongs to a request that has ended or been replaced.
    if (!current.open || number != current.number) {
        qInfo().noquote()
            << QStringLiteral("A photo for face request %1, which has ended, is not sent").arg(number);
        return;
    }
    // Version 1 pages were always sent one photo.
    const int answers = current.version == Protocol::Version::Two ? current.asked : 1;
    // For the clerk's own request the photo goes to no page; the request is simply closed.
    if (current.client.isPage()) {
        const QString reply = Replies::face(jpeg);
        for (int i = 0; i < answers; ++i)
            pages.send(current.client, reply);
    }
    close(QStringLiteral("photo sent"));
}

void FaceRequestOwner::notice(quint64 number, const QString &event, const QString &message)
{
    // Only version 2 pages get notices, and only for a non-empty event.
    if (!isOpen() || number != current.number || current.version != Protocol::Version::Two || event.isEmpty())
        return;
    pages.send(current.client, Protocol::notice(Protocol::faceRequest, event, message));
}

void FaceRequestOwner::ended(quint64 number, const QString &code, const QString &message)
{
    if (number != current.number)
        return;
    // When no code is given the log reason falls back to a fixed text; close() ignores the call if
    // the request has already ended.
    close(code.isEmpty() ? QStringLiteral("ended on the face page") : code, code, message);
}

void FaceRequestOwner::shutDown()
{
    // A request whose page has already disconnected is not open, and gets no shutdown answer.
    if (isOpen())
        close(QStringLiteral("the program ends"), Protocol::Code::shutdown);
}
