#ifndef TOLVANE_LOCALFACECHECK_H
#define TOLVANE_LOCALFACECHECK_H

#include "face/FaceGuidance.h"

#include <QPointF>
#include <QRectF>
#include <QString>

#include <memory>

namespace cv {
class Mat;
}

// What the local face check measured on one frame. Lengths are in the
// frame's own pixels, whatever size the face was found at.
struct LocalFaceMeasures
{
    int faces = 0; // faces found; beside the one measured, only those the detector is sure of
    // Of the face the detector is surest of, when one was found:
    QPointF leftEye, rightEye, nose; // eye centres (left and right in the picture) and the nose's bottom
    double eyeDistance = 0;
    // The face box a face service reports for this face, reckoned from the
    // eyes (see LocalFaceCheck::boxPerEyeDistance).
    QRectF faceBox;
    double roll = 0; // the eye line against the horizontal, degrees, clockwise positive
    double yaw = 0; // the nose from the eyes' midpoint along the eye line, share of the eye distance
    double pitch = 0; // the nose below the eye line, share of the eye distance
    double luminance = 0; // mean grey of the face box, 0 to 255
    double underExposed = 0; // share of the face box that is black
    double overExposed = 0; // share of the face box that is white
    double unevenness = 0; // |left half − right half| / the brighter half
    double sharpness = 0; // variance of the Laplacian of the face box, standardised
    double blur = 0; // the same as a face service's blur: 0 sharp to 1
    double eyeOpening = -1; // with the 68-point model: the eyes' height / width
    double mouthOpening = -1; // with the 68-point model: the lips' gap / the mouth's width
};

struct LocalFaceVerdict
{
    FaceGuidance guidance = FaceGuidance::NoFace;
    LocalFaceMeasures measures;
    bool passed() const { return guidance == FaceGuidance::Ready; }
};

// The classical measures of a face picture's quality, taken on the
// workstation from one camera frame: dlib's frontal face detector finds the
// faces, a 5-point landmark model (eye corners and the nose's bottom) places
// the eyes and the nose, and OpenCV measures the face's light and sharpness.
//
// The thresholds are the face services' own where they judge the same thing
// (face size and place, rotation, brightness, blur: the [face] settings the
// settings server sends), in the services' units, and the local settings'
// otherwise; both are read at every frame. The first measure that fails
// decides the instruction, in the order of FaceGuidance.
//
// Loading takes a while (the model file is 9 MB); judge() is const and may
// run on one thread at a time per object.
class LocalFaceCheck
{
public:
    // The file names of the landmark models. The 5-point model is shipped
    // beside the program; the 68-point one (eyes open, mouth closed) only
    // where a deployer installed it.
    static const char *const fivePointModelName;
    static QString fivePointModelPath();
    static QString sixtyEightPointModelPath();

    // Frames wider than this are scaled down to it before the faces are
    // looked for; a 640 x 480 camera's are searched as they are.
    static constexpr int detectionWidth = 640;

    // A face service's face box is square, about 2.2 eye distances wide, with
    // the eyes 0.39 of its side below its top (measured with the face
    // detector of our face-service stand-in on the demo portrait from 50 to
    // 300 pixels wide: 2.20 to 2.22 and 0.39 throughout).
    static constexpr double boxPerEyeDistance = 2.2;
    static constexpr double eyesBelowBoxTop = 0.39;

    LocalFaceCheck();
    ~LocalFaceCheck();
    LocalFaceCheck(const LocalFaceCheck &) = delete;
    LocalFaceCheck &operator=(const LocalFaceCheck &) = delete;

    // Reads the models; false, with `error` saying why, when the 5-point
    // model cannot be read. A 68-point model that cannot be read is logged
    // and left out. `sixtyEightPointModel` may be empty.
    bool load(const QString &fivePointModel, const QString &sixtyEightPointModel, QString *error);
    bool isLoaded() const;
    bool judgesEyesAndMouth() const;

    // The verdict on an 8-bit grey, BGR or BGRA frame; NoFace for anything else.
    LocalFaceVerdict judge(const cv::Mat &frame) const;

    // The blur a face service would report for a standardised Laplacian
    // variance, and back: blur = 30 / (30 + variance).
    static double blurOfSharpness(double sharpness);

private:
    struct Models;
    std::unique_ptr<Models> models;
};

#endif
