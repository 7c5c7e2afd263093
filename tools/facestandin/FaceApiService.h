#ifndef TOLVANE_FACEAPISERVICE_H
#define TOLVANE_FACEAPISERVICE_H

#include "tools/facestandin/ServiceRoute.h"
#include "tools/facestandin/TokenStore.h"

class FaceMeter;
struct StandinOptions;

// The face API: OAuth 2.0 client-credentials tokens and the face detection,
// measured on the picture.
class FaceApiService
{
public:
    FaceApiService(const StandinOptions &options, FaceMeter &meter);
    ~FaceApiService() = default;

    ServiceRoutes routes();

private:
    ServiceReply token(const httplib::Request &request, const std::string &body);
    ServiceReply detect(const httplib::Request &request, const std::string &body);

    const std::string apiKey;
    const std::string secretKey;
    const long long lifetimeSeconds;
    FaceMeter &meter;
    TokenStore tokens;
};

#endif
