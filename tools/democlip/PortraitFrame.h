#ifndef TOLVANE_PORTRAITFRAME_H
#define TOLVANE_PORTRAITFRAME_H

#include <opencv2/core.hpp>

// Camera frames made from the demo portrait (skimage's astronaut.png, 512 x 512),
// placed so that its face lands where wanted. OpenCV's frontal face cascade
// finds the face of the unscaled portrait as a 95 x 95 box at 177, 66.
class PortraitFrame
{
public:
    static constexpr int faceLeft = 177;
    static constexpr int faceTop = 66;
    static constexpr int faceSide = 95;

    // A frame of `size` holding the portrait scaled so that its face box is
    // `side` pixels wide with its top left corner at `topLeft`; the picture's
    // edge rows and columns fill what the portrait does not cover.
    static cv::Mat compose(
        const cv::Mat &portrait, double side, cv::Point2d topLeft, cv::Size size = cv::Size(640, 480));
};

#endif
