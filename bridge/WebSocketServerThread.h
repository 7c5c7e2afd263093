#ifndef TOLVANE_WEBSOCKETSERVERTHREAD_H
#define TOLVANE_WEBSOCKETSERVERTHREAD_H

#include "bridge/CardQueue.h"
#include "bridge/ClientId.h"
#include "bridge/ConsentGate.h"
#include "bridge/PageRequest.h"
#include "shell/base/IDCardReadData.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QScopedPointer>
#include <QString>

#include <functional>

class FaceRequestOwner;
class LogThrottle;
class PageConnections;
class WebSocketServerManager;

// The bridge worker: serves the browser pages' requests "ID_CARD_RED",
// "ID_FACE_RED", "TOLVANE_STATUS" and "ID_FACE_CANCEL" and sends each result
// to the page that asked. Created on the GUI thread and moved to the bridge
// thread together with its parts, so that every connection is served there,
// whatever the GUI thread is doing. Its parts, each with one job: the pages'
// connections (PageConnections), the consent gate (ConsentGate), the card
// reads (CardQueue) and the face request (FaceRequestOwner); the replies are
// built by Replies.
class WebSocketServerThread : public QObject
{
    Q_OBJECT

public:
    static constexpr int maxWaitingPerOrigin = CardQueue::maxWaitingPerOrigin;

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
    // Face request `number` is open (or a page joined it again): the face
    // page is to serve it. `origin` names the asking page's site; a request
    // of the clerk's own 人脸采集 has no page.
    void signal_beginCollect(quint64 number, QString origin, bool forPage);
    // The page of request `number` has disconnected; the request is over.
    void signal_faceRequestLeft(quint64 number);
    // The page of request `number` cancelled it (version 2) and has been
    // answered; the face page is to let it go.
    void signal_faceRequestCancelled(quint64 number);
    // A page of `origin` (normalised) asks for the card or a face, and the
    // clerk has not decided about that origin: its requests wait for
    // slot_consentDecided. Once per origin until then.
    void signal_consentWanted(QString origin);

public slots:
    void slot_startwork();
    void slot_recSocketMessage(ClientId client, QString message);
    void slot_readcard();
    void slot_serverError(QString ip, uint port, QString errorString);
    // The clerk's 人脸采集: a face request without a page, unless one is open.
    void slot_collectForProgram();
    // The photo accepted for face request `number`: the JPEG the services judged.
    void slot_recCollectFace(quint64 number, QByteArray jpeg);
    // Face request `number` ended on the face page; a version 2 page is
    // answered with `code` (Protocol::Code) unless it is empty.
    void slot_faceRequestEnded(quint64 number, QString code, QString message = QString());
    // What the clerk sees while face request `number` is open; a version 2
    // page is told with a notice of `event` (Protocol::Event).
    void slot_faceNotice(quint64 number, QString event, QString message);
    // The clerk's decision about `origin` (normalised): its waiting requests
    // are served, or its pages closed.
    void slot_consentDecided(QString origin, bool allowed);

private:
    // How a request is served.
    struct Handler
    {
        void (WebSocketServerThread::*handle)(const PageRequest &request);
        bool needsConsent; // it reads the card or takes a face
        bool versionTwoOnly;
    };
    static const QHash<QString, Handler> &handlers();

    void serveRequest(const PageRequest &request);
    void handleCard(const PageRequest &request);
    void handleFace(const PageRequest &request);
    void handleStatus(const PageRequest &request);
    void handleFaceCancel(const PageRequest &request);
    void cardsRead(const QList<CardQueue::Request> &answered, int type, IDCardReadData &record);
    void answerPendingAtShutdown();

    WebSocketServerManager *serverManager;
    // The same protocol on a second port, for browsers that refuse 10080.
    WebSocketServerManager *extraServerManager;
    QScopedPointer<PageConnections> pages;
    // Lines about single pages and their requests, per address and site.
    LogThrottle *requestLines;
    ConsentGate *consentGate;
    CardQueue *cardQueue;
    FaceRequestOwner *faceRequests;
    int listeningPort;
    int extraListeningPort;
    QList<QHostAddress> addresses;
    std::function<bool()> collectingProbe;
};

#endif
