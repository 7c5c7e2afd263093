#ifndef TOLVANE_FACEAPIHELPER_H
#define TOLVANE_FACEAPIHELPER_H

#include "cloud/http/HttpClient.h"
#include "shell/base/MsgResult.h"

#include <QString>

#include <atomic>
#include <string>

namespace Json {
class Value;
}

// The cloud face services of the face collection: detection by the face API
// with the program's own account, and the check by the face validation service
// (authUrl, validUrl, accessKeyValue, accessSecretValue, read afresh for every
// check). Every operation blocks its calling thread until the reply is in.
//
// A `fault`, where asked for, names the cause when a service gave no reply of
// its own (see ServiceFault) and is null when it answered.
class FaceApiHelper
{
public:
    FaceApiHelper();
    ~FaceApiHelper();

    // Detection of one picture (Base64 text, type "BASE64"); blocks the calling
    // thread, any thread. Asks for "glasses,quality" and at most one face; every
    // detection fetches its own token. The reply as BaiduApiClient::callApi()
    // gives it.
    Json::Value detectFace(
        const std::string &image, const std::string &imageType, QString *fault = nullptr) const;
    // The same, ending at once while *abort is true (in place of the helper's
    // own flag); the flag must outlive the call.
    Json::Value detectFace(const std::string &image, const std::string &imageType,
        const std::atomic<bool> *abort, QString *fault = nullptr) const;

    // The validation check through the helper's own HttpClient: only from the
    // thread that made the helper. The code's message, or ServiceFault's
    // verdict with the fault.
    MsgResult checkFaceValid(const QString &image, QString *fault = nullptr);
    // The same through a client that belongs to the calling thread.
    MsgResult checkFaceValid(HttpClient &http, const QString &image, QString *fault = nullptr) const;
    // Authentication signed with key, time and secret; the token, empty with
    // the fault when the service gave none that can be used.
    QString requestValidToken(HttpClient &http, QString *fault = nullptr) const;
    // The result code for the picture (Base64 text); empty with the fault when
    // none came.
    QString validDetect(
        HttpClient &http, const QString &token, const QString &image, QString *fault = nullptr) const;

    // While *flag is true every transfer of detectFace ends at once; null (the
    // default) for none. The flag must outlive the helper's detections.
    void setAbortFlag(const std::atomic<bool> *flag);

private:
    const std::string appId;
    const std::string apiKey;
    const std::string secretKey;
    HttpClient http; // for the validation service, on the helper's own thread
    std::atomic<const std::atomic<bool> *> abortFlag {nullptr};
};

#endif
