#ifndef TOLVANE_FACECHECK_H
#define TOLVANE_FACECHECK_H

#include "shell/base/CheckResult.h"
#include "shell/base/MsgResult.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class FaceApiHelper;
class HttpClient;

// The judgement a photo must pass before it is kept. Two kinds: the face API's
// detection with the quality thresholds followed by the face validation
// service, and the face-check server. `verifyType` chooses, here only.
class FaceCheck
{
public:
    enum class Outcome
    {
        Passed,
        // A service judged the photo and refused it; also a check abandoned
        // by its caller, which wants no verdict.
        Refused,
        // A service gave no reply of its own (see ServiceFault): the photo was
        // not judged.
        Unavailable
    };

    // What the clerk is told while a photo is checked.
    struct Reports
    {
        // The detection's judgement refused the photo.
        std::function<void(const CheckResult &result)> judged;
        // A service refused it, or could not judge it; the message says why.
        std::function<void(const MsgResult &verdict)> refused;
        // How far the check has come, 0 to 100.
        std::function<void(int value)> progress;
    };

    virtual ~FaceCheck();

    // Checks one photo (Base64 JPEG text), blocking the calling thread, whose
    // own client `http` makes the service calls. When it passes, `verdict`
    // holds the success text; when a service is unavailable, ServiceFault's
    // verdict, also reported as refused, with the cause in the log. A report a
    // caller has no use for may be left empty.
    virtual Outcome check(const QString &image, HttpClient &http, const Reports &reports, MsgResult *verdict)
        = 0;

    // The check of `verifyType`: 1 detection and validation, 2 the face-check
    // server; null for any other value, which takes photos unchecked. While
    // *cancel is true, a face API call ends at once (the HTTP client's own
    // abort ends the others).
    static std::unique_ptr<FaceCheck> forVerifyType(
        int verifyType, const FaceApiHelper &faceApi, const std::atomic<bool> *cancel);

protected:
    // Logs why `service` gave no reply of its own and tells the clerk.
    static Outcome unavailable(
        const char *service, const QString &cause, const Reports &reports, MsgResult *verdict);
    static void report(const std::function<void(const CheckResult &)> &to, const CheckResult &result);
    static void report(const std::function<void(const MsgResult &)> &to, const MsgResult &verdict);
    static void report(const std::function<void(int)> &to, int value);
};

#endif
