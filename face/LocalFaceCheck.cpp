/*
 * Turns one camera frame into a LocalFaceVerdict. The frame is made grey, shrunk to detectionWidth
 * if it is wider, and searched by dlib's detector. The five landmarks of the surest face give the
 * eye centres, the nose, roll, yaw, pitch and a square face box in frame pixels. Light and
 * sharpness are measured inside that box on the searched picture, and the optional 68-point model
 * adds eye and mouth opening. A chain of thresholds then picks the first failing FaceGuidance. The
 * Models struct holds the detector and both predictors, and judge() measures nothing until load()
 * has read the 5-point model.
 */
#include "face/LocalFaceCheck.h"

#include "config/Settings.h"
#include "shell/base/ProgramDirectory.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv/cv_image.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

namespace {

// Sharpness is measured on the face scaled to this size and brought to this
// grey-level deviation, so that a near and a far face, a dim and a bright
// one, of the same sharpness compare alike.
constexpr int standardFaceSide = 128;
constexpr double standardContrast = 50.0;
// The variance at which a face reads as blur 0.5.
constexpr double sharpnessHalfBlur = 30.0;
constexpr double degreesPerRadian = 57.29577951308232;
// Grey levels counted as black and as white.
constexpr int blackLevel = 20;
constexpr int whiteLevel = 235;
// The detector's confidence from which a face beside the measured one counts as a
// second person: real faces score about 1 and more, what the picture's edge
// or clothes pass for a face in a tenth of the frames below 0.2.
constexpr double secondFaceConfidence = 0.4;
// A model file is a few megabytes; one far larger is no model.
constexpr qint64 maxModelSize = 256 * 1024 * 1024;

const char *const sixtyEightPointModelFile = "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";

// Turns a setting given in percent into a share, e.g. 25 into 0.25, to compare with the ratios
// measured below.
double percent(int value)
{
    return value / 100.0;
}

// Landmarks are placed on the searched picture; dividing by its scale brings them back to the
// frame's pixels, e.g. x 320 at scale 0.5 becomes 640.
QPointF pointOf(const dlib::point &p, double scale)
{
    return QPointF(p.x() / scale, p.y() / scale);
}

double distance(const QPointF &a, const QPointF &b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

double distance(const dlib::point &a, const dlib::point &b)
{
    return std::hypot(double(a.x() - b.x()), double(a.y() - b.y()));
}

// The height of the eye of landmarks `first` to `first + 5`, over its width.
double eyeOpening(const dlib::full_object_detection &shape, unsigned first)
{
    // Two gaps between the eye's upper and lower points, averaged over the corner-to-corner width:
    // gaps of 6 and 8 over a width of 28 give 7/28 = 0.25. A zero width yields 0 instead of
    // dividing by zero.
    const double width = distance(shape.part(first), shape.part(first + 3));
    if (width <= 0)
        return 0;
    return (distance(shape.part(first + 1), shape.part(first + 5))
               + distance(shape.part(first + 2), shape.part(first + 4)))
        / (2 * width);
}

bool readModel(const QString &path, dlib::shape_predictor &model, unsigned parts, QString *error)
{
    QFile file(path);
    // A directory is refused before anything is read from it.
    if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString());
        return false;
    }
    // The size is checked before readAll(), so an oversized file is never brought whole into
    // memory.
    if (file.size() > maxModelSize) {
        *error = QStringLiteral("%1 is too large for a landmark model").arg(path);
        return false;
    }
    // Read through Qt, so that a path in any code page opens.
    const QByteArray bytes = file.readAll();
    // The bytes are copied into a string stream because dlib's deserialize reads from a
    // std::istream.
    std::istringstream stream(std::string(bytes.constData(), std::size_t(bytes.size())));
    try {
        // A damaged or foreign file makes deserialize throw; the exception is caught here and its
        // text becomes `error`.
        dlib::deserialize(model, stream);
    } catch (const std::exception &failure) {
        *error
            = QStringLiteral("%1 is no landmark model: %2").arg(path, QString::fromLocal8Bit(failure.what()));
        return false;
    }
    // A valid predictor of the wrong kind, such as the 68-point model given as the 5-point one, is
    // refused by its landmark count.
    if (model.num_parts() != parts) {
        *error = QStringLiteral("%1 places %2 landmarks, not %3")
                     .arg(path, QString::number(model.num_parts()), QString::number(parts));
        return false;
    }
    return true;
}

} // namespace

const char *const LocalFaceCheck::fivePointModelName = "shape_predictor_5_face_landmarks.dat";

struct LocalFaceCheck::Models
{
    dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
    dlib::shape_predictor fivePoints;
    dlib::shape_predictor sixtyEightPoints;
    bool loaded = false;
    bool eyesAndMouth = false;
};

LocalFaceCheck::LocalFaceCheck()
    : models(new Models)
{
}

LocalFaceCheck::~LocalFaceCheck() = default;

QString LocalFaceCheck::fivePointModelPath()
{
    const QString name = QString::fromLatin1(fivePointModelName);
    const QString besideProgram = tolvane::programDirectory() + QLatin1Char('/') + name;
    // The copy beside the program wins; the bare name, relative to the working directory, is taken
    // only when it exists and that copy does not. When neither exists the beside-program path is
    // returned, so the read error names it.
    return QFileInfo::exists(besideProgram) || !QFileInfo::exists(name) ? besideProgram : name;
}

QString LocalFaceCheck::sixtyEightPointModelPath()
{
    // Debian's libdlib-data puts it here; a deployer of another system puts
    // it beside the program.
    const QString installed = QString::fromLatin1(sixtyEightPointModelFile);
    if (QFileInfo::exists(installed))
        return installed;
    const QString besideProgram
        = tolvane::programDirectory() + QLatin1Char('/') + QFileInfo(installed).fileName();
    // An empty result means no 68-point model, which load() accepts.
    return QFileInfo::exists(besideProgram) ? besideProgram : QString();
}

bool LocalFaceCheck::load(const QString &fivePointModel, const QString &sixtyEightPointModel, QString *error)
{
    // `loaded` rests on the 5-point read alone; if it fails, judge() returns NoFace for every
    // frame.
    models->loaded = readModel(fivePointModel, models->fivePoints, 5, error);
    // Reset before any read, so a failed load never keeps an earlier 68-point flag.
    models->eyesAndMouth = false;
    if (!models->loaded)
        return false;
    if (!sixtyEightPointModel.isEmpty()) {
        QString why;
        // This failure goes to the log through `why`, not to `error`, and load() still returns
        // true.
        models->eyesAndMouth = readModel(sixtyEightPointModel, models->sixtyEightPoints, 68, &why);
        if (!models->eyesAndMouth)
            qWarning().noquote() << "Local face check: eyes and mouth are not judged:" << why;
    }
    return true;
}

bool LocalFaceCheck::isLoaded() const
{
    return models->loaded;
}

bool LocalFaceCheck::judgesEyesAndMouth() const
{
    return models->eyesAndMouth;
}

double LocalFaceCheck::blurOfSharpness(double sharpness)
{
    // Sharpness 30 gives 30/60 = 0.5, 90 gives 0.25, and 0 gives 1; a negative value is clamped to
    // 0, so blur stays in (0, 1].
    return sharpnessHalfBlur / (sharpnessHalfBlur + std::max(0.0, sharpness));
}

LocalFaceVerdict LocalFaceCheck::judge(const cv::Mat &frame) const
{
    LocalFaceVerdict verdict;
    const int channels = frame.channels();
    // A frame that is not two-dimensional 8-bit data with 1, 3 or 4 channels, or a call before a
    // successful load, returns the default verdict: NoFace with default measures.
    if (!models->loaded || frame.empty() || frame.dims != 2 || frame.depth() != CV_8U
        || (channels != 1 && channels != 3 && channels != 4))
        return verdict;
    LocalFaceMeasures &m = verdict.measures;

    cv::Mat grey;
    if (channels == 1)
        grey = frame;
    else
        cv::cvtColor(frame, grey, channels == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    double scale = 1.0;
    cv::Mat searched = grey;
    // A 1280-wide frame gives scale 0.5 and is searched at 640 wide; every point found is divided
    // by the scale to return to frame pixels.
    if (grey.cols > detectionWidth) {
        scale = double(detectionWidth) / grey.cols;
        cv::resize(grey, searched, cv::Size(), scale, scale, cv::INTER_AREA);
    }
    const dlib::cv_image<unsigned char> image(searched);
    std::vector<dlib::rect_detection> faces;
    models->detector(image, faces);
    // With no face, guidance stays NoFace and the face count stays 0.
    if (faces.empty())
        return verdict;
    // The face the detector is surest of is the one measured.
    const dlib::rectangle surest = std::max_element(
        faces.begin(), faces.end(), [](const dlib::rect_detection &a, const dlib::rect_detection &b) {
            return a.detection_confidence < b.detection_confidence;
        })->rect;
    // Counting starts at 1 for the measured face; others count only from secondFaceConfidence up.
    // A detection whose rectangle equals the surest one is not counted.
    m.faces = 1;
    for (const dlib::rect_detection &face : faces) {
        if (face.rect != surest && face.detection_confidence >= secondFaceConfidence)
            ++m.faces;
    }

    // The model's points: 0 and 1 are the corners of the eye on the
    // picture's right, 2 and 3 of the other, 4 the nose's bottom.
    const dlib::full_object_detection shape = models->fivePoints(image, surest);
    m.rightEye = (pointOf(shape.part(0), scale) + pointOf(shape.part(1), scale)) / 2;
    m.leftEye = (pointOf(shape.part(2), scale) + pointOf(shape.part(3), scale)) / 2;
    m.nose = pointOf(shape.part(4), scale);
    m.eyeDistance = distance(m.leftEye, m.rightEye);
    // Eyes less than a pixel apart give no direction; the verdict returns NoFace, although the
    // face count and eye points are already filled.
    if (m.eyeDistance < 1)
        return verdict;
    // `along` is the unit vector from the left eye to the right in the picture, and `down` is it
    // turned a quarter toward positive y. With eyes at (100,200) and (160,200), along is (1,0),
    // down (0,1) and roll 0. A nose at (136,230), from the middle (130,200), gives yaw 6/60 = 0.1
    // and pitch 30/60 = 0.5.
    const QPointF along = (m.rightEye - m.leftEye) / m.eyeDistance;
    const QPointF down(-along.y(), along.x());
    const QPointF middle = (m.leftEye + m.rightEye) / 2;
    const QPointF toNose = m.nose - middle;
    m.roll = std::atan2(along.y(), along.x()) * degreesPerRadian;
    m.yaw = QPointF::dotProduct(toNose, along) / m.eyeDistance;
    m.pitch = QPointF::dotProduct(toNose, down) / m.eyeDistance;
    const double side = boxPerEyeDistance * m.eyeDistance;
    // With an eye distance of 60 the side is 132, centred across on the eyes' midpoint, with its
    // top 51.48 above the eyes.
    m.faceBox = QRectF(middle.x() - side / 2, middle.y() - eyesBelowBoxTop * side, side, side);

    // Light and sharpness inside the face box, on the picture searched.
    const QRectF boxSearched(m.faceBox.x() * scale, m.faceBox.y() * scale, side * scale, side * scale);
    const cv::Rect box = cv::Rect(int(std::floor(boxSearched.x())), int(std::floor(boxSearched.y())),
                             int(std::ceil(boxSearched.width())), int(std::ceil(boxSearched.height())))
        & cv::Rect(0, 0, searched.cols, searched.rows);
    // A clipped box under 8 pixels either way leaves luminance, exposure, unevenness and sharpness
    // at 0, so blur reads 1.
    if (box.width >= 8 && box.height >= 8) {
        const cv::Mat face = searched(box);
        m.luminance = cv::mean(face)[0];
        const double pixels = double(face.total());
        m.underExposed = cv::countNonZero(face <= blackLevel) / pixels;
        m.overExposed = cv::countNonZero(face >= whiteLevel) / pixels;
        // Halves with means of 80 and 120 give 40/120 ≈ 0.33. The floor of 1 in the divisor keeps
        // an all-black box from dividing by zero.
        const double left = cv::mean(face(cv::Rect(0, 0, face.cols / 2, face.rows)))[0];
        const double right
            = cv::mean(face(cv::Rect(face.cols / 2, 0, face.cols - face.cols / 2, face.rows)))[0];
        m.unevenness = std::abs(left - right) / std::max({left, right, 1.0});

        cv::Mat standard, laplacian;
        // Scaling the face to 128 square and stretching its grey deviation to 50 makes sharpness
        // independent of face size and contrast. A flat box with a deviation under 1 is multiplied
        // by 50 rather than divided by almost nothing.
        cv::resize(face, standard, cv::Size(standardFaceSide, standardFaceSide), 0, 0, cv::INTER_AREA);
        cv::Scalar mean, deviation;
        cv::meanStdDev(standard, mean, deviation);
        standard.convertTo(standard, CV_64F, standardContrast / std::max(deviation[0], 1.0));
        cv::Laplacian(standard, laplacian, CV_64F);
        cv::meanStdDev(laplacian, mean, deviation);
        m.sharpness = deviation[0] * deviation[0];
    }
    m.blur = blurOfSharpness(m.sharpness);

    if (models->eyesAndMouth) {
        // The 68-point shape is placed in the same rectangle on the searched picture; only ratios
        // are taken from it, so the scale cancels. Without this model both openings stay -1.
        const dlib::full_object_detection points = models->sixtyEightPoints(image, surest);
        m.eyeOpening = (eyeOpening(points, 36) + eyeOpening(points, 42)) / 2;
        const double mouthWidth = distance(points.part(60), points.part(64));
        m.mouthOpening = mouthWidth > 0 ? distance(points.part(62), points.part(66)) / mouthWidth : 0;
    }

    // The first failing measure decides, in the order of FaceGuidance; a
    // value equal to its limit passes, as with the face services.
    const auto decide = [&m, &frame]() {
        if (m.faces > 1)
            return FaceGuidance::OnlyOnePerson;
        const QRectF &b = m.faceBox;
        if (b.width() < Settings::widthMin.get() || b.height() < Settings::heightMin.get())
            return FaceGuidance::MoveCloser;
        if (b.width() > Settings::widthMax.get() || b.height() > Settings::heightMax.get())
            return FaceGuidance::MoveBack;
        // Besides the settings' limits, any part of the box outside the frame asks the face into
        // the guide.
        if (b.left() < Settings::leftMin.get() || b.left() > Settings::leftMax.get()
            || b.top() < Settings::topMin.get() || b.top() > Settings::topMax.get() || b.left() < 0
            || b.top() < 0 || b.right() > frame.cols || b.bottom() > frame.rows)
            return FaceGuidance::IntoGuide;
        // Roll is compared in degrees with the rotation limits, and yaw's magnitude as a share:
        // localYaw 15 refuses a nose more than 0.15 eye distances off the midpoint along the eye
        // line.
        if (m.roll < Settings::rotationMin.get() || m.roll > Settings::rotationMax.get()
            || std::abs(m.yaw) > percent(Settings::localYaw.get()))
            return FaceGuidance::FaceCamera;
        // Pitch above localPitchMax percent of the eye distance asks for the chin up; below
        // localPitchMin it asks for the chin down.
        if (m.pitch > Settings::localPitchMax.get() / 100.0)
            return FaceGuidance::ChinUp;
        if (m.pitch < Settings::localPitchMin.get() / 100.0)
            return FaceGuidance::ChinDown;
        // One share serves both ends: localExposure 10 refuses a box with more than a tenth of its
        // pixels at or below 20 grey, or at or above 235.
        const double exposure = percent(Settings::localExposure.get());
        if (m.luminance < Settings::illuminationMin.get() || m.underExposed > exposure)
            return FaceGuidance::TooDark;
        if (m.luminance > Settings::illuminationMax.get() || m.overExposed > exposure)
            return FaceGuidance::TooBright;
        if (m.unevenness > percent(Settings::localUneven.get()))
            return FaceGuidance::UnevenLight;
        // Blur is on the services' 0-to-1 scale; a box too small to measure reads 1 here.
        if (m.blur > Settings::blurMax.get())
            return FaceGuidance::HoldStill;
        // -1 means not measured, so these two checks act only with the 68-point model.
        if (m.eyeOpening >= 0 && m.eyeOpening < percent(Settings::localEyesOpen.get()))
            return FaceGuidance::OpenEyes;
        if (m.mouthOpening >= 0 && m.mouthOpening > percent(Settings::localMouthOpen.get()))
            return FaceGuidance::CloseMouth;
        return FaceGuidance::Ready;
    };
    verdict.guidance = decide();
    return verdict;
}
