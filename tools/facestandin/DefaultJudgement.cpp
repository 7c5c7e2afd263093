/*
 * Turns measured faces into the program's own pass-or-refuse verdict. Each verdict wraps the faces
 * as a detection reply capped at one face and passes it to the program's judgement. The
 * constructor first puts the process's range settings to their defaults. The verdict is then
 * mapped either to a validation code or to a refusal message.
 */
#include "tools/facestandin/DefaultJudgement.h"

#include "config/Settings.h"
#include "face/FaceJudgement.h"
#include "tools/facestandin/DetectionReply.h"

namespace {

// The validation service's code for each reason of the judgement; reasons not
// listed give the catch-all refusal.
struct ReasonCode
{
    bool CheckResult::*reason;
    const char *code;
};

// The first reason set wins, so the order matters: a face that is both too small and blurry yields
// OP_EXP-3000.
const ReasonCode reasonCodes[] = {
    {&CheckResult::noFace, "OP_EXP-2002"},
    {&CheckResult::faceTooSmall, "OP_EXP-3000"},
    {&CheckResult::faceTooBig, "OP_EXP-3001"},
    {&CheckResult::tooClose, "OP_EXP-3001"},
    {&CheckResult::moveLeft, "OP_EXP-3001"},
    {&CheckResult::moveRight, "OP_EXP-3001"},
    {&CheckResult::topTooFar, "OP_EXP-3001"},
    {&CheckResult::topTooNear, "OP_EXP-3001"},
    {&CheckResult::blurry, "OP_EXP-3002"},
    {&CheckResult::tooDark, "OP_EXP-3003"},
    {&CheckResult::tooBright, "OP_EXP-3004"},
    {&CheckResult::angleTooLarge, "OP_EXP-3007"},
};
const char *const refusedCode = "OP_EXP-9999";

} // namespace

DefaultJudgement::DefaultJudgement()
{
    Settings::applyDefaults(Settings::Kind::Range);
}

CheckResult DefaultJudgement::judge(const std::vector<MeasuredFace> &faces) const
{
    // Only the first face is judged, because the reply is capped at one face.
    return tolvane::judgeDetectResult(DetectionReply::result(faces, 1));
}

std::string DefaultJudgement::validationCode(const std::vector<MeasuredFace> &faces) const
{
    // Several faces are refused before any judging, because judge would see only the first of
    // them.
    if (faces.size() > 1)
        return "OP_EXP-2006";
    const CheckResult result = judge(faces);
    if (result.passed)
        return "OP_SUS-1000";
    for (const ReasonCode &entry : reasonCodes) {
        if (result.*entry.reason)
            return entry.code;
    }
    return refusedCode;
}

QString DefaultJudgement::refusal(const std::vector<MeasuredFace> &faces) const
{
    const CheckResult result = judge(faces);
    return result.passed ? QString() : tolvane::checkResultMessage(result);
}
