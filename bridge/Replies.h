#ifndef TOLVANE_REPLIES_H
#define TOLVANE_REPLIES_H

#include "bridge/Protocol.h"
#include "shell/base/IDCardReadData.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// The replies the bridge sends, built from the names in Protocol: compact
// JSON, members in ascending order, UTF-8 as it is, "/" unescaped.
namespace Replies {

QString compactJson(const QJsonObject &object);

// A card read, once for all its replies and its log line.
class CardRead
{
public:
    CardRead(int type, const IDCardReadData &record, const QString &photoBase64);

    // The reply to a page of `version`; empty for a result no page is told of.
    QString reply(Protocol::Version version) const;
    // The card's fields as the run log keeps them: masked unless `whole`.
    QString logged(bool whole) const;

private:
    int type;
    IDCardReadData record;
    QJsonObject fields; // the six of the card
    QString photoBase64;
};

// The accepted face photo, the very JPEG bytes that were judged.
QString face(const QByteArray &jpeg);

// The reply to "TOLVANE_STATUS".
QString status(const QString &version, bool reader, bool collecting, const QList<quint16> &ports);

} // namespace Replies

#endif
