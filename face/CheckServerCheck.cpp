#include "CheckServerCheck.h"

#include "FaceJudgement.h"
#include "HttpClient.h"
#include "Settings.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace {
constexpr int checkServerTimeoutMs = 5000;
const char *const checkServerFailedText = "验证失败";
} // namespace

bool CheckServerCheck::check(
    const QString &image, HttpClient &http, const Reports &reports, MsgResult *verdict)
{
    const QByteArray body = QByteArrayLiteral("image=") + image.toLatin1().toPercentEncoding();
    QByteArray reply;
    // Only the reply counts: a failed request leaves it empty, which does not parse.
    http.post(checkUrl.get(), &body, &reply, checkServerTimeoutMs);

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(reply, &error);
    if (error.error != QJsonParseError::NoError) {
        verdict->message = QString::fromUtf8(checkServerFailedText);
        verdict->passed = false;
    } else if (document.isObject()) {
        *verdict = parseCheckInfo(document.object());
        if (verdict->passed)
            return true;
    } else {
        // Valid JSON of another kind says nothing about the photo.
        return false;
    }
    report(reports.refused, *verdict);
    return false;
}
