#ifndef TOLVANE_FACEJUDGEMENT_H
#define TOLVANE_FACEJUDGEMENT_H

#include "shell/base/CheckResult.h"
#include "shell/base/MsgResult.h"

#include <QJsonObject>
#include <QString>

namespace Json {
class Value;
}

namespace tolvane {

// The judgement of one detection reply against the current thresholds.
//
// Exactly one flag of the result is set: `passed`, or the reason of the first
// test that failed. Values equal to a threshold pass. Members that are absent or
// null read as 0 or the empty string. A reply that names no face, carries an error
// instead of a result, or holds a member of another JSON type than the judgement
// reads (a text where a number belongs, "face_list" not an array) gives `noFace`;
// the last is logged. Never throws.
CheckResult judgeDetectResult(Json::Value reply);

// The face-check server's reply: `passed` when "checkInfo" is the text "yes"
// (case-sensitive), `message` the text of "checkInfo_text" (empty when absent or
// not a text).
MsgResult parseCheckInfo(const QJsonObject &reply);

// What the face page shows for a refused CheckResult: the message of the first set
// reason in the page's order of precedence; a null QString when none is set.
QString checkResultMessage(const CheckResult &result);

} // namespace tolvane

#endif
