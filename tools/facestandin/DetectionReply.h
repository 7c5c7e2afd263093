#ifndef TOLVANE_DETECTIONREPLY_H
#define TOLVANE_DETECTIONREPLY_H

#include "tools/facestandin/FaceMeter.h"

#include <json/value.h>

#include <string>
#include <vector>

// The face API's replies: a detection result from measured faces, and the
// error reply that carries a code instead of a result.
class DetectionReply
{
public:
    // The reply for the first `maxFaces` of `faces` (largest first); error 222202
    // when there is none, as the face API answers a picture without a face.
    static Json::Value result(const std::vector<MeasuredFace> &faces, int maxFaces);
    static Json::Value error(int code, const std::string &message);
};

#endif
