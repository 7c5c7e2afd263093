#include "FaceApiHelper.h"

#include "BaiduFaceClient.h"
#include "Settings.h"
#include "ValidCodeMessage.h"
#include "ValidReply.h"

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
    abortFlag.store(flag);
}

Json::Value FaceApiHelper::detectFace(const std::string &image, const std::string &imageType) const
{
    return detectFace(image, imageType, abortFlag.load());
}

Json::Value FaceApiHelper::detectFace(
    const std::string &image, const std::string &imageType, const std::atomic<bool> *abort) const
{
    // A client per detection, so that nothing of one detection (its token
    // above all) outlives it and detections on several threads share nothing.
    BaiduFaceClient client(appId, apiKey, secretKey);
    client.setAbortFlag(abort);
    const BaiduParameters options {{"face_field", "glasses,quality"}, {"max_face_num", "1"}};
    return client.detectFace(image, imageType, options);
}

MsgResult FaceApiHelper::checkFaceValid(const QString &image)
{
    return checkFaceValid(http, image);
}

MsgResult FaceApiHelper::checkFaceValid(HttpClient &client, const QString &image) const
{
    const QString token = requestValidToken(client);
    if (token.isEmpty())
        return {QStringLiteral("鉴权失败"), false};
    const QString code = validDetect(client, token, image);
    if (code.isEmpty())
        return {QStringLiteral("采集失败,请重新采集"), false};
    return validCodeMessage(code);
}

QString FaceApiHelper::requestValidToken(HttpClient &client) const
{
    const QString key = accessKeyValue.get();
    const QString time = QString::number(QDateTime::currentDateTime().toMSecsSinceEpoch());
    const QByteArray sign = QCryptographicHash::hash(
        QStringLiteral("%1%2%3").arg(key, time, accessSecretValue.get()).toLocal8Bit(),
        QCryptographicHash::Md5)
                                .toHex();
    const QString url = QStringLiteral("%1?accessKey=%2&unixTime=%3&sign=%4")
                            .arg(authUrl.get(), key, time, QString::fromLatin1(sign));

    QByteArray reply;
    client.get(url, &reply, authTimeoutMs);
    return validTokenFromReply(reply);
}

QString FaceApiHelper::validDetect(HttpClient &client, const QString &token, const QString &image) const
{
    const QJsonObject request {
        {QStringLiteral("imageUrl"), QString()},
        {QStringLiteral("imageBase64"), image},
        {QStringLiteral("returnLandmark"), false},
        {QStringLiteral("returnAttributes"), false},
        {QStringLiteral("validLevel"), QStringLiteral("0")},
    };
    const QByteArray body = QJsonDocument(request).toJson(QJsonDocument::Compact);
    const QMap<QString, QString> headers {{QStringLiteral("token"), token}};

    QByteArray reply;
    client.postJson(validUrl.get(), &body, headers, &reply, detectTimeoutMs);
    return validCodeFromReply(reply);
}
