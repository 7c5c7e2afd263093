/*
 * Runs the bridge worker: two WebSocketServerManager listeners feed client connections and text
 * messages into one dispatch path. slot_recSocketMessage looks a message up in the handler table,
 * checks the protocol version and consent, then hands it to a handler. Card requests go to
 * CardQueue, whose callback cardsRead builds one reply per protocol version. Face requests go to
 * FaceRequestOwner. Consent decisions release held requests through serveRequest. The destructor
 * answers what is pending first, then stops the listeners, lets the card queue finish before the
 * exit deadline, and only then deletes the parts.
 */
#include "bridge/WebSocketServerThread.h"

#include "bridge/ConsentGate.h"
#include "bridge/FaceRequestOwner.h"
#include "bridge/OriginPolicy.h"
#include "bridge/PageConnections.h"
#include "bridge/Protocol.h"
#include "bridge/Replies.h"
#include "bridge/WebSocketServerManager.h"
#include "config/Settings.h"
#include "idcard/IdCardHelper.h"
#include "idcard/SdtApiLibrary.h"
#include "shell/base/ExitDeadline.h"
#include "shell/base/ImageBase64.h"
#include "shell/base/LogThrottle.h"
#include "shell/base/Version.h"

#include <QDebug>

#include <utility>

namespace {

// Both managers are given this same name.
const QString serverName = QStringLiteral("myServer");

// The bridge thread must end by the exit deadline too: the card read in
// progress gets all of it but this moment.
constexpr qint64 bridgeEndMarginMs = 200;

// The reads of the program's own page take their turns as an origin of their
// own, one no page can name (origins hold no blank).
const QString programPageOrigin = QStringLiteral("program page");

} // namespace

WebSocketServerThread::WebSocketServerThread()
    // Children, so that moving the worker to the bridge thread moves them too.
    : serverManager(new WebSocketServerManager(serverName, QWebSocketServer::NonSecureMode, this))
    , extraServerManager(new WebSocketServerManager(serverName, QWebSocketServer::NonSecureMode, this))
    , pages(new PageConnections({serverManager, extraServerManager}))
    , requestLines(new LogThrottle(this))
    , consentGate(nullptr)
    , cardQueue(
          new CardQueue([this](const ClientId &client) { return pages->isConnected(client); }, requestLines,
              [this](const QList<CardQueue::Request> &answered, int type, IDCardReadData &record) {
                  cardsRead(answered, type, record);
              },
              this))
    , faceRequests(new FaceRequestOwner(*pages, requestLines, this))
    , listeningPort(Protocol::defaultPort)
    , extraListeningPort(Settings::extraPort.get())
    , addresses(listenAddresses(Settings::listenAddress.get()))
{
    // Registering the type by name lets ClientId arguments travel in queued signal connections
    // between the bridge thread and other threads.
    qRegisterMetaType<ClientId>("ClientId");
    // The consent gate is built here rather than in the initialiser list because it needs this
    // policy. The managers get the same policy, so the gate and the handshake check judge origins
    // alike.
    const OriginPolicy originPolicy = OriginPolicy::fromSetting(Settings::allowedOrigins.get());
    consentGate = new ConsentGate(originPolicy, *pages, requestLines, this);
    // Both listeners are wired identically, so a page is served the same way whichever port it
    // came in on.
    for (WebSocketServerManager *manager : {serverManager, extraServerManager}) {
        manager->setOriginPolicy(originPolicy);
        connect(manager, &WebSocketServerManager::clientConnected, consentGate, &ConsentGate::pageCame);
        connect(manager, &WebSocketServerManager::clientMessage, this,
            &WebSocketServerThread::slot_recSocketMessage);
        connect(
            manager, &WebSocketServerManager::signal_error, this, &WebSocketServerThread::slot_serverError);
        connect(
            manager, &WebSocketServerManager::clientDisconnected, faceRequests, &FaceRequestOwner::pageGone);
    }
    connect(consentGate, &ConsentGate::consentWanted, this, &WebSocketServerThread::signal_consentWanted);
    connect(faceRequests, &FaceRequestOwner::opened, this, &WebSocketServerThread::signal_beginCollect);
    connect(faceRequests, &FaceRequestOwner::pageLeft, this, &WebSocketServerThread::signal_faceRequestLeft);
    connect(faceRequests, &FaceRequestOwner::cancelled, this,
        &WebSocketServerThread::signal_faceRequestCancelled);
}

WebSocketServerThread::~WebSocketServerThread()
{
    // This runs before the listeners stop, because pages can only be answered while their
    // connections are still open.
    answerPendingAtShutdown();
    // Pages are told goodbye (1000) at once, whatever the reader is doing.
    for (WebSocketServerManager *manager : {serverManager, extraServerManager}) {
        if (manager->isRunning())
            manager->slot_stop();
    }
    // A deadline that never expires reports -1 and is passed on unchanged. Otherwise the margin is
    // taken off: 3000 ms left gives the queue 2800 ms, and 150 ms left gives it 0.
    const QDeadlineTimer exitDeadline = ExitDeadline::deadline();
    const qint64 remainingMs = exitDeadline.remainingTime();
    cardQueue->finish(
        remainingMs < 0 ? exitDeadline : QDeadlineTimer(qMax<qint64>(0, remainingMs - bridgeEndMarginMs)));
    // The parts that send go before the connections they send through.
    delete faceRequests;
    delete cardQueue;
    delete consentGate;
    delete extraServerManager;
    delete serverManager;
}

QList<QHostAddress> WebSocketServerThread::listenAddresses(const QString &setting)
{
    const QList<QHostAddress> loopback {
        QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)};
    if (setting.trimmed().isEmpty())
        return loopback;
    QList<QHostAddress> addresses;
    // SkipEmptyParts drops the empty strings between adjacent commas. An entry of only blanks
    // becomes "" after trimming, fails setAddress and is warned about.
    for (const QString &entry : setting.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString text = entry.trimmed();
        QHostAddress address;
        if (text == QLatin1String("*"))
            address = QHostAddress(QHostAddress::Any);
        else if (!address.setAddress(text))
            qWarning() << "Setup.ini: listenAddress entry" << text << "is no IP address and is left out";
        // A failed setAddress leaves the address null, so a bad entry is skipped here. The
        // contains check keeps the first of any duplicates.
        if (!address.isNull() && !addresses.contains(address))
            addresses << address;
    }
    if (addresses.isEmpty()) {
        qWarning() << "Setup.ini: listenAddress names no usable address; the bridge serves this machine only";
        return loopback;
    }
    return addresses;
}

quint16 WebSocketServerThread::serverPort() const
{
    return serverManager->serverPort();
}

quint16 WebSocketServerThread::extraServerPort() const
{
    return extraServerManager->serverPort();
}

void WebSocketServerThread::setPorts(int port, int extraPort)
{
    listeningPort = port;
    extraListeningPort = extraPort;
}

void WebSocketServerThread::setCollectingProbe(std::function<bool()> probe)
{
    collectingProbe = std::move(probe);
}

QString WebSocketServerThread::statusReply() const
{
    QList<quint16> ports;
    // A listener that is not running reports port 0 and is left out of the list.
    for (const quint16 listening : {serverPort(), extraServerPort()}) {
        if (listening != 0)
            ports.append(listening);
    }
    // Loaded once for the process (the first read or the start-up check);
    // asking opens no device.
    const bool reader = SdtApiLibrary::instance().isUsable();
    // If no probe was set, the probe is never called and the status reports false.
    const bool collecting = collectingProbe && collectingProbe();
    return Replies::status(QStringLiteral(TOLVANE_VERSION), reader, collecting, ports);
}

void WebSocketServerThread::slot_startwork()
{
    // The second listener starts only with a port in 1..65535 that differs from the first. With
    // extraPort 0 it stays closed without a warning, and with extraPort equal to 10080 it is
    // skipped so the port is not bound twice.
    serverManager->slot_startOn(addresses, listeningPort);
    if (extraListeningPort < 0 || extraListeningPort > 65535)
        qWarning() << "The second port" << extraListeningPort << "is no TCP port; it stays closed";
    else if (extraListeningPort > 0 && extraListeningPort != listeningPort)
        extraServerManager->slot_startOn(addresses, extraListeningPort);
}

const QHash<QString, WebSocketServerThread::Handler> &WebSocketServerThread::handlers()
{
    // Each entry holds the member to call, whether consent is needed, and whether only version 2
    // pages may send it. The static is built once, on first use.
    static const QHash<QString, Handler> table {
        {Protocol::cardRequest, {&WebSocketServerThread::handleCard, true, false}},
        {Protocol::faceRequest, {&WebSocketServerThread::handleFace, true, false}},
        {Protocol::statusRequest, {&WebSocketServerThread::handleStatus, false, false}},
        {Protocol::faceCancel, {&WebSocketServerThread::handleFaceCancel, false, true}},
    };
    return table;
}

void WebSocketServerThread::slot_recSocketMessage(ClientId client, QString message)
{
    PageRequest request;
    request.client = client;
    request.message = message;
    request.origin = pages->origin(client);
    request.version = pages->version(client);
    // The whole message must equal a request name; nothing is parsed out of it.
    const auto handler = handlers().constFind(message);
    if (handler == handlers().constEnd()
        || (handler->versionTwoOnly && request.version != Protocol::Version::Two)) {
        // Version 1 pages were never told of requests they got wrong.
        pages->answer(request, Protocol::Code::unknownRequest, message.left(Protocol::shownRequestLength));
        return;
    }
    // A request the gate does not admit is not served now. Any request it later releases comes
    // back through slot_consentDecided.
    if (handler->needsConsent && !consentGate->admit(request))
        return;
    (this->*(handler->handle))(request);
}

void WebSocketServerThread::serveRequest(const PageRequest &request)
{
    // Called only for requests that already passed the version and consent checks, so it skips
    // both.
    const auto handler = handlers().constFind(request.message);
    if (handler != handlers().constEnd())
        (this->*(handler->handle))(request);
}

void WebSocketServerThread::handleCard(const PageRequest &request)
{
    // The card queue refuses a request when it cannot take it. A version 2 page then gets the busy
    // code, and a version 1 page gets the no-card text.
    if (cardQueue->add({request.client, request.version}, request.origin))
        return;
    if (request.version == Protocol::Version::Two)
        pages->answer(request, Protocol::Code::busy);
    else
        pages->send(request.client, Protocol::noCardText);
}

void WebSocketServerThread::handleStatus(const PageRequest &request)
{
    // Answered at once, also while the reader thread is busy with a card.
    pages->send(request.client, statusReply());
}

void WebSocketServerThread::handleFace(const PageRequest &request)
{
    faceRequests->ask(request);
}

void WebSocketServerThread::handleFaceCancel(const PageRequest &request)
{
    faceRequests->cancel(request);
}

void WebSocketServerThread::slot_readcard()
{
    // The default Request names no page, so cardsRead logs and signals the result but sends no
    // reply for it. Using its own origin gives the program page its own turns, separate from every
    // site.
    cardQueue->add(CardQueue::Request(), programPageOrigin);
}

void WebSocketServerThread::cardsRead(
    const QList<CardQueue::Request> &answered, int type, IDCardReadData &record)
{
    QString photo;
    // Only type 1 looks for a photo, and only when the record's idCard field passes isPhotoName.
    // Otherwise the photo stays empty.
    if (type == 1) {
        photo = IdCardHelper::isPhotoName(record.idCard)
            ? tolvane::imageFileToBase64(IdCardHelper::photoPath(record.idCard))
            : QString();
    }
    const Replies::CardRead read(type, record, photo);
    // Type 1 is the only case that is logged and signalled to the window. Personal data is logged
    // only when the setting equals 1.
    if (type == 1) {
        qInfo().noquote() << "CardInfo is:" << read.logged(Settings::logPersonalData.get() == 1);
        // Told once the photo has been read: the window may remove it then.
        emit signal_DataComplete(type, record);
    }
    // Made once for each version asked.
    QHash<int, QString> replies;
    // Requests that name no page, such as the program page's, are skipped.
    for (const CardQueue::Request &request : answered) {
        if (!request.client.isPage())
            continue;
        // With three version 1 pages and one version 2 page answered together, read.reply is built
        // only twice.
        auto reply = replies.find(int(request.version));
        if (reply == replies.end())
            reply = replies.insert(int(request.version), read.reply(request.version));
        // An empty reply is not sent, so a version may receive no reply for a given result.
        if (!reply->isEmpty())
            pages->send(request.client, *reply);
    }
}

void WebSocketServerThread::slot_serverError(QString ip, uint port, QString errorString)
{
    // The throttle key is per peer address, so repeated errors from one address are limited
    // together.
    requestLines->warn(ip + QStringLiteral(" (connection errors)"),
        QStringLiteral("服务端发送错误,错误信息: %1 (%2 %3)").arg(errorString, ip).arg(port));
}

void WebSocketServerThread::slot_collectForProgram()
{
    faceRequests->askForProgram();
}

void WebSocketServerThread::slot_recCollectFace(quint64 number, QByteArray jpeg)
{
    faceRequests->photo(number, jpeg);
}

void WebSocketServerThread::slot_faceRequestEnded(quint64 number, QString code, QString message)
{
    faceRequests->ended(number, code, message);
}

void WebSocketServerThread::slot_faceNotice(quint64 number, QString event, QString message)
{
    faceRequests->notice(number, event, message);
}

void WebSocketServerThread::slot_consentDecided(QString origin, bool allowed)
{
    // Released requests are served in the order decide returns them, without a second consent
    // check.
    for (const PageRequest &request : consentGate->decide(origin, allowed))
        serveRequest(request);
}

void WebSocketServerThread::answerPendingAtShutdown()
{
    // Version 2 pages learn why their requests end unanswered.
    for (const CardQueue::Request &card : cardQueue->takeAll()) {
        // Only version 2 page requests get the shutdown code. Version 1 pages and the program
        // page's own request are dropped silently.
        if (card.client.isPage() && card.version == Protocol::Version::Two)
            pages->send(card.client, Protocol::finalAnswer(Protocol::cardRequest, Protocol::Code::shutdown));
    }
    // These run after the card queue is emptied, still before the listeners stop in the
    // destructor.
    consentGate->answerAllAtShutdown();
    faceRequests->shutDown();
}
