#include "tools/facestandin/FaceMeter.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

// Sharpness is measured on the face scaled to this size, so that a near and a
// far face of the same sharpness compare alike.
constexpr int standardFaceSize = 128;
// The grey-level deviation a face is brought to before its sharpness is measured.
constexpr double standardContrast = 50.0;
// The Laplacian variance at which a face reads as blur 0.5.
constexpr double sharpnessHalfBlur = 30.0;

} // namespace

bool FaceMeter::load(const std::string &faceCascade, const std::string &eyeCascade, std::string *error)
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (!faces.load(faceCascade)) {
        *error = "cannot load the face cascade " + faceCascade;
        return false;
    }
    if (!eyes.load(eyeCascade)) {
        *error = "cannot load the eye cascade " + eyeCascade;
        return false;
    }
    return true;
}

double FaceMeter::blurOf(double sharpness)
{
    return sharpnessHalfBlur / (sharpnessHalfBlur + std::max(0.0, sharpness));
}

std::vector<MeasuredFace> FaceMeter::measure(const cv::Mat &picture)
{
    cv::Mat grey;
    cv::cvtColor(picture, grey, picture.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);

    std::vector<cv::Rect> boxes;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        faces.detectMultiScale(grey, boxes);
    }
    std::vector<MeasuredFace> measured;
    for (const cv::Rect &box : boxes) {
        const cv::Mat face = grey(box);
        MeasuredFace m;
        m.box = box;
        m.illumination = cv::mean(face)[0];

        // At a standard size and a standard contrast, so that neither a far face
        // nor a dimly lit one reads as blurred.
        cv::Mat standard, laplacian;
        cv::resize(face, standard, cv::Size(standardFaceSize, standardFaceSize), 0, 0, cv::INTER_AREA);
        cv::Scalar mean, deviation;
        cv::meanStdDev(standard, mean, deviation);
        standard.convertTo(standard, CV_64F, standardContrast / std::max(deviation[0], 1.0));
        cv::Laplacian(standard, laplacian, CV_64F);
        cv::meanStdDev(laplacian, mean, deviation);
        m.sharpness = deviation[0] * deviation[0];
        m.blur = blurOf(m.sharpness);

        m.complete
            = box.x > 0 && box.y > 0 && box.x + box.width < grey.cols && box.y + box.height < grey.rows;
        m.rotation = eyeLineRotation(face, &m.eyesFound);
        measured.push_back(m);
    }
    std::sort(measured.begin(), measured.end(),
        [](const MeasuredFace &a, const MeasuredFace &b) { return a.box.area() > b.box.area(); });
    return measured;
}

double FaceMeter::eyeLineRotation(const cv::Mat &face, bool *found)
{
    // Eyes lie in the upper part of the box, one in each half.
    const cv::Mat upper = face(cv::Rect(0, 0, face.cols, face.rows * 3 / 5));
    std::vector<cv::Rect> candidates;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        eyes.detectMultiScale(upper, candidates, 1.1, 3, 0, cv::Size(face.cols / 8, face.rows / 8));
    }
    const cv::Rect *left = nullptr;
    const cv::Rect *right = nullptr;
    for (const cv::Rect &eye : candidates) {
        const bool inLeftHalf = eye.x + eye.width / 2 < face.cols / 2;
        const cv::Rect *&side = inLeftHalf ? left : right;
        if (!side || eye.area() > side->area())
            side = &eye;
    }
    *found = left && right;
    if (!*found)
        return 0;
    const double dx = (right->x + right->width / 2.0) - (left->x + left->width / 2.0);
    const double dy = (right->y + right->height / 2.0) - (left->y + left->height / 2.0);
    return std::atan2(dy, dx) * 180.0 / CV_PI;
}
