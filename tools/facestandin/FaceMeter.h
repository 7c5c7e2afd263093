#ifndef TOLVANE_FACEMETER_H
#define TOLVANE_FACEMETER_H

#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>

#include <mutex>
#include <string>
#include <vector>

// What is measured of one face on the picture.
struct MeasuredFace
{
    cv::Rect box; // in pixels of the picture
    double rotation = 0; // degrees, clockwise, from the eye line; 0 without both eyes
    bool eyesFound = false;
    double illumination = 0; // mean grey level inside the box, 0..255
    double sharpness = 0; // variance of the Laplacian of the box at a standard size
    double blur = 0; // 0 (sharp) .. 1 (blurred), from the sharpness
    bool complete = true; // false when the box touches the picture's edge
};

// Finds the faces of a picture with OpenCV's frontal face cascade (default
// parameters) and measures each. Safe to call from several threads.
class FaceMeter
{
public:
    FaceMeter() = default;
    ~FaceMeter() = default;

    // Loads the face cascade and the eye cascade; false with `error` set when one fails.
    bool load(const std::string &faceCascade, const std::string &eyeCascade, std::string *error);

    // The faces of a BGR picture, largest first.
    std::vector<MeasuredFace> measure(const cv::Mat &picture);

    // The blur value for a sharpness: half at `sharpnessHalfBlur`, towards 0 for
    // sharper faces and towards 1 for softer ones.
    static double blurOf(double sharpness);

private:
    double eyeLineRotation(const cv::Mat &face, bool *found);

    std::mutex mutex; // a cascade is not safe to share between threads
    cv::CascadeClassifier faces;
    cv::CascadeClassifier eyes;
};

#endif
