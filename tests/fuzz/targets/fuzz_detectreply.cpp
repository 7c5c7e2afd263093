// libFuzzer target: a face detection reply, parsed as the face API client parses it, to
// the judgement against the built-in thresholds: exactly one verdict, never an exception,
// and a refusal the face page can name.
#include "config/Settings.h"
#include "face/FaceJudgement.h"
#include "tests/fuzz/targets/FuzzSupport.h"

#include <json/json.h>

#include <cstdint>
#include <memory>
#include <string>

using FuzzSupport::require;

namespace {

int verdictCount(const CheckResult &r)
{
    const bool flags[] = {r.tooBright, r.tooDark, r.blurry, r.chinCovered, r.noseCovered, r.mouthCovered,
        r.leftCheekCovered, r.rightCheekCovered, r.faceTooBig, r.faceTooSmall, r.glasses, r.moveRight,
        r.moveLeft, r.topTooFar, r.topTooNear, r.tooClose, r.leftEyeCovered, r.rightEyeCovered,
        r.angleTooLarge, r.passed, r.noFace, r.tooManyFailures};
    int count = 0;
    for (bool flag : flags)
        count += flag ? 1 : 0;
    return count;
}

std::unique_ptr<Json::CharReader> reader;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::silenceLog();
    // No file: the built-in thresholds.
    Settings::setSettingsFilePath(FuzzSupport::workFolder() + QStringLiteral("/Setup.ini"));
    Settings::loadSettings();
    reader.reset(Json::CharReaderBuilder().newCharReader());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 256 * 1024)
        return 0;
    const char *text = reinterpret_cast<const char *>(data);
    Json::Value reply;
    std::string errors;
    bool parsed = false;
    try {
        parsed = reader->parse(text, text + size, &reply, &errors);
    } catch (const std::exception &) {
        // Nesting deeper than the reader's limit; the client takes that as no reply.
        parsed = false;
    }
    if (!parsed)
        reply = Json::Value();

    const CheckResult result = tolvane::judgeDetectResult(reply);
    require(verdictCount(result) == 1, "exactly one verdict");
    require(!result.tooManyFailures, "the judgement never claims too many failures");
    require(result.passed || !tolvane::checkResultMessage(result).isEmpty(), "a refusal has a message");
    return 0;
}
