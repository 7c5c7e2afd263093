/*
 * Maps the portrait with one scale and shift so its face box becomes the wanted square; side 190
 * doubles it, shifting x by topLeft.x minus 354.
 */
#include "tools/democlip/PortraitFrame.h"

#include <opencv2/imgproc.hpp>

cv::Mat PortraitFrame::compose(const cv::Mat &portrait, double side, cv::Point2d topLeft, cv::Size size)
{
    const double scale = side / faceSide;
    const cv::Matx23d placement(
        scale, 0, topLeft.x - faceLeft * scale, 0, scale, topLeft.y - faceTop * scale);
    cv::Mat frame;
    cv::warpAffine(portrait, frame, placement, size, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return frame;
}
