#ifndef TOLVANE_WEBSOCKETSERVERTHREAD_H
#define TOLVANE_WEBSOCKETSERVERTHREAD_H

#include "bridge/OriginPolicy.h"
#include "bridge/Protocol.h"
#include "shell/base/FaceReadData.h"
#include "shell/base/IDCardReadData.h"

#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QQueue>
#include <QSet>
#include <QString>

#include <functional>

class CardReader;
class LogThrottle;
class WebSocketServerManager;

// The bridge worker: serves the browser pages' requests "ID_CARD_RED",
// "ID_FACE_RED" and "TOLVANE_STATUS" and sends each result to the client that
// asked. Created on the
// GUI thread and moved to the bridge thread together with its managers, so that
// every connection is served there, whatever the GUI thread is doing.
//
// The card reads run on the card reader's own thread, one at a time; the
// bridge thread meanwhile keeps answering pages. Pages of one origin share a
// read: their requests made while a read runs wait for one more read, which
// answers each of them once, and origins take turns, so that no page can hold
// the reader for another. A request whose page has gone before its turn is
// dropped unread.
//
// The face page serves one page's face request at a time: while it is open and
// its page connected, only a page of the same web origin may take it over.
//
// Without allowedOrigins, the first card or face request of a web origin the
// clerk has not decided about waits until the clerk has (signal_consentWanted,
// slot_consentDecided); the pages of an origin the clerk refused, and those of
// no one site ("null"), are closed with 1008 "origin not allowed".
class WebSocketServerThread : public QObject
{
    Q_OBJECT

public:
    // Card requests one origin may have waiting for its next read, and origins
    // that may wait for a read at once; a request beyond either is answered
    // "false" at once.
    static constexpr int maxWaitingPerOrigin = 32;
    static constexpr int maxWaitingOrigins = 32;
    // Web origins whose requests may wait for the clerk's decision at once;
    // the pages of one more are closed.
    static constexpr int maxOriginsAwaitingConsent = 64;

    WebSocketServerThread();
    ~WebSocketServerThread() override;

    // Ports of the two listeners after slot_startwork, 0 for one not listening.
    quint16 serverPort() const;
    quint16 extraServerPort() const;

    // Where slot_startwork listens; the defaults are 10080 and the extraPort setting.
    void setPorts(int port, int extraPort);

    // The addresses of the listenAddress setting: empty for 127.0.0.1 and ::1,
    // otherwise the addresses separated by commas ("*" for every interface).
    // Entries that are no address are left out with a warning; without any
    // usable one the bridge stays on this machine.
    static QList<QHostAddress> listenAddresses(const QString &setting);

    // Tells whether the face page is collecting, asked on the bridge thread for
    // every status request; the main window gives the face page's. Before the
    // thread starts. Without one the status says false.
    void setCollectingProbe(std::function<bool()> probe);

    // The reply to "TOLVANE_STATUS": version, whether the reader library is
    // loaded, whether a face collection runs, the ports listening.
    QString statusReply() const;

signals:
    void signal_DataComplete(int type, IDCardReadData &data);
    void signal_beginCollect(QString ip, int port);
    // The web origin of the page whose face request follows (signal_beginCollect),
    // and the request's number: one more for each signal_beginCollect.
    void signal_faceRequestOrigin(QString ip, int port, QString origin, quint64 serial);
    // The page whose face request came last has disconnected.
    void signal_faceRequesterGone(QString ip, int port);
    // A page of `origin` (normalised) asks for the card or a face, and the
    // clerk has not decided about that origin: its requests wait for
    // slot_consentDecided. Once per origin until then.
    void signal_consentWanted(QString origin);
    // The page whose face request `serial` is open cancelled it (version 2);
    // it has been answered, and the face page is to let it go.
    void signal_faceRequestCancelled(QString ip, int port, quint64 serial);

public slots:
    void slot_startwork();
    void slot_recCardData(int type, IDCardReadData &cardData);
    void slot_recSocketMessage(QString ip, uint port, QString message);
    void slot_readcard();
    void slot_serverError(QString ip, uint port, QString errorString);
    void slot_recCollectFace(int type, FaceReadData &faceData);
    void slot_clientGone(QString ip, int port);
    // The face page's request `serial` (the number of signal_beginCollect it
    // answered) has ended; any page may ask again. An end that comes after
    // the page asked anew is not this request's. A version 2 page is answered
    // with `code` (Protocol::Code), unless it is empty (it has its photo, or
    // it has gone).
    void slot_faceRequestEnded(
        QString ip, int port, quint64 serial, QString code, QString message = QString());
    // The clerk's decision about `origin` (normalised): its waiting requests
    // are served, or its pages closed.
    void slot_consentDecided(QString origin, bool allowed);
    // What the clerk sees while face request `serial` is open; a version 2
    // page is told with a notice of `event` (Protocol::Event).
    void slot_faceNotice(QString ip, int port, quint64 serial, QString event, QString message);

private:
    // A card request waiting for the reader: the client and the manager (the
    // port) it came through; a null manager for the program's own page.
    struct CardRequest
    {
        WebSocketServerManager *manager = nullptr;
        QString ip;
        uint port = 0;
        bool forPage = false;
        Protocol::Version version = Protocol::Version::One;
    };
    // The face request the face page serves, while it is open.
    struct FaceRequest
    {
        WebSocketServerManager *manager = nullptr;
        QString ip;
        int port = 0;
        QString origin;
        quint64 serial = 0;
        bool open = false;
        Protocol::Version version = Protocol::Version::One;
        int asked = 1; // the page's requests it answers
    };

    // One request of a page, as it came; a null manager for the program's own page.
    struct PageRequest
    {
        WebSocketServerManager *manager = nullptr;
        QString ip;
        uint port = 0;
        QString origin;
        QString message;
        Protocol::Version version = Protocol::Version::One;
    };
    // How a request is served.
    struct Handler
    {
        void (WebSocketServerThread::*handle)(const PageRequest &request);
        bool needsConsent; // it reads the card or takes a face
        bool versionTwoOnly;
    };
    static const QHash<QString, Handler> &handlers();
    enum class Consent
    {
        Given,
        Wanted,
        Refused,
    };

    void serveRequest(const PageRequest &request);
    void handleCard(const PageRequest &request);
    void handleFace(const PageRequest &request);
    void handleStatus(const PageRequest &request);
    void handleFaceCancel(const PageRequest &request);
    void send(const PageRequest &request, const QString &text);
    // A version 2 page's final answer `code` to its request (or to `requestName`).
    void answer(const PageRequest &request, const QString &code, const QString &requestName = QString());
    // The open face request ends with `code`, answered on version 2.
    void answerFaceRequest(const QString &code, const QString &message = QString());
    void answerPendingAtShutdown();
    // Whether the pages of `origin` may have the card and faces; a null text
    // for none, or why not.
    Consent consentOf(const QString &origin, QString *refusal = nullptr) const;
    void parkForConsent(const PageRequest &request);
    // Answers the request, if any, with NOT_ALLOWED (version 2) and closes with 1008.
    void closeRefusedClient(const PageRequest &request, const QString &why);
    void clientCame(WebSocketServerManager *manager, const QString &ip, int port);
    void queueCardRequest(const CardRequest &request, const QString &origin);
    void readNextCard();
    void cardRead(int type, IDCardReadData &cardData);
    // A card read is logged, its photo read and shown on the ID card page.
    void noteCardRead(int type, IDCardReadData &cardData, QString *photoBase64);
    // The reply to a read in `version`, or an empty text for an unknown result.
    static QString cardReply(
        int type, const IDCardReadData &cardData, const QString &photoBase64, Protocol::Version version);
    // Version 2's Issuer, ValidFrom, ValidTo and Expired.
    static void addValidity(QJsonObject &card, const IDCardReadData &cardData);
    // The card's record as the run log keeps it unless logPersonalData is 1.
    static QJsonObject maskedCardRecord(const IDCardReadData &cardData);
    void sendCardReply(const CardRequest &request, const QString &reply);
    bool isConnected(const CardRequest &request) const;
    bool faceRequestOpen() const;
    void sendToClient(const QString &ip, int port, const QString &message);

    CardReader *cardReader;
    // Per origin, the requests its next read answers; the origins in turn.
    QHash<QString, QList<CardRequest>> waitingReads;
    QQueue<QString> readTurns;
    // Origins whose refused requests have been logged since their last read.
    QSet<QString> refusalsLogged;
    bool cardReading = false;
    QList<CardRequest> answering; // the read in progress answers these
    WebSocketServerManager *serverManager;
    // The same protocol on a second port, for browsers that refuse 10080.
    WebSocketServerManager *extraServerManager;
    int listeningPort;
    int extraListeningPort;
    QList<QHostAddress> addresses;
    OriginPolicy originPolicy;
    // Per origin (normalised), the requests waiting for the clerk's decision.
    QHash<QString, QList<PageRequest>> awaitingConsent;
    // Lines about single pages and their requests, per address and site.
    LogThrottle *requestLines;
    std::function<bool()> collectingProbe;
    FaceRequest faceRequest;
    quint64 faceRequests = 0;
};

#endif
