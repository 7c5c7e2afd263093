#ifndef TOLVANE_VALIDATIONSERVICE_H
#define TOLVANE_VALIDATIONSERVICE_H

#include "tools/facestandin/ServiceRoute.h"
#include "tools/facestandin/TokenStore.h"

class DefaultJudgement;
class FaceMeter;
struct StandinOptions;

// The face validation service: authentication signed with the access key, the
// time and the secret, which issues a one-use token, and the detection that
// answers a result code for the picture.
class ValidationService
{
public:
    ValidationService(const StandinOptions &options, FaceMeter &meter, const DefaultJudgement &judgement);
    ~ValidationService() = default;

    ServiceRoutes routes();

    // Lower-case hexadecimal MD5 of `text`.
    static std::string md5Hex(const std::string &text);

private:
    ServiceReply authenticate(const httplib::Request &request);
    ServiceReply detect(const httplib::Request &request, const std::string &body);

    const std::string accessKey;
    const std::string accessSecret;
    FaceMeter &meter;
    const DefaultJudgement &judgement;
    TokenStore tokens;
};

#endif
