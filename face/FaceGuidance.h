#ifndef TOLVANE_FACEGUIDANCE_H
#define TOLVANE_FACEGUIDANCE_H

#include <QMetaType>
#include <QString>

// What the person in front of the camera is told while the local face check
// watches the live picture: one instruction at a time, the first that applies
// in this order (the order is the priority), or Ready while everything
// passes.
enum class FaceGuidance
{
    Ready,
    NoFace,
    OnlyOnePerson,
    MoveCloser,
    MoveBack,
    IntoGuide,
    FaceCamera,
    ChinUp,
    ChinDown,
    TooDark,
    TooBright,
    UnevenLight,
    HoldStill,
    OpenEyes, // only with the 68-point landmark model
    CloseMouth, // only with the 68-point landmark model
};

namespace tolvane {
// The instruction shown over the live picture and sent to pages; empty for Ready.
QString guidanceText(FaceGuidance guidance);
// A short name for the run log.
const char *guidanceName(FaceGuidance guidance);
} // namespace tolvane

Q_DECLARE_METATYPE(FaceGuidance)

#endif
