/*
 * Builds version 2's final answers and notices as compact JSON text written by hand, so their
 * members always keep one order: type, request, then "code" or "event", then a message only when
 * it is not empty. Each string value is escaped by QJsonDocument.
 */
#include "bridge/Protocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QList>

namespace Protocol {

namespace {

// A JSON string literal of `text`, escaped as QJsonDocument escapes it.
QString jsonString(const QString &text)
{
    // Wrapping the text in a one-element array and cutting the first and last characters leaves
    // only the quoted literal: ["a\"b"] gives "a\"b".
    const QByteArray array = QJsonDocument(QJsonArray {text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

QString answer(
    ReplyType type, const QString &request, const char *kind, const QString &value, const QString &message)
{
    QString text = QStringLiteral("{\"type\":%1,\"request\":%2,\"%3\":%4")
                       .arg(int(type))
                       .arg(jsonString(request), QLatin1String(kind), jsonString(value));
    if (!message.isEmpty())
        text += QStringLiteral(",\"message\":") + jsonString(message);
    return text + QLatin1Char('}');
}

} // namespace

bool offersVersionTwo(const QByteArray &offered)
{
    const QList<QByteArray> names = offered.split(',');
    for (const QByteArray &name : names) {
        // Each comma entry is trimmed, so "chat, tolvane.v2" offers version 2; the comparison
        // keeps letter case.
        if (name.trimmed() == versionTwo)
            return true;
    }
    return false;
}

QString finalAnswer(const QString &request, const QString &code, const QString &message)
{
    return answer(ReplyType::Final, request, "code", code, message);
}

QString notice(const QString &request, const QString &event, const QString &message)
{
    return answer(ReplyType::Notice, request, "event", event, message);
}

} // namespace Protocol
