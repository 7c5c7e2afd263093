#ifndef TOLVANE_FACESERVICESCHECK_H
#define TOLVANE_FACESERVICESCHECK_H

#include "face/FaceCheck.h"

// The face API's detection, judged against the quality thresholds; a photo
// that passes goes on to the face validation service.
class FaceServicesCheck : public FaceCheck
{
public:
    // While *cancel is true a face API call ends at once; null for the
    // helper's own flag.
    explicit FaceServicesCheck(const FaceApiHelper &faceApi, const std::atomic<bool> *cancel = nullptr);

    Outcome check(
        const QString &image, HttpClient &http, const Reports &reports, MsgResult *verdict) override;

private:
    const FaceApiHelper &faceApi;
    const std::atomic<bool> *const cancel;
};

#endif
