// Writes the demo camera clip: fourteen seconds of 640 x 480 in which the portrait's
// face is first small and off-centre, then moves into the face guide at the
// size the default face thresholds accept.

#include "tools/democlip/PortraitFrame.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace {

constexpr double framesPerSecond = 15;
constexpr int seconds = 14;

// Where the face is at a moment of the clip: size and top left corner.
struct Placement
{
    double time; // seconds
    double side;
    double left;
    double top;
};
// Refused until 7 s (too small, too far up and left), moving until 9 s, then
// held at about 200 x 200 inside the guide (left 200-300, top 160-300 by
// default). The preview opens the clip anew each time it starts, so a clerk who
// starts the collection within 5 s of the face page coming up sees refusals
// first.
const Placement keyframes[] = {
    {0.0, 80, 40, 40},
    {7.0, 84, 70, 52},
    {9.0, 200, 250, 205},
    {14.0, 200, 250, 205},
};

Placement placementAt(double time)
{
    const Placement *from = &keyframes[0];
    const Placement *to = &keyframes[1];
    for (std::size_t i = 1; i < std::size(keyframes); ++i) {
        from = &keyframes[i - 1];
        to = &keyframes[i];
        if (time <= to->time)
            break;
    }
    const double linear = std::clamp((time - from->time) / (to->time - from->time), 0.0, 1.0);
    const double eased = linear * linear * (3 - 2 * linear);
    const auto mix = [eased](double a, double b) { return a + (b - a) * eased; };
    // A small sway, as a person in front of a camera is never still.
    const double swayX = 3 * std::sin(time * 2.1);
    const double swayY = 2 * std::sin(time * 1.3);
    return {
        time, mix(from->side, to->side), mix(from->left, to->left) + swayX, mix(from->top, to->top) + swayY};
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: democlip <portrait.png> <clip.avi>\n");
        return 2;
    }
    if (!std::ifstream(argv[1]).good()) {
        std::fprintf(stderr,
            "democlip: the demo portrait %s is missing; scripts/fetch-portrait.sh takes it out of Debian's "
            "python3-skimage package (make run and make test run it)\n",
            argv[1]);
        return 1;
    }
    const cv::Mat portrait = cv::imread(argv[1], cv::IMREAD_COLOR);
    if (portrait.empty()) {
        std::fprintf(stderr, "democlip: %s is not a picture\n", argv[1]);
        return 1;
    }
    const std::string partial = std::string(argv[2]) + ".part.avi";
    cv::VideoWriter writer(
        partial, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), framesPerSecond, cv::Size(640, 480));
    if (!writer.isOpened()) {
        std::fprintf(stderr, "democlip: cannot write %s\n", partial.c_str());
        return 1;
    }
    const int frames = int(seconds * framesPerSecond);
    for (int i = 0; i < frames; ++i) {
        const Placement at = placementAt(i / framesPerSecond);
        writer.write(PortraitFrame::compose(portrait, at.side, cv::Point2d(at.left, at.top)));
    }
    writer.release();
    if (std::rename(partial.c_str(), argv[2]) != 0) {
        std::fprintf(stderr, "democlip: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
