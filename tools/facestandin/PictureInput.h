#ifndef TOLVANE_PICTUREINPUT_H
#define TOLVANE_PICTUREINPUT_H

#include <opencv2/core.hpp>

#include <string>

// A picture sent as Base64 text, decoded with its size checked from its header
// before any pixel is decoded.
class PictureInput
{
public:
    // The largest picture decoded, in pixels per side.
    static constexpr int maxSide = 4096;

    // The BGR picture of `base64`; false with `error` set when the text is not
    // Base64, not a picture, or too large.
    static bool decode(const std::string &base64, cv::Mat *picture, std::string *error);
};

#endif
