#ifndef TOLVANE_FACECHECKSERVICE_H
#define TOLVANE_FACECHECKSERVICE_H

#include "tools/facestandin/ServiceRoute.h"

class DefaultJudgement;
class FaceMeter;

// The face-check server: a form with the picture as "image" (Base64), answered
// with "checkInfo" "yes" or "no" and a text.
class FaceCheckService
{
public:
    FaceCheckService(const std::string &path, FaceMeter &meter, const DefaultJudgement &judgement);
    ~FaceCheckService() = default;

    ServiceRoutes routes();

private:
    ServiceReply check(const std::string &body);

    const std::string path;
    FaceMeter &meter;
    const DefaultJudgement &judgement;
};

#endif
