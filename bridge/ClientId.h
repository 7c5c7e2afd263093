#ifndef TOLVANE_CLIENTID_H
#define TOLVANE_CLIENTID_H

#include <QMetaType>
#include <QString>
#include <QtGlobal>

// One page's connection, for as long as it lasts. The system gives a new
// connection the address and port of one that has just ended, so those only
// name it in the log: the serial, never given twice in the process, is what
// replies and reports are addressed by. A null ClientId (serial 0) is the
// program's own page.
struct ClientId
{
    quint64 serial = 0;
    QString ip;
    quint16 port = 0;

    // A new connection's id; from any thread.
    static ClientId next(const QString &ip, quint16 port);

    bool isPage() const { return serial != 0; }
    // "address port", as the log names a page.
    QString describe() const;

    friend bool operator==(const ClientId &a, const ClientId &b) { return a.serial == b.serial; }
    friend bool operator!=(const ClientId &a, const ClientId &b) { return a.serial != b.serial; }
};

inline uint qHash(const ClientId &client, uint seed = 0)
{
    return ::qHash(client.serial, seed);
}

Q_DECLARE_METATYPE(ClientId)

#endif
