#include "FaceServicesCheck.h"

#include "FaceApiHelper.h"
#include "FaceJudgement.h"

#include <QDebug>

#include <json/value.h>

FaceServicesCheck::FaceServicesCheck(const FaceApiHelper &faceApi, const std::atomic<bool> *cancel)
    : faceApi(faceApi)
    , cancel(cancel)
{
}

bool FaceServicesCheck::check(
    const QString &image, HttpClient &http, const Reports &reports, MsgResult *verdict)
{
    const std::string text = image.toStdString();
    const CheckResult judgement = judgeDetectResult(
        cancel ? faceApi.detectFace(text, "BASE64", cancel) : faceApi.detectFace(text, "BASE64"));
    if (cancel && *cancel) {
        qWarning() << "Face collection: the face API call was abandoned";
        return false;
    }
    if (!judgement.passed) {
        report(reports.judged, judgement);
        return false;
    }
    report(reports.progress, 50);
    *verdict = faceApi.checkFaceValid(http, image);
    report(reports.progress, 90);
    if (verdict->passed)
        return true;
    report(reports.refused, *verdict);
    return false;
}
