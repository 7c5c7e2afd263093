#ifndef TOLVANE_CHECKSERVERCHECK_H
#define TOLVANE_CHECKSERVERCHECK_H

#include "FaceCheck.h"

// The face-check server of `checkUrl`: the photo as the form field "image",
// its reply's "checkInfo" the verdict.
class CheckServerCheck : public FaceCheck
{
public:
    bool check(const QString &image, HttpClient &http, const Reports &reports, MsgResult *verdict) override;
};

#endif
