#include "WebSocketServerThread.h"

#include "CardReader.h"
#include "ExitDeadline.h"
#include "IdCardHelper.h"
#include "ImageBase64.h"
#include "OriginPolicy.h"
#include "RunLog.h"
#include "SdtApiLibrary.h"
#include "Settings.h"
#include "Version.h"
#include "WebSocketServerManager.h"

#include <QDebug>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <utility>

namespace {

const QString serverName = QStringLiteral("myServer");

// The bridge thread must end by the exit deadline too: the card read in
// progress gets all of it but this moment.
constexpr qint64 bridgeEndMarginMs = 200;

// The reads of the program's own page take their turns as an origin of their
// own, one no page can name (origins hold no blank).
const QString programPageOrigin = QStringLiteral("program page");

// How the log names a page's origin.
QString describeOrigin(const QString &origin)
{
    return origin.isEmpty() ? QStringLiteral("no origin") : logQuoted(origin);
}

// Compact, keys in ascending order, UTF-8 as it is, "/" unescaped.
QString compactJson(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

WebSocketServerThread::WebSocketServerThread()
    // Children, so that moving the worker to the bridge thread moves them too.
    : cardReader(new CardReader(this))
    , serverManager(new WebSocketServerManager(serverName, QWebSocketServer::NonSecureMode, this))
    , extraServerManager(new WebSocketServerManager(serverName, QWebSocketServer::NonSecureMode, this))
    , port(10080)
    , extraPort(::extraPort.get())
    , addresses(listenAddresses(::listenAddress.get()))
    , originPolicy(OriginPolicy::fromSetting(::allowedOrigins.get()))
{
    connect(cardReader, &CardReader::cardRead, this, &WebSocketServerThread::cardRead);
    for (WebSocketServerManager *manager : {serverManager, extraServerManager}) {
        manager->setOriginPolicy(originPolicy);
        connect(manager, &WebSocketServerManager::signal_conncted, this,
            [this, manager](const QString &ip, int port) { clientCame(manager, ip, port); });
        connect(manager, &WebSocketServerManager::signal_textMessageReceived, this,
            &WebSocketServerThread::slot_recSocketMessage);
        connect(
            manager, &WebSocketServerManager::signal_error, this, &WebSocketServerThread::slot_serverError);
        connect(manager, &WebSocketServerManager::signal_disconncted, this,
            &WebSocketServerThread::slot_clientGone);
    }
}

WebSocketServerThread::~WebSocketServerThread()
{
    // Pages are told goodbye (1000) at once, whatever the reader is doing.
    for (WebSocketServerManager *manager : {serverManager, extraServerManager}) {
        if (manager->isRunning())
            manager->slot_stop();
    }
    waitingReads.clear();
    readTurns.clear();
    const QDeadlineTimer exitDeadline = ExitDeadline::deadline();
    const qint64 remainingMs = exitDeadline.remainingTime();
    cardReader->finish(
        remainingMs < 0 ? exitDeadline : QDeadlineTimer(qMax<qint64>(0, remainingMs - bridgeEndMarginMs)));
    delete extraServerManager;
    delete serverManager;
    delete cardReader;
}

QList<QHostAddress> WebSocketServerThread::listenAddresses(const QString &setting)
{
    const QList<QHostAddress> loopback {
        QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)};
    if (setting.trimmed().isEmpty())
        return loopback;
    QList<QHostAddress> addresses;
    for (const QString &entry : setting.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString text = entry.trimmed();
        QHostAddress address;
        if (text == QLatin1String("*"))
            address = QHostAddress(QHostAddress::Any);
        else if (!address.setAddress(text))
            qWarning() << "Setup.ini: listenAddress entry" << text << "is no IP address and is left out";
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
    this->port = port;
    this->extraPort = extraPort;
}

void WebSocketServerThread::setCollectingProbe(std::function<bool()> probe)
{
    collectingProbe = std::move(probe);
}

QString WebSocketServerThread::statusReply() const
{
    QJsonArray ports;
    for (const quint16 listening : {serverPort(), extraServerPort()}) {
        if (listening != 0)
            ports.append(int(listening));
    }
    // Loaded once for the process (the first read or the start-up check);
    // asking opens no device.
    const bool reader = SdtApiLibrary::instance().isUsable();
    const bool collecting = collectingProbe && collectingProbe();
    return compactJson({{QStringLiteral("type"), 0},
        {QStringLiteral("version"), QStringLiteral(TOLVANE_VERSION)}, {QStringLiteral("reader"), reader},
        {QStringLiteral("collecting"), collecting}, {QStringLiteral("ports"), ports}});
}

void WebSocketServerThread::slot_startwork()
{
    serverManager->slot_startOn(addresses, port);
    if (extraPort < 0 || extraPort > 65535)
        qWarning() << "extraPort" << extraPort << "is no port; the second port stays closed";
    else if (extraPort > 0 && extraPort != port)
        extraServerManager->slot_startOn(addresses, extraPort);
}

void WebSocketServerThread::slot_recSocketMessage(QString ip, uint port, QString message)
{
    auto *manager = qobject_cast<WebSocketServerManager *>(sender());
    const QString origin = manager ? manager->clientOrigin(ip, int(port)) : QString();
    if (manager && (message == QLatin1String("ID_CARD_RED") || message == QLatin1String("ID_FACE_RED"))) {
        QString why;
        switch (consentOf(origin, &why)) {
        case Consent::Given:
            break;
        case Consent::Wanted:
            parkForConsent(manager, ip, port, origin, message);
            return;
        case Consent::Refused:
            closeRefusedClient(manager, ip, port, origin, why);
            return;
        }
    }
    serveRequest(manager, ip, port, origin, message);
}

void WebSocketServerThread::serveRequest(WebSocketServerManager *manager, const QString &ip, uint port,
    const QString &origin, const QString &message)
{
    if (message == QLatin1String("ID_CARD_RED")) {
        // Its reply goes back only through the port the request came in on.
        CardRequest request;
        request.manager = manager;
        request.ip = ip;
        request.port = port;
        queueCardRequest(request, origin);
    } else if (message == QLatin1String("ID_FACE_RED")) {
        const bool samePage = ip == faceRequest.ip && int(port) == faceRequest.port;
        // An origin that names no one page ("null": a file, a sandboxed frame)
        // or none at all never takes over another page's request.
        const bool sameOrigin
            = origin == faceRequest.origin && !origin.isEmpty() && origin != QLatin1String("null");
        if (faceRequestOpen() && !samePage && !sameOrigin) {
            qWarning().noquote() << QStringLiteral(
                "Face request of %1 port %2 (%3) refused: the face page serves "
                "the request of %4")
                                        .arg(ip, QString::number(port), describeOrigin(origin),
                                            describeOrigin(faceRequest.origin));
            return;
        }
        faceRequest = {manager, ip, int(port), origin, ++faceRequests, true};
        emit signal_faceRequestOrigin(ip, int(port), origin, faceRequest.serial);
        emit signal_beginCollect(ip, int(port));
    } else if (message == QLatin1String("TOLVANE_STATUS")) {
        // Answered at once, also while the reader thread is busy with a card.
        if (manager)
            manager->slot_sendData(ip, port, statusReply());
        else
            sendToClient(ip, int(port), statusReply());
    }
}

WebSocketServerThread::Consent WebSocketServerThread::consentOf(const QString &origin, QString *refusal) const
{
    if (!originPolicy.needsConsent(origin))
        return Consent::Given;
    const QString site = OriginPolicy::normalised(origin);
    QString why;
    Consent consent = Consent::Wanted;
    if (site == QLatin1String("null")) {
        why = QStringLiteral("pages of origin null (files, sandboxed frames) are served only where "
                             "allowedOrigins names null");
        consent = Consent::Refused;
    } else if (!OriginPolicy::isSiteOrigin(site)) {
        why = QStringLiteral("its origin names no one web site");
        consent = Consent::Refused;
    } else if (OriginPolicy::siteOrigins(::consentRefused.get()).contains(site)) {
        why = QStringLiteral("the clerk refused its origin");
        consent = Consent::Refused;
    } else if (OriginPolicy::siteOrigins(::consentAllowed.get()).contains(site)) {
        consent = Consent::Given;
    }
    if (refusal)
        *refusal = why;
    return consent;
}

void WebSocketServerThread::parkForConsent(WebSocketServerManager *manager, const QString &ip, uint port,
    const QString &origin, const QString &message)
{
    const QString site = OriginPolicy::normalised(origin);
    auto parked = awaitingConsent.find(site);
    if (parked == awaitingConsent.end()) {
        if (awaitingConsent.size() >= maxOriginsAwaitingConsent) {
            closeRefusedClient(manager, ip, port, origin,
                QStringLiteral("too many web sites wait for the clerk's decision"));
            return;
        }
        parked = awaitingConsent.insert(site, {});
        qInfo().noquote() << QStringLiteral("Pages of %1 wait for the clerk to allow or refuse their origin")
                                 .arg(logQuoted(site));
        emit signal_consentWanted(site);
    }
    if (parked->size() >= maxWaitingPerOrigin) {
        // As with a full queue of reads: the card request is answered at once.
        if (message == QLatin1String("ID_CARD_RED"))
            manager->slot_sendData(ip, int(port), QStringLiteral("false"));
        return;
    }
    parked->append({manager, ip, port, message});
}

void WebSocketServerThread::slot_consentDecided(QString origin, bool allowed)
{
    const QList<ParkedRequest> parked = awaitingConsent.take(origin);
    if (!allowed) {
        qWarning().noquote() << QStringLiteral("Pages of %1 are closed with 1008: the clerk did not allow "
                                               "their origin")
                                    .arg(logQuoted(origin));
        for (WebSocketServerManager *manager : {serverManager, extraServerManager})
            manager->closeClientsOf(
                origin, QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("origin not allowed"));
        return;
    }
    for (const ParkedRequest &request : parked) {
        if (request.manager->hasClient(request.ip, int(request.port)))
            serveRequest(request.manager, request.ip, request.port,
                request.manager->clientOrigin(request.ip, int(request.port)), request.message);
    }
}

void WebSocketServerThread::closeRefusedClient(
    WebSocketServerManager *manager, const QString &ip, uint port, const QString &origin, const QString &why)
{
    qWarning().noquote() << QStringLiteral("Closed the page of origin %1 from %2 %3 with 1008: %4")
                                .arg(logQuoted(origin), ip, QString::number(port), why);
    manager->closeClient(
        ip, int(port), QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("origin not allowed"));
}

void WebSocketServerThread::clientCame(WebSocketServerManager *manager, const QString &ip, int port)
{
    // A page of a refused origin learns so at once, and its client stops retrying.
    const QString origin = manager->clientOrigin(ip, port);
    QString why;
    if (consentOf(origin, &why) == Consent::Refused)
        closeRefusedClient(manager, ip, uint(port), origin, why);
}

QString WebSocketServerThread::cardReply(int type, IDCardReadData &cardData)
{
    switch (type) {
    case 1: {
        QJsonObject card {{QStringLiteral("Name"), cardData.name}, {QStringLiteral("Sex"), cardData.sex},
            {QStringLiteral("Nation"), cardData.nation}, {QStringLiteral("Birthday"), cardData.birthday},
            {QStringLiteral("Address"), cardData.address}, {QStringLiteral("IDCard"), cardData.idCard}};
        qInfo().noquote() << "CardInfo is:"
                          << compactJson(::logPersonalData.get() == 1 ? card : maskedCardRecord(cardData));
        card.insert(QStringLiteral("type"), 1);
        card.insert(QStringLiteral("ImgCode"),
            IdCardHelper::isPhotoName(cardData.idCard) ? imageFileToBase64(QDir::currentPath()
                + QStringLiteral("/cardphoto/") + cardData.idCard + QStringLiteral(".jpg"))
                                                       : QString());
        // Told once the photo has been read: the window may remove it then.
        emit signal_DataComplete(type, cardData);
        return compactJson(card);
    }
    case 2:
        return QStringLiteral("false");
    case 3:
        return QStringLiteral("error");
    default:
        return QString();
    }
}

QJsonObject WebSocketServerThread::maskedCardRecord(const IDCardReadData &cardData)
{
    // Nothing here, alone or together, gives the ID number back: the birth
    // date is part of it and is left out.
    const auto firstOf = [](const QString &text, int count, const QString &mark) {
        return text.isEmpty() ? QString() : text.left(count) + mark;
    };
    return {{QStringLiteral("Name"), firstOf(cardData.name, 1, QStringLiteral("*"))},
        {QStringLiteral("Sex"), cardData.sex}, {QStringLiteral("Nation"), cardData.nation},
        {QStringLiteral("Address"), firstOf(cardData.address, 6, QStringLiteral("…"))},
        {QStringLiteral("IDCard"), cardData.idCard.right(4)}};
}

void WebSocketServerThread::slot_recCardData(int type, IDCardReadData &cardData)
{
    const QString reply = cardReply(type, cardData);
    if (!reply.isEmpty())
        sendToClient(cardData.ip, cardData.port, reply);
}

void WebSocketServerThread::slot_readcard()
{
    CardRequest request;
    request.forPage = true;
    queueCardRequest(request, programPageOrigin);
}

void WebSocketServerThread::queueCardRequest(const CardRequest &request, const QString &origin)
{
    auto waiting = waitingReads.find(origin);
    const bool full = waiting == waitingReads.end() ? readTurns.size() >= maxWaitingOrigins
                                                    : waiting->size() >= maxWaitingPerOrigin;
    if (full) {
        if (!refusalsLogged.contains(origin)) {
            refusalsLogged.insert(origin);
            qWarning().noquote() << QStringLiteral(
                "Card requests of %1 are answered \"false\" until its next read: "
                "too many wait for the reader")
                                        .arg(describeOrigin(origin));
        }
        if (!request.forPage)
            sendCardReply(request, QStringLiteral("false"));
        return;
    }
    if (waiting == waitingReads.end()) {
        waiting = waitingReads.insert(origin, {});
        readTurns.enqueue(origin);
    }
    waiting->append(request);
    readNextCard();
}

void WebSocketServerThread::readNextCard()
{
    while (!cardReading && !readTurns.isEmpty()) {
        const QString origin = readTurns.dequeue();
        refusalsLogged.remove(origin);
        QList<CardRequest> batch = waitingReads.take(origin);
        for (auto request = batch.begin(); request != batch.end();) {
            if (request->forPage || isConnected(*request)) {
                ++request;
                continue;
            }
            qDebug() << "Card request of" << request->ip << request->port << "dropped: the page has gone";
            request = batch.erase(request);
        }
        if (batch.isEmpty())
            continue;
        cardReading = true;
        answering = batch;
        const CardRequest &first = batch.first();
        if (first.forPage)
            cardReader->readForPage();
        else
            cardReader->readForClient(first.ip, first.port);
    }
}

void WebSocketServerThread::cardRead(int type, IDCardReadData &cardData)
{
    // The reader goes on with the next origin's read while this one's replies are made.
    const QList<CardRequest> answered = answering;
    answering.clear();
    cardReading = false;
    readNextCard();
    const QString reply = cardReply(type, cardData);
    if (reply.isEmpty())
        return;
    for (const CardRequest &request : answered) {
        if (!request.forPage)
            sendCardReply(request, reply);
    }
}

void WebSocketServerThread::sendCardReply(const CardRequest &request, const QString &reply)
{
    // The system may give one local port to a connection to each of our
    // ports: a card reply goes only through the port of its request.
    if (request.manager)
        request.manager->slot_sendData(request.ip, request.port, reply);
    else
        sendToClient(request.ip, int(request.port), reply);
}

bool WebSocketServerThread::isConnected(const CardRequest &request) const
{
    if (request.manager)
        return request.manager->hasClient(request.ip, int(request.port));
    return serverManager->hasClient(request.ip, int(request.port))
        || extraServerManager->hasClient(request.ip, int(request.port));
}

bool WebSocketServerThread::faceRequestOpen() const
{
    return faceRequest.open && faceRequest.manager
        && faceRequest.manager->hasClient(faceRequest.ip, faceRequest.port);
}

void WebSocketServerThread::slot_serverError(QString ip, uint port, QString errorString)
{
    Q_UNUSED(ip)
    Q_UNUSED(port)
    qDebug() << QStringLiteral("服务端发送错误,错误信息: ") + errorString;
}

void WebSocketServerThread::slot_recCollectFace(int type, FaceReadData &faceData)
{
    Q_UNUSED(type)
    const QJsonObject reply {{QStringLiteral("ImgCode"), faceData.imageBase64}, {QStringLiteral("type"), 2}};
    if (faceRequest.manager && faceData.ip == faceRequest.ip && faceData.port == faceRequest.port) {
        faceRequest.manager->slot_sendData(faceData.ip, faceData.port, compactJson(reply));
        return;
    }
    sendToClient(faceData.ip, faceData.port, compactJson(reply));
}

void WebSocketServerThread::slot_clientGone(QString ip, int port)
{
    if (!faceRequest.open || sender() != faceRequest.manager || ip != faceRequest.ip
        || port != faceRequest.port)
        return;
    faceRequest.open = false;
    emit signal_faceRequesterGone(ip, port);
}

void WebSocketServerThread::slot_faceRequestEnded(QString ip, int port, quint64 serial)
{
    if (serial == faceRequest.serial && ip == faceRequest.ip && port == faceRequest.port)
        faceRequest.open = false;
}

void WebSocketServerThread::sendToClient(const QString &ip, int port, const QString &message)
{
    // Both tables can hold the key (see sendCardReply); a manager that does not
    // know it drops the message.
    serverManager->slot_sendData(ip, port, message);
    extraServerManager->slot_sendData(ip, port, message);
}
