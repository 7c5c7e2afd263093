/*
 * Posts the photo to the face-check server as a percent-encoded form field and turns the reply
 * into a verdict. A caller's abort counts as a refusal. A network error, or a reply that is not a
 * JSON object with a text "checkInfo", counts as the server being unavailable. Otherwise
 * parseCheckInfo decides between passed and refused.
 */
#include "face/CheckServerCheck.h"

#include "cloud/ServiceFault.h"
#include "cloud/http/HttpClient.h"
#include "config/Settings.h"
#include "face/FaceJudgement.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {
constexpr int checkServerTimeoutMs = 5000;
const char *const serviceName = "face-check server";
} // namespace

FaceCheck::Outcome CheckServerCheck::check(
    const QString &image, HttpClient &http, const Reports &reports, MsgResult *verdict)
{
    // Base64 text is ASCII, so toLatin1 keeps it whole; percent-encoding escapes its "+", "/" and
    // "=", which a form body would otherwise misread ("+" reads as a space).
    const QByteArray body = QByteArrayLiteral("image=") + image.toLatin1().toPercentEncoding();
    QByteArray reply;
    const int error = http.post(Settings::checkUrl.get(), &body, &reply, checkServerTimeoutMs);
    // Its caller stopped it; the client said so in the log.
    if (http.isAborted())
        return Outcome::Refused;
    if (error != 0)
        return unavailable(serviceName, ServiceFault::ofNetworkError(error), reports, verdict);

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(reply, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return unavailable(serviceName, QStringLiteral("the reply is not JSON"), reports, verdict);
    if (!document.isObject())
        return unavailable(serviceName, QStringLiteral("the reply is not a JSON object"), reports, verdict);
    if (!document.object().value(QLatin1String("checkInfo")).isString())
        return unavailable(
            serviceName, QStringLiteral("the reply has no text \"checkInfo\""), reports, verdict);

    *verdict = tolvane::parseCheckInfo(document.object());
    if (verdict->passed)
        return Outcome::Passed;
    // Only a refusal is reported here; on a pass the caller tells the clerk, using the success
    // text in verdict.
    report(reports.refused, *verdict);
    return Outcome::Refused;
}
