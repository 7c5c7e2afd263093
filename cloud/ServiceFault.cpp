/*
 * Supplies the single user-facing text for any service fault, turns an HttpClient error number
 * into a loggable cause, and writes a cause only where one was asked for.
 */
#include "cloud/ServiceFault.h"

#include <QMetaEnum>
#include <QNetworkReply>

namespace {
const char *const unavailableText = "人脸服务暂不可用,请稍后再试";
} // namespace

QString ServiceFault::message()
{
    return QString::fromUtf8(unavailableText);
}

MsgResult ServiceFault::verdict()
{
    return {message(), false};
}

QString ServiceFault::ofNetworkError(int error)
{
    // Qt's names, not its numbers, which would read like HTTP statuses.
    const char *name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
    // A number that NetworkError has no name for gives, for example, "the request failed (error
    // 9999)".
    return QStringLiteral("the request failed (%1)")
        .arg(name ? QString::fromLatin1(name) : QStringLiteral("error %1").arg(error));
}

void ServiceFault::report(QString *fault, const QString &cause)
{
    if (fault)
        *fault = cause;
}
