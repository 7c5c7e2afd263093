/*
 * Judges a base64 photo in two stages. The face API's detection reply goes through
 * judgeDetectResult, and only a photo that passes goes on to the face validation service, whose
 * MsgResult decides. Progress is reported at 50 and 90 around the second stage. A cancelled or
 * aborted call ends as Refused without any verdict being reported.
 */
#include "face/FaceServicesCheck.h"

#include "cloud/FaceApiHelper.h"
#include "cloud/http/HttpClient.h"
#include "face/FaceJudgement.h"

#include <QDebug>

#include <json/value.h>

FaceServicesCheck::FaceServicesCheck(const FaceApiHelper &services, const std::atomic<bool> *cancelFlag)
    : faceApi(services)
    , cancel(cancelFlag)
{
}

FaceCheck::Outcome FaceServicesCheck::check(
    const QString &image, HttpClient &http, const Reports &reports, MsgResult *verdict)
{
    const std::string text = image.toStdString();
    QString fault;
    // The cancel flag is read after the call, so a cancel raised during it wins over any reply or
    // fault.
    const Json::Value reply = cancel ? faceApi.detectFace(text, "BASE64", cancel, &fault)
                                     : faceApi.detectFace(text, "BASE64", &fault);
    if (cancel && *cancel) {
        qWarning() << "Face collection: the face API call was abandoned";
        return Outcome::Refused;
    }
    if (!fault.isNull())
        return unavailable("face API", fault, reports, verdict);
    const CheckResult judgement = tolvane::judgeDetectResult(reply);
    if (!judgement.passed) {
        report(reports.judged, judgement);
        return Outcome::Refused;
    }
    report(reports.progress, 50);
    *verdict = faceApi.checkFaceValid(http, image, &fault);
    report(reports.progress, 90);
    // Its caller stopped it; the client said so in the log.
    if (http.isAborted())
        return Outcome::Refused;
    if (!fault.isNull())
        return unavailable("face validation service", fault, reports, verdict);
    if (verdict->passed)
        return Outcome::Passed;
    report(reports.refused, *verdict);
    return Outcome::Refused;
}
