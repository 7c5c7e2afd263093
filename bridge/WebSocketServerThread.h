#ifndef TOLVANE_WEBSOCKETSERVERTHREAD_H
#define TOLVANE_WEBSOCKETSERVERTHREAD_H

#include "FaceReadData.h"
#include "IDCardReadData.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QQueue>
#include <QString>

#include <functional>

class CardReader;
class WebSocketServerManager;

// The bridge worker: serves the browser pages' requests "ID_CARD_RED",
// "ID_FACE_RED" and "TOLVANE_STATUS" and sends each result to the client that
// asked. Created on the
// GUI thread and moved to the bridge thread together with its managers, so that
// every connection is served there, whatever the GUI thread is doing.
//
// The card reads run on the card reader's own thread, one at a time in the
// order asked; the bridge thread meanwhile keeps answering pages. A request
// whose page has gone before its turn is dropped unread.
class WebSocketServerThread : public QObject
{
    Q_OBJECT

public:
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
    // The page whose face request came last has disconnected.
    void signal_faceRequesterGone(QString ip, int port);

public slots:
    void slot_startwork();
    void slot_recCardData(int type, IDCardReadData &cardData);
    void slot_recSocketMessage(QString ip, uint port, QString message);
    void slot_readcard();
    void slot_serverError(QString ip, uint port, QString errorString);
    void slot_recCollectFace(int type, FaceReadData &faceData);
    void slot_clientGone(QString ip, int port);

private:
    // A card request waiting for the reader: the client and the manager (the
    // port) it came through; a null manager for the program's own page.
    struct CardRequest
    {
        WebSocketServerManager *manager = nullptr;
        QString ip;
        uint port = 0;
        bool forPage = false;
    };

    void readNextCard();
    void cardRead(int type, IDCardReadData &cardData);
    bool isConnected(const CardRequest &request) const;
    void sendToClient(const QString &ip, int port, const QString &message);

    CardReader *cardReader;
    QQueue<CardRequest> cardRequests;
    bool cardReading = false;
    CardRequest currentCard;
    WebSocketServerManager *serverManager;
    // The same protocol on a second port, for browsers that refuse 10080.
    WebSocketServerManager *extraServerManager;
    int port;
    int extraPort;
    QList<QHostAddress> addresses;
    std::function<bool()> collectingProbe;
    // The manager whose client asked for the card being answered, while it is answered.
    WebSocketServerManager *cardRequestManager = nullptr;
    // The last client that asked for a face, and the manager it came through;
    // the face page serves one requester, the last one.
    WebSocketServerManager *faceRequestManager = nullptr;
    QString faceRequestIp;
    int faceRequestPort = 0;
};

#endif
