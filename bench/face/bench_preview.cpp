// Milliseconds per camera frame for the preview's picture with the face guide,
// at 640x480 and 1280x720, three ways in one run on one core:
//   literal - every step taken afresh: the guide decoded from "face.png",
//             resized, a zero-filled masked frame, the blend and the
//             conversion to the screen's RGB32 in a picture that is handed
//             on, all in new buffers released at once;
//   ours    - PreviewPipeline::process, as the preview loop calls it: the last
//             picture is held by its receiver while the next one is made;
//   floor   - the guide decoded and resized once and every buffer kept: only
//             the mask copy, the blend and the conversion into a kept picture
//             remain.
// All at the frame's own size: the live picture at a label's size, from the
// decode on, is bench_livepicture's.
// The benchmark draws its own guide (600 x 800, black with a lit ellipse) in a
// temporary folder and works there. glibc's allocator runs with its stock
// settings, as it does in the program.
#include "bench/bridge/PageFaults.h"
#include "face/PreviewPipeline.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char *const overlayName = "face.png";
constexpr int framesInTurn = 4; // different frames, cycled
constexpr int warmUpFrames = 10;
constexpr int blocks = 10; // the three take turns, block by block
// The guide's blend: the frame at 40 %, plus the frame once more where the guide is lit.
constexpr double frameWeight = 0.4;
constexpr double maskedWeight = 1.0;
constexpr double goalSpeedUp = 20.0; // at 1280x720: literal / ours at least this
constexpr double goalFloorRatio = 1.5; // and ours / floor at most this

volatile unsigned char g_sink;

// constBits: reading must not detach the picture from the pipeline's pool.
void sink(const QImage &picture)
{
    g_sink = picture.isNull() ? 0 : picture.constBits()[picture.sizeInBytes() / 2];
}

bool writeOverlay()
{
    cv::Mat guide(800, 600, CV_8UC3, cv::Scalar::all(0));
    cv::ellipse(guide, cv::Point(300, 400), cv::Size(240, 320), 0, 0, 360, cv::Scalar::all(255), cv::FILLED);
    return cv::imwrite(overlayName, guide);
}

// Noise over a gradient, each frame a little different.
std::vector<cv::Mat> makeFrames(cv::Size size)
{
    std::vector<cv::Mat> frames;
    cv::RNG rng(20240611);
    for (int i = 0; i < framesInTurn; ++i) {
        cv::Mat frame(size, CV_8UC3);
        for (int row = 0; row < size.height; ++row) {
            auto *pixel = frame.ptr<cv::Vec3b>(row);
            for (int col = 0; col < size.width; ++col)
                pixel[col] = cv::Vec3b(uchar(col * 255 / size.width), uchar(row * 255 / size.height),
                    uchar((col + row + 40 * i) & 0xff));
        }
        cv::Mat noise(size, CV_8UC3);
        rng.fill(noise, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(48));
        frame += noise;
        frames.push_back(frame);
    }
    return frames;
}

// Every step of the preview loop for one frame, nothing kept.
QImage literalPicture(const cv::Mat &frame)
{
    const cv::Mat overlay = cv::imread(overlayName, cv::IMREAD_COLOR);
    cv::Mat out;
    if (overlay.empty()) {
        out = frame;
    } else {
        cv::Mat resized;
        cv::resize(overlay, resized, frame.size(), 0, 0, cv::INTER_LINEAR);
        cv::Mat masked = cv::Mat::zeros(frame.size(), frame.type());
        frame.copyTo(masked, resized);
        cv::addWeighted(frame, frameWeight, masked, maskedWeight, 0.0, out);
    }
    QImage converted(out.cols, out.rows, QImage::Format_RGB32);
    cv::Mat bgra(out.rows, out.cols, CV_8UC4, converted.bits(), size_t(converted.bytesPerLine()));
    cv::cvtColor(out, bgra, cv::COLOR_BGR2BGRA);
    return converted;
}

// The least any pipeline has to do per frame.
class Floor
{
public:
    explicit Floor(cv::Size size)
        : picture(size.width, size.height, QImage::Format_RGB32)
    {
        cv::resize(cv::imread(overlayName, cv::IMREAD_COLOR), overlay, size, 0, 0, cv::INTER_LINEAR);
        masked.create(size, CV_8UC3);
        bgra = cv::Mat(size, CV_8UC4, picture.bits(), size_t(picture.bytesPerLine()));
    }

    const QImage &process(const cv::Mat &frame)
    {
        masked.setTo(cv::Scalar::all(0));
        frame.copyTo(masked, overlay);
        cv::addWeighted(frame, frameWeight, masked, maskedWeight, 0.0, blended);
        cv::cvtColor(blended, bgra, cv::COLOR_BGR2BGRA);
        return picture;
    }

private:
    QImage picture;
    cv::Mat overlay, masked, blended, bgra;
};

struct Series
{
    Series(std::function<void(const cv::Mat &)> work, int framesInBlock)
        : frame(std::move(work))
        , framesPerBlock(framesInBlock)
    {
    }

    std::function<void(const cv::Mat &)> frame;
    int framesPerBlock;
    std::vector<double> blockMs; // per frame
    qint64 faults = 0;
    long frames = 0;

    void runBlock(const std::vector<cv::Mat> &cameraFrames)
    {
        const qint64 faultsBefore = processPageFaults();
        const auto start = Clock::now();
        for (int i = 0; i < framesPerBlock; ++i)
            frame(cameraFrames[size_t(i) % cameraFrames.size()]);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        faults += processPageFaults() - faultsBefore;
        frames += framesPerBlock;
        blockMs.push_back(ms / framesPerBlock);
    }

    // The median block: another build on the machine spoils a block, not the figure.
    double msPerFrame() const
    {
        std::vector<double> sorted = blockMs;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }

    double bestMsPerFrame() const { return *std::min_element(blockMs.begin(), blockMs.end()); }

    double faultsPerFrame() const { return frames ? double(faults) / double(frames) : 0.0; }
};

struct Result
{
    double literal, ours, floor;
};

bool measure(cv::Size size, int literalFrames, int fastFrames, Result *result)
{
    const std::vector<cv::Mat> frames = makeFrames(size);

    PreviewPipeline pipeline;
    QImage shown; // the receiver's picture, dropped when the next one arrives

    bool identical = false;
    {
        // Dropped before the timing: a picture still held keeps its buffer from the pipeline.
        const QImage literalOne = literalPicture(frames[0]);
        const QImage oursOne = pipeline.process(frames[0]);
        identical = !oursOne.isNull() && oursOne == literalOne;
    }

    Floor floor(size);
    Series literal {[](const cv::Mat &frame) { sink(literalPicture(frame)); }, literalFrames / blocks};
    Series ours {[&](const cv::Mat &frame) {
                     shown = pipeline.process(frame);
                     sink(shown);
                 },
        fastFrames / blocks};
    Series bare {[&](const cv::Mat &frame) { sink(floor.process(frame)); }, fastFrames / blocks};

    for (int i = 0; i < warmUpFrames; ++i) {
        literal.frame(frames[size_t(i) % frames.size()]);
        ours.frame(frames[size_t(i) % frames.size()]);
        bare.frame(frames[size_t(i) % frames.size()]);
    }
    for (int block = 0; block < blocks; ++block) {
        literal.runBlock(frames);
        ours.runBlock(frames);
        bare.runBlock(frames);
    }

    std::printf("\n%dx%d, %d frames literal, %d ours and floor (median of %d blocks)\n", size.width,
        size.height, literalFrames, fastFrames, blocks);
    std::printf("  %-8s %12s %12s %12s\n", "", "ms/frame", "best block", "faults/frame");
    const auto row = [](const char *name, const Series &series) {
        std::printf("  %-8s %12.3f %12.3f %12.1f\n", name, series.msPerFrame(), series.bestMsPerFrame(),
            series.faultsPerFrame());
    };
    row("literal", literal);
    row("ours", ours);
    row("floor", bare);
    std::printf("  ours is %.1f times faster than literal, takes %.2f times the floor\n",
        literal.msPerFrame() / ours.msPerFrame(), ours.msPerFrame() / bare.msPerFrame());
    std::printf("  identical: %s\n", identical ? "yes" : "no");
    *result = {literal.msPerFrame(), ours.msPerFrame(), bare.msPerFrame()};
    return identical;
}

} // namespace

int main()
{
    QTemporaryDir folder;
    if (!folder.isValid() || !QDir::setCurrent(folder.path())) {
        std::fprintf(stderr, "no temporary folder to work in\n");
        return 1;
    }
    if (!writeOverlay()) {
        std::fprintf(stderr, "could not write %s\n", overlayName);
        return 1;
    }
    cv::setNumThreads(1);

    std::printf("Preview picture per frame with a 600 x 800 guide, one core (OpenCV threads: %d)\n",
        cv::getNumThreads());
    std::printf("literal: guide decoded and every buffer new each frame, with the copy handed on\n"
                "ours:    PreviewPipeline::process, the previous picture still held\n"
                "floor:   guide cached, every buffer kept\n");

    Result small {}, large {};
    bool identical = measure(cv::Size(640, 480), 200, 1000, &small);
    identical = measure(cv::Size(1280, 720), 100, 500, &large) && identical;

    const double speedUp = large.literal / large.ours;
    const double floorRatio = large.ours / large.floor;
    std::printf("\nGoal at 1280x720: ours at least %.0f times faster than literal: %s (%.1f)\n", goalSpeedUp,
        speedUp >= goalSpeedUp ? "met" : "NOT met", speedUp);
    std::printf("Goal at 1280x720: ours within %.1f times the floor: %s (%.2f)\n", goalFloorRatio,
        floorRatio <= goalFloorRatio ? "met" : "NOT met", floorRatio);
    if (!identical) {
        std::fprintf(stderr, "ours and literal give different pictures\n");
        return 1;
    }
    return 0;
}
