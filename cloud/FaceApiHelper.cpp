/*
 * Serves two separate cloud paths. detectFace makes a fresh BaiduFaceClient per call from the
 * helper's account and abort flag. checkFaceValid chains requestValidToken and validDetect over
 * one HttpClient and stops at the first fault. Each step clears its fault first, so a null fault
 * after a step means that service answered. The chain tests exactly that to decide whether to go
 * on, and whether to give the code's message or ServiceFault's verdict.
 */
#include "cloud/FaceApiHelper.h"

#include "cloud/BaiduFaceClient.h"
#include "cloud/ServiceFault.h"
#include "cloud/ValidCodeMessage.h"
#include "cloud/ValidReply.h"
#include "config/Settings.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <json/json.h>

namespace {

// Time-outs of the validation service's two requests, in milliseconds.
constexpr int authTimeoutMs = 2000;
constexpr int detectTimeoutMs = 5000;

} // namespace

FaceApiHelper::FaceApiHelper()
    : appId("52094136")
    , apiKey("Tq3mWzr8PLd2xNcVb7HsYe4K")
    , secretKey("pZ4rK8wQm2XvB6nT9cHy3LsD5gJe7AfU")
{
}

FaceApiHelper::~FaceApiHelper() = default;

void FaceApiHelper::setAbortFlag(const std::atomic<bool> *flag)
{
    // Storing through an atomic pointer lets a detection on another thread read either the old or
    // the new flag, never a torn value.
    abortFlag.store(flag);
}

Json::Value FaceApiHelper::detectFace(
    const std::string &image, const std::string &imageType, QString *fault) const
{
    // The flag is loaded once here, so a later setAbortFlag does not reach a detection already
    // under way.
    return detectFace(image, imageType, abortFlag.load(), fault);
}

Json::Value FaceApiHelper::detectFace(const std::string &image, const std::string &imageType,
    const std::atomic<bool> *abort, QString *fault) const
{
    // A client per detection, so that nothing of one detection (its token
    // above all) outlives it and detections on several threads share nothing.
    BaiduFaceClient client(appId, apiKey, secretKey);
    client.setAbortFlag(abort);
    // These become members of the JSON body beside image and image_type, not query parameters.
    const BaiduParameters options {{"face_field", "glasses,quality"}, {"max_face_num", "1"}};
    return client.detectFace(image, imageType, options, fault);
}

MsgResult FaceApiHelper::checkFaceValid(const QString &image, QString *fault)
{
    return checkFaceValid(http, image, fault);
}

MsgResult FaceApiHelper::checkFaceValid(HttpClient &client, const QString &image, QString *fault) const
{
    QString cause;
    const QString token = requestValidToken(client, &cause);
    // Detection is only attempted when authentication left no cause. Otherwise the code stays null
    // and the cause carries on to the caller.
    const QString code = cause.isNull() ? validDetect(client, token, image, &cause) : QString();
    ServiceFault::report(fault, cause);
    // With both steps answered, a code such as "OP_SUS-1000" gives its table message. Any cause
    // from either step gives the verdict instead, whatever the code.
    return cause.isNull() ? tolvane::validCodeMessage(code) : ServiceFault::verdict();
}

QString FaceApiHelper::requestValidToken(HttpClient &client, QString *fault) const
{
    ServiceFault::report(fault, QString());
    const QString key = Settings::accessKeyValue.get();
    // The time is milliseconds since the epoch. The sign is the lowercase hex MD5 of key, time and
    // secret joined in that order in local 8-bit encoding. Key and time travel in the query, the
    // secret never does.
    const QString time = QString::number(QDateTime::currentDateTime().toMSecsSinceEpoch());
    const QByteArray sign = QCryptographicHash::hash(
        QStringLiteral("%1%2%3").arg(key, time, Settings::accessSecretValue.get()).toLocal8Bit(),
        QCryptographicHash::Md5)
                                .toHex();
    const QString url = QStringLiteral("%1?accessKey=%2&unixTime=%3&sign=%4")
                            .arg(Settings::authUrl.get(), key, time, QString::fromLatin1(sign));

    QByteArray reply;
    const int error = client.get(url, &reply, authTimeoutMs);
    if (error != 0) {
        // Any nonzero HttpClient result counts here, timeouts, aborts and refusals included.
        ServiceFault::report(fault, QStringLiteral("authentication: ") + ServiceFault::ofNetworkError(error));
        return QString();
    }
    const QString token = tolvane::validTokenFromReply(reply);
    // The empty token is still returned beside the fault. Callers must test the fault, as
    // checkFaceValid does, not only the token.
    if (token.isEmpty())
        ServiceFault::report(fault, QStringLiteral("authentication: no token that can be used"));
    return token;
}

QString FaceApiHelper::validDetect(
    HttpClient &client, const QString &token, const QString &image, QString *fault) const
{
    ServiceFault::report(fault, QString());
    // The picture goes only as Base64 with an empty imageUrl, and validLevel is sent as the string
    // "0".
    const QJsonObject request {
        {QStringLiteral("imageUrl"), QString()},
        {QStringLiteral("imageBase64"), image},
        {QStringLiteral("returnLandmark"), false},
        {QStringLiteral("returnAttributes"), false},
        {QStringLiteral("validLevel"), QStringLiteral("0")},
    };
    const QByteArray body = QJsonDocument(request).toJson(QJsonDocument::Compact);
    // HttpClient refuses the request if this header holds a line break. The token's length was
    // already capped when it was read.
    const QMap<QString, QString> headers {{QStringLiteral("token"), token}};

    QByteArray reply;
    const int error = client.postJson(Settings::validUrl.get(), &body, headers, &reply, detectTimeoutMs);
    if (error != 0) {
        ServiceFault::report(fault, QStringLiteral("detection: ") + ServiceFault::ofNetworkError(error));
        return QString();
    }
    const QString code = tolvane::validCodeFromReply(reply);
    // As with the token, the empty code comes back with a fault, so checkFaceValid gives the
    // verdict rather than the table's unknown-code message.
    if (code.isEmpty())
        ServiceFault::report(fault, QStringLiteral("detection: no result code"));
    return code;
}
