/*
 * Chooses the check for a verifyType value and holds the steps every check shares: reporting a
 * service that gave no reply of its own, and calling a report only when the caller set one.
 */
#include "face/FaceCheck.h"

#include "cloud/ServiceFault.h"
#include "face/CheckServerCheck.h"
#include "face/FaceServicesCheck.h"

#include <QDebug>

FaceCheck::~FaceCheck() = default;

std::unique_ptr<FaceCheck> FaceCheck::forVerifyType(
    int verifyType, const FaceApiHelper &faceApi, const std::atomic<bool> *cancel)
{
    // Each call builds a new check, and the caller owns it.
    switch (verifyType) {
    case 1:
        return std::make_unique<FaceServicesCheck>(faceApi, cancel);
    case 2:
        return std::make_unique<CheckServerCheck>();
    default:
        return nullptr;
    }
}

FaceCheck::Outcome FaceCheck::unavailable(
    const char *service, const QString &cause, const Reports &reports, MsgResult *verdict)
{
    // The cause goes only to the log; the clerk gets ServiceFault's fixed verdict instead.
    qWarning().noquote() << "Face check: the" << service << "is unavailable:" << cause;
    *verdict = ServiceFault::verdict();
    report(reports.refused, *verdict);
    return Outcome::Unavailable;
}

void FaceCheck::report(const std::function<void(const CheckResult &)> &to, const CheckResult &result)
{
    // Calling an empty std::function throws bad_function_call, so unset reports are skipped.
    if (to)
        to(result);
}

void FaceCheck::report(const std::function<void(const MsgResult &)> &to, const MsgResult &verdict)
{
    if (to)
        to(verdict);
}

void FaceCheck::report(const std::function<void(int)> &to, int value)
{
    if (to)
        to(value);
}
