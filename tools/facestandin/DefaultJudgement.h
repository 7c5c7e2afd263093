#ifndef TOLVANE_DEFAULTJUDGEMENT_H
#define TOLVANE_DEFAULTJUDGEMENT_H

#include "shell/base/CheckResult.h"
#include "tools/facestandin/FaceMeter.h"

#include <QString>

#include <string>
#include <vector>

// The program's own face judgement with the built-in face thresholds: the rule
// by which the validation service and the face-check server of the stand-in
// accept or refuse a picture, so that a face the program's detection check
// passes under the defaults passes them too.
class DefaultJudgement
{
public:
    // Sets the process's face thresholds to the built-in defaults.
    DefaultJudgement();
    ~DefaultJudgement() = default;

    CheckResult judge(const std::vector<MeasuredFace> &faces) const;

    // The validation service's result code: "OP_SUS-1000" for one face that
    // passes, "OP_EXP-2002" for none, "OP_EXP-2006" for several, else the code
    // of the reason the judgement gives.
    std::string validationCode(const std::vector<MeasuredFace> &faces) const;

    // What the face-check server says: empty when the picture passes, else the
    // message the program shows for the reason.
    QString refusal(const std::vector<MeasuredFace> &faces) const;
};

#endif
