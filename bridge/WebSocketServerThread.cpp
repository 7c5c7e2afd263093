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
{
    connect(cardReader, &CardReader::cardRead, this, &WebSocketServerThread::cardRead);
    const OriginPolicy origins = OriginPolicy::fromSetting(::allowedOrigins.get());
    for (WebSocketServerManager *manager : {serverManager, extraServerManager}) {
        manager->setOriginPolicy(origins);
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
    cardRequests.clear();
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
    if (message == QLatin1String("ID_CARD_RED")) {
        // Its reply goes back only through the port the request came in on.
        CardRequest request;
        request.manager = qobject_cast<WebSocketServerManager *>(sender());
        request.ip = ip;
        request.port = port;
        cardRequests.enqueue(request);
        readNextCard();
    } else if (message == QLatin1String("ID_FACE_RED")) {
        faceRequestManager = qobject_cast<WebSocketServerManager *>(sender());
        faceRequestIp = ip;
        faceRequestPort = int(port);
        emit signal_beginCollect(ip, int(port));
    } else if (message == QLatin1String("TOLVANE_STATUS")) {
        // Answered at once, also while the reader thread is busy with a card.
        if (auto *manager = qobject_cast<WebSocketServerManager *>(sender()))
            manager->slot_sendData(ip, port, statusReply());
        else
            sendToClient(ip, int(port), statusReply());
    }
}

void WebSocketServerThread::slot_recCardData(int type, IDCardReadData &cardData)
{
    switch (type) {
    case 1: {
        emit signal_DataComplete(type, cardData);
        QJsonObject card {{QStringLiteral("Name"), cardData.name}, {QStringLiteral("Sex"), cardData.sex},
            {QStringLiteral("Nation"), cardData.nation}, {QStringLiteral("Birthday"), cardData.birthday},
            {QStringLiteral("Address"), cardData.address}, {QStringLiteral("IDCard"), cardData.idCard}};
        const QString logText = compactJson(card);
        card.insert(QStringLiteral("type"), 1);
        card.insert(QStringLiteral("ImgCode"),
            IdCardHelper::isPhotoName(cardData.idCard) ? imageFileToBase64(QDir::currentPath()
                + QStringLiteral("/cardphoto/") + cardData.idCard + QStringLiteral(".jpg"))
                                                       : QString());
        sendToClient(cardData.ip, cardData.port, compactJson(card));
        qInfo() << "CardInfo is:" << logText;
        break;
    }
    case 2:
        sendToClient(cardData.ip, cardData.port, QStringLiteral("false"));
        break;
    case 3:
        sendToClient(cardData.ip, cardData.port, QStringLiteral("error"));
        break;
    default:
        break;
    }
}

void WebSocketServerThread::slot_readcard()
{
    CardRequest request;
    request.forPage = true;
    cardRequests.enqueue(request);
    readNextCard();
}

void WebSocketServerThread::readNextCard()
{
    while (!cardReading && !cardRequests.isEmpty()) {
        const CardRequest request = cardRequests.dequeue();
        if (!request.forPage && !isConnected(request)) {
            qDebug() << "Card request of" << request.ip << request.port << "dropped: the page has gone";
            continue;
        }
        cardReading = true;
        currentCard = request;
        if (request.forPage)
            cardReader->readForPage();
        else
            cardReader->readForClient(request.ip, request.port);
    }
}

void WebSocketServerThread::cardRead(int type, IDCardReadData &cardData)
{
    // The reader goes on with the next request while this reply is made.
    const CardRequest answered = currentCard;
    cardReading = false;
    readNextCard();
    cardRequestManager = answered.manager;
    slot_recCardData(type, cardData);
    cardRequestManager = nullptr;
}

bool WebSocketServerThread::isConnected(const CardRequest &request) const
{
    if (request.manager)
        return request.manager->hasClient(request.ip, int(request.port));
    return serverManager->hasClient(request.ip, int(request.port))
        || extraServerManager->hasClient(request.ip, int(request.port));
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
    if (faceRequestManager && faceData.ip == faceRequestIp && faceData.port == faceRequestPort) {
        faceRequestManager->slot_sendData(faceData.ip, faceData.port, compactJson(reply));
        return;
    }
    sendToClient(faceData.ip, faceData.port, compactJson(reply));
}

void WebSocketServerThread::slot_clientGone(QString ip, int port)
{
    if (!faceRequestManager || sender() != faceRequestManager || ip != faceRequestIp
        || port != faceRequestPort)
        return;
    faceRequestManager = nullptr;
    emit signal_faceRequesterGone(ip, port);
}

void WebSocketServerThread::sendToClient(const QString &ip, int port, const QString &message)
{
    // The system may give one local port to a connection to each of our ports,
    // so both tables can hold the key: a card reply goes only to the manager of
    // its request. Any other reply goes to both; a manager that does not know
    // the key drops it.
    if (cardRequestManager) {
        cardRequestManager->slot_sendData(ip, port, message);
        return;
    }
    serverManager->slot_sendData(ip, port, message);
    extraServerManager->slot_sendData(ip, port, message);
}
