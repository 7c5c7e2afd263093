/*
 * Reads the two validation replies with QJsonDocument. Both readers go through replyObject, so a
 * body that is not a JSON object becomes an empty object. Each member lookup then yields an
 * undefined value that fails the type checks. Every failure logs a warning and returns a null
 * QString.
 */
#include "cloud/ValidReply.h"

#include "cloud/http/ServiceLimits.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

namespace {

// The reply as a JSON object; empty when it is not one.
QJsonObject replyObject(const QByteArray &reply)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(reply, &error);
    // A parse error and a valid non-object, such as "[]" or a bare string, both give the empty
    // object.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return QJsonObject();
    return document.object();
}

} // namespace

QString tolvane::validTokenFromReply(const QByteArray &reply)
{
    const QJsonObject answer = replyObject(reply);
    const QJsonValue success = answer.value(QLatin1String("success"));
    const QJsonValue data = answer.value(QLatin1String("data"));
    // success must be the JSON value true, not "true" or 1, and data a non-empty string.
    if (!success.isBool() || !success.toBool() || !data.isString() || data.toString().isEmpty()) {
        qWarning() << "face validation: authentication gave no token";
        return QString();
    }
    // It would travel back as a header of the detection.
    if (data.toString().toUtf8().size() > ServiceLimits::tokenBytes) {
        qWarning() << "face validation: authentication token refused: it is longer than"
                   << ServiceLimits::tokenBytes << "bytes";
        return QString();
    }
    return data.toString();
}

QString tolvane::validCodeFromReply(const QByteArray &reply)
{
    const QJsonValue code = replyObject(reply).value(QLatin1String("code"));
    // A numeric code such as 1000 fails isString and reads as no code at all.
    if (!code.isString() || code.toString().isEmpty()) {
        qWarning() << "face validation: detection gave no result code";
        return QString();
    }
    return code.toString();
}
