#include "bridge/WebSocketServerThread.h"

#include "bridge/CardReader.h"
#include "bridge/OriginPolicy.h"
#include "bridge/Protocol.h"
#include "bridge/WebSocketServerManager.h"
#include "config/Settings.h"
#include "idcard/IdCardHelper.h"
#include "idcard/SdtApiLibrary.h"
#include "shell/base/ExitDeadline.h"
#include "shell/base/ImageBase64.h"
#include "shell/base/LogThrottle.h"
#include "shell/base/PersonalData.h"
#include "shell/base/RunLog.h"
#include "shell/base/Version.h"

#include <QDate>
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
    return origin.isEmpty() ? QStringLiteral("no origin") : tolvane::logQuoted(origin);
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
    , listeningPort(Protocol::defaultPort)
    , extraListeningPort(Settings::extraPort.get())
    , addresses(listenAddresses(Settings::listenAddress.get()))
    , originPolicy(OriginPolicy::fromSetting(Settings::allowedOrigins.get()))
    , requestLines(new LogThrottle(this))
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
    answerPendingAtShutdown();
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
    listeningPort = port;
    extraListeningPort = extraPort;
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
    return compactJson({{QStringLiteral("type"), int(Protocol::ReplyType::Status)},
        {QStringLiteral("version"), QStringLiteral(TOLVANE_VERSION)}, {QStringLiteral("reader"), reader},
        {QStringLiteral("collecting"), collecting}, {QStringLiteral("ports"), ports}});
}

void WebSocketServerThread::slot_startwork()
{
    serverManager->slot_startOn(addresses, listeningPort);
    if (extraListeningPort < 0 || extraListeningPort > 65535)
        qWarning() << "The second port" << extraListeningPort << "is no TCP port; it stays closed";
    else if (extraListeningPort > 0 && extraListeningPort != listeningPort)
        extraServerManager->slot_startOn(addresses, extraListeningPort);
}

const QHash<QString, WebSocketServerThread::Handler> &WebSocketServerThread::handlers()
{
    static const QHash<QString, Handler> table {
        {Protocol::cardRequest, {&WebSocketServerThread::handleCard, true, false}},
        {Protocol::faceRequest, {&WebSocketServerThread::handleFace, true, false}},
        {Protocol::statusRequest, {&WebSocketServerThread::handleStatus, false, false}},
        {Protocol::faceCancel, {&WebSocketServerThread::handleFaceCancel, false, true}},
    };
    return table;
}

void WebSocketServerThread::slot_recSocketMessage(QString ip, uint port, QString message)
{
    auto *manager = qobject_cast<WebSocketServerManager *>(sender());
    PageRequest request;
    request.manager = manager;
    request.ip = ip;
    request.port = port;
    request.message = message;
    if (manager) {
        request.origin = manager->clientOrigin(ip, int(port));
        request.version = manager->clientVersion(ip, int(port));
    }
    const auto handler = handlers().constFind(message);
    if (handler == handlers().constEnd()
        || (handler->versionTwoOnly && request.version != Protocol::Version::Two)) {
        // Version 1 pages were never told of requests they got wrong.
        if (request.version == Protocol::Version::Two)
            answer(request, Protocol::Code::unknownRequest, message.left(Protocol::shownRequestLength));
        return;
    }
    if (manager && handler->needsConsent) {
        QString why;
        switch (consentOf(request.origin, &why)) {
        case Consent::Given:
            break;
        case Consent::Wanted:
            parkForConsent(request);
            return;
        case Consent::Refused:
            closeRefusedClient(request, why);
            return;
        }
    }
    (this->*(handler->handle))(request);
}

void WebSocketServerThread::serveRequest(const PageRequest &request)
{
    const auto handler = handlers().constFind(request.message);
    if (handler != handlers().constEnd())
        (this->*(handler->handle))(request);
}

void WebSocketServerThread::send(const PageRequest &request, const QString &text)
{
    if (request.manager)
        request.manager->slot_sendData(request.ip, int(request.port), text);
    else
        sendToClient(request.ip, int(request.port), text);
}

void WebSocketServerThread::answer(
    const PageRequest &request, const QString &code, const QString &requestName)
{
    if (request.version == Protocol::Version::Two)
        send(request, Protocol::finalAnswer(requestName.isNull() ? request.message : requestName, code));
}

void WebSocketServerThread::handleCard(const PageRequest &request)
{
    // Its reply goes back only through the port the request came in on.
    CardRequest card;
    card.manager = request.manager;
    card.ip = request.ip;
    card.port = request.port;
    card.version = request.version;
    queueCardRequest(card, request.origin);
}

void WebSocketServerThread::handleStatus(const PageRequest &request)
{
    // Answered at once, also while the reader thread is busy with a card.
    send(request, statusReply());
}

void WebSocketServerThread::handleFace(const PageRequest &request)
{
    const QString &ip = request.ip;
    const int port = int(request.port);
    const QString &origin = request.origin;
    const bool open = faceRequestOpen();
    const bool samePage
        = open && request.manager == faceRequest.manager && ip == faceRequest.ip && port == faceRequest.port;
    // An origin that names no one page ("null": a file, a sandboxed frame)
    // or none at all never takes over another page's request.
    const bool sameOrigin
        = origin == faceRequest.origin && !origin.isEmpty() && origin != QLatin1String("null");
    if (open && !samePage && !sameOrigin) {
        requestLines->warn(ip + QLatin1Char(' ') + describeOrigin(origin),
            QStringLiteral("Face request of %1 port %2 (%3) refused: the face page serves the request of %4")
                .arg(ip, QString::number(port), describeOrigin(origin), describeOrigin(faceRequest.origin)));
        answer(request, Protocol::Code::busy);
        return;
    }
    int asked = 1;
    if (samePage) {
        asked = faceRequest.asked + 1;
    } else if (open) {
        // Another page of the same site takes the request over.
        answerFaceRequest(Protocol::Code::replaced);
    }
    faceRequest = {request.manager, ip, port, origin, ++faceRequests, true, request.version, asked};
    emit signal_faceRequestOrigin(ip, port, origin, faceRequest.serial);
    emit signal_beginCollect(ip, port);
}

void WebSocketServerThread::handleFaceCancel(const PageRequest &request)
{
    const bool own = faceRequestOpen() && request.manager == faceRequest.manager
        && request.ip == faceRequest.ip && int(request.port) == faceRequest.port;
    if (!own) {
        answer(request, Protocol::Code::nothingToCancel);
        return;
    }
    const quint64 serial = faceRequest.serial;
    answerFaceRequest(Protocol::Code::cancelled);
    emit signal_faceRequestCancelled(request.ip, int(request.port), serial);
    answer(request, Protocol::Code::done);
}

void WebSocketServerThread::answerFaceRequest(const QString &code, const QString &message)
{
    if (!faceRequest.open)
        return;
    faceRequest.open = false;
    if (faceRequest.version != Protocol::Version::Two || !faceRequest.manager)
        return;
    // Each request of the page gets its answer.
    const QString text = Protocol::finalAnswer(Protocol::faceRequest, code, message);
    for (int i = 0; i < faceRequest.asked; ++i)
        faceRequest.manager->slot_sendData(faceRequest.ip, faceRequest.port, text);
}

void WebSocketServerThread::answerPendingAtShutdown()
{
    // Version 2 pages learn why their requests end unanswered.
    QList<CardRequest> cards = answering;
    for (const QList<CardRequest> &batch : qAsConst(waitingReads))
        cards += batch;
    for (const CardRequest &card : qAsConst(cards)) {
        if (!card.forPage && card.version == Protocol::Version::Two)
            sendCardReply(card, Protocol::finalAnswer(Protocol::cardRequest, Protocol::Code::shutdown));
    }
    answering.clear();
    for (const QList<PageRequest> &parked : qAsConst(awaitingConsent)) {
        for (const PageRequest &request : parked)
            answer(request, Protocol::Code::shutdown);
    }
    awaitingConsent.clear();
    if (faceRequestOpen())
        answerFaceRequest(Protocol::Code::shutdown);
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
    } else if (OriginPolicy::siteOrigins(Settings::consentRefused.get()).contains(site)) {
        why = QStringLiteral("the clerk refused its origin");
        consent = Consent::Refused;
    } else if (OriginPolicy::siteOrigins(Settings::consentAllowed.get()).contains(site)) {
        consent = Consent::Given;
    }
    if (refusal)
        *refusal = why;
    return consent;
}

void WebSocketServerThread::parkForConsent(const PageRequest &request)
{
    const QString site = OriginPolicy::normalised(request.origin);
    auto parked = awaitingConsent.find(site);
    if (parked == awaitingConsent.end()) {
        if (awaitingConsent.size() >= maxOriginsAwaitingConsent) {
            closeRefusedClient(request, QStringLiteral("too many web sites wait for the clerk's decision"));
            return;
        }
        parked = awaitingConsent.insert(site, {});
        requestLines->info(tolvane::logQuoted(site),
            QStringLiteral("Pages of %1 wait for the clerk to allow or refuse their origin")
                .arg(tolvane::logQuoted(site)));
        emit signal_consentWanted(site);
    }
    if (parked->size() >= maxWaitingPerOrigin) {
        // As with a full queue of reads: the card request is answered at once.
        if (request.message == Protocol::cardRequest)
            send(request,
                request.version == Protocol::Version::Two
                    ? Protocol::finalAnswer(Protocol::cardRequest, Protocol::Code::busy)
                    : Protocol::noCardText);
        else
            answer(request, Protocol::Code::busy);
        return;
    }
    parked->append(request);
    // The person at the counter is to look at the clerk's screen.
    if (request.version == Protocol::Version::Two)
        send(request, Protocol::notice(request.message, Protocol::Event::awaitingConsent));
}

void WebSocketServerThread::slot_consentDecided(QString origin, bool allowed)
{
    const QList<PageRequest> parked = awaitingConsent.take(origin);
    if (!allowed) {
        requestLines->warn(tolvane::logQuoted(origin),
            QStringLiteral("Pages of %1 are closed with 1008: the clerk did not allow their origin")
                .arg(tolvane::logQuoted(origin)));
        for (const PageRequest &request : parked)
            answer(request, Protocol::Code::notAllowed);
        for (WebSocketServerManager *manager : {serverManager, extraServerManager})
            manager->closeClientsOf(
                origin, QWebSocketProtocol::CloseCodePolicyViolated, Protocol::notAllowedCloseReason);
        return;
    }
    for (const PageRequest &request : parked) {
        if (request.manager->hasClient(request.ip, int(request.port)))
            serveRequest(request);
    }
}

void WebSocketServerThread::closeRefusedClient(const PageRequest &request, const QString &why)
{
    requestLines->warn(request.ip + QLatin1Char(' ') + describeOrigin(request.origin),
        QStringLiteral("Closed the page of origin %1 from %2 %3 with 1008: %4")
            .arg(tolvane::logQuoted(request.origin), request.ip, QString::number(request.port), why));
    if (!request.message.isEmpty())
        answer(request, Protocol::Code::notAllowed);
    request.manager->closeClient(request.ip, int(request.port), QWebSocketProtocol::CloseCodePolicyViolated,
        Protocol::notAllowedCloseReason);
}

void WebSocketServerThread::clientCame(WebSocketServerManager *manager, const QString &ip, int port)
{
    // A page of a refused origin learns so at once, and its client stops retrying.
    PageRequest request;
    request.manager = manager;
    request.ip = ip;
    request.port = uint(port);
    request.origin = manager->clientOrigin(ip, port);
    QString why;
    if (consentOf(request.origin, &why) == Consent::Refused)
        closeRefusedClient(request, why);
}

void WebSocketServerThread::noteCardRead(int type, IDCardReadData &cardData, QString *photoBase64)
{
    if (type != 1)
        return;
    const QJsonObject card {{QStringLiteral("Name"), cardData.name}, {QStringLiteral("Sex"), cardData.sex},
        {QStringLiteral("Nation"), cardData.nation}, {QStringLiteral("Birthday"), cardData.birthday},
        {QStringLiteral("Address"), cardData.address}, {QStringLiteral("IDCard"), cardData.idCard}};
    qInfo().noquote() << "CardInfo is:"
                      << compactJson(
                             Settings::logPersonalData.get() == 1 ? card : maskedCardRecord(cardData));
    *photoBase64 = IdCardHelper::isPhotoName(cardData.idCard)
        ? tolvane::imageFileToBase64(IdCardHelper::photoPath(cardData.idCard))
        : QString();
    // Told once the photo has been read: the window may remove it then.
    emit signal_DataComplete(type, cardData);
}

QString WebSocketServerThread::cardReply(
    int type, const IDCardReadData &cardData, const QString &photoBase64, Protocol::Version version)
{
    const bool two = version == Protocol::Version::Two;
    switch (type) {
    case 1: {
        QJsonObject card {{QStringLiteral("Name"), cardData.name}, {QStringLiteral("Sex"), cardData.sex},
            {QStringLiteral("Nation"), cardData.nation}, {QStringLiteral("Birthday"), cardData.birthday},
            {QStringLiteral("Address"), cardData.address}, {QStringLiteral("IDCard"), cardData.idCard},
            {QStringLiteral("type"), int(Protocol::ReplyType::Card)},
            {QStringLiteral("ImgCode"), photoBase64}};
        if (two)
            addValidity(card, cardData);
        return compactJson(card);
    }
    case 2:
        return two ? Protocol::finalAnswer(Protocol::cardRequest, Protocol::Code::noCard)
                   : Protocol::noCardText;
    case 3:
        return two ? Protocol::finalAnswer(Protocol::cardRequest, Protocol::Code::noReader)
                   : Protocol::noReaderText;
    default:
        return QString();
    }
}

void WebSocketServerThread::addValidity(QJsonObject &card, const IDCardReadData &cardData)
{
    // The reader's text gives them as items 6 to 8; an older card's text may end before.
    if (cardData.itemCount < 9)
        return;
    card.insert(QStringLiteral("Issuer"), cardData.extra1);
    card.insert(QStringLiteral("ValidFrom"), cardData.extra2);
    card.insert(QStringLiteral("ValidTo"), cardData.extra3);
    const QString validTo = cardData.extra3.trimmed();
    if (validTo == QStringLiteral("长期")) {
        card.insert(QStringLiteral("Expired"), false);
        return;
    }
    const QDate until = QDate::fromString(validTo, QStringLiteral("yyyyMMdd"));
    if (validTo.size() != 8 || !until.isValid()) {
        qWarning().noquote() << QStringLiteral("Card valid until %1: neither a date nor for life; "
                                               "the reply says nothing of its expiry")
                                    .arg(tolvane::logQuoted(validTo));
        return;
    }
    card.insert(QStringLiteral("Expired"), until < QDate::currentDate());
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
        {QStringLiteral("IDCard"), tolvane::maskedIdNumber(cardData.idCard)}};
}

void WebSocketServerThread::slot_recCardData(int type, IDCardReadData &cardData)
{
    QString photo;
    noteCardRead(type, cardData, &photo);
    const QString reply = cardReply(type, cardData, photo, Protocol::Version::One);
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
            sendCardReply(request,
                request.version == Protocol::Version::Two
                    ? Protocol::finalAnswer(Protocol::cardRequest, Protocol::Code::busy)
                    : Protocol::noCardText);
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
            requestLines->info(request->ip,
                QStringLiteral("Card request of %1 %2 dropped: the page has gone")
                    .arg(request->ip)
                    .arg(request->port));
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
    QString photo;
    noteCardRead(type, cardData, &photo);
    // Made once for each version asked.
    QHash<int, QString> replies;
    for (const CardRequest &request : answered) {
        if (request.forPage)
            continue;
        auto reply = replies.find(int(request.version));
        if (reply == replies.end())
            reply = replies.insert(int(request.version), cardReply(type, cardData, photo, request.version));
        if (!reply->isEmpty())
            sendCardReply(request, *reply);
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
    requestLines->warn(ip + QStringLiteral(" (connection errors)"),
        QStringLiteral("服务端发送错误,错误信息: %1 (%2 %3)").arg(errorString, ip).arg(port));
}

void WebSocketServerThread::slot_recCollectFace(int type, FaceReadData &faceData)
{
    Q_UNUSED(type)
    const QString reply = compactJson({{QStringLiteral("ImgCode"), faceData.imageBase64},
        {QStringLiteral("type"), int(Protocol::ReplyType::Face)}});
    if (faceRequest.manager && faceData.ip == faceRequest.ip && faceData.port == faceRequest.port) {
        // On version 2 each request of the page gets its answer.
        const int answers = faceRequest.version == Protocol::Version::Two ? faceRequest.asked : 1;
        for (int i = 0; i < answers; ++i)
            faceRequest.manager->slot_sendData(faceData.ip, faceData.port, reply);
        faceRequest.open = false;
        return;
    }
    sendToClient(faceData.ip, faceData.port, reply);
}

void WebSocketServerThread::slot_clientGone(QString ip, int port)
{
    if (!faceRequest.open || sender() != faceRequest.manager || ip != faceRequest.ip
        || port != faceRequest.port)
        return;
    faceRequest.open = false;
    emit signal_faceRequesterGone(ip, port);
}

void WebSocketServerThread::slot_faceRequestEnded(
    QString ip, int port, quint64 serial, QString code, QString message)
{
    if (serial != faceRequest.serial || ip != faceRequest.ip || port != faceRequest.port)
        return;
    if (code.isEmpty())
        faceRequest.open = false;
    else
        answerFaceRequest(code, message);
}

void WebSocketServerThread::slot_faceNotice(
    QString ip, int port, quint64 serial, QString event, QString message)
{
    if (!faceRequestOpen() || serial != faceRequest.serial || ip != faceRequest.ip || port != faceRequest.port
        || faceRequest.version != Protocol::Version::Two || event.isEmpty())
        return;
    faceRequest.manager->slot_sendData(ip, port, Protocol::notice(Protocol::faceRequest, event, message));
}

void WebSocketServerThread::sendToClient(const QString &ip, int port, const QString &message)
{
    // Both tables can hold the key (see sendCardReply); a manager that does not
    // know it drops the message.
    serverManager->slot_sendData(ip, port, message);
    extraServerManager->slot_sendData(ip, port, message);
}
