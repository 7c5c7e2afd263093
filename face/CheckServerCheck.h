#ifndef TOLVANE_CHECKSERVERCHECK_H
#define TOLVANE_CHECKSERVERCHECK_H

#include "face/FaceCheck.h"

// The face-check server of `checkUrl`: the photo as the form field "image",
// its reply's "checkInfo" the verdict. A reply that is not a JSON object with
// a text "checkInfo" is none of its own.
class CheckServerCheck : public FaceCheck
{
public:
    Outcome check(
        const QString &image, HttpClient &http, const Reports &reports, MsgResult *verdict) override;
};

#endif
