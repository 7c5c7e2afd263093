// The live picture's cost per camera frame, from the camera's decode to the
// pixmap the page's label shows, for a 1280x720 camera, in one run:
//   floor  - the decode alone: VideoCapture::read of a Motion-JPEG file, as
//            the camera loop reads a camera or a clip;
//   before - the decode, the guide laid over the full frame and converted
//            to RGB888 (with the guide and every buffer kept, as the preview
//            loop kept them), then what the GUI thread did with it: scale it
//            into the label and convert it for the screen;
//   ours   - the decode, PreviewPipeline::process at the label's size, then
//            QPixmap::fromImage of the picture it delivers.
// Each at two label sizes: 640x480 and the page's own 440x300. The figures
// are processor time of the whole process (the decoder may use threads of its
// own), the median of the blocks, per frame and as a share of one core at 30
// frames a second. The benchmark draws its own guide and video in a temporary
// folder and works there, on Qt's offscreen platform unless another is set.
#include "face/PreviewPipeline.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

const char *const overlayName = "face.png";
const char *const videoName = "camera.avi";
const cv::Size cameraSize(1280, 720);
constexpr int videoFrames = 30; // one second, played over and over
constexpr int warmUpFrames = 15;
constexpr int blocks = 9; // the three take turns, block by block
constexpr int framesPerBlock = 60;
constexpr double framesPerSecond = 30.0;
// The guide's blend, as the preview lays it: the frame at 40 %, plus the
// frame once more where the guide is lit.
constexpr double frameWeight = 0.4;
constexpr double maskedWeight = 1.0;

volatile unsigned char g_sink;

void sink(const QPixmap &pixmap)
{
    g_sink = static_cast<unsigned char>(pixmap.width() + pixmap.height());
}

bool writeOverlay()
{
    cv::Mat guide(800, 600, CV_8UC3, cv::Scalar::all(0));
    cv::ellipse(guide, cv::Point(300, 400), cv::Size(240, 320), 0, 0, 360, cv::Scalar::all(255), cv::FILLED);
    return cv::imwrite(overlayName, guide);
}

// A gradient with some noise, each frame a little different: a camera's
// picture compresses about as well.
bool writeVideo()
{
    cv::VideoWriter writer(
        videoName, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), framesPerSecond, cameraSize);
    if (!writer.isOpened())
        return false;
    cv::RNG rng(20240611);
    cv::Mat frame(cameraSize, CV_8UC3);
    cv::Mat noise(cameraSize, CV_8UC3);
    for (int i = 0; i < videoFrames; ++i) {
        for (int row = 0; row < frame.rows; ++row) {
            auto *pixel = frame.ptr<cv::Vec3b>(row);
            for (int col = 0; col < frame.cols; ++col)
                pixel[col] = cv::Vec3b(uchar(col * 255 / frame.cols), uchar(row * 255 / frame.rows),
                    uchar((col + row + 8 * i) & 0xff));
        }
        rng.fill(noise, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(24));
        frame += noise;
        writer.write(frame);
    }
    return true;
}

// The camera: the file from its start again at its end.
class Camera
{
public:
    bool open() { return capture.open(videoName); }

    const cv::Mat &read()
    {
        if (!capture.read(frame)) {
            capture.set(cv::CAP_PROP_POS_FRAMES, 0);
            capture.read(frame);
        }
        return frame;
    }

private:
    cv::VideoCapture capture;
    cv::Mat frame;
};

// The preview as it was: the guide over the full frame into a kept RGB888
// picture, scaled into the label on the GUI thread and converted there.
class Before
{
public:
    explicit Before(const QSize &shownIn)
        : label(shownIn)
        , picture(cameraSize.width, cameraSize.height, QImage::Format_RGB888)
    {
        cv::resize(cv::imread(overlayName, cv::IMREAD_COLOR), overlay, cameraSize, 0, 0, cv::INTER_LINEAR);
        rgb = cv::Mat(cameraSize, CV_8UC3, picture.bits(), size_t(picture.bytesPerLine()));
    }

    QPixmap show(const cv::Mat &frame)
    {
        masked.create(frame.size(), frame.type());
        masked.setTo(cv::Scalar::all(0));
        frame.copyTo(masked, overlay);
        cv::addWeighted(frame, frameWeight, masked, maskedWeight, 0.0, blended);
        cv::cvtColor(blended, rgb, cv::COLOR_BGR2RGB);
        return QPixmap::fromImage(picture.scaled(label, Qt::KeepAspectRatio, Qt::FastTransformation));
    }

private:
    QSize label;
    QImage picture;
    cv::Mat overlay, masked, blended, rgb;
};

struct Series
{
    Series(const char *title, std::function<void()> work)
        : name(title)
        , frame(std::move(work))
    {
    }

    const char *name;
    std::function<void()> frame;
    std::vector<double> blockMs; // per frame

    void runBlock()
    {
        const std::clock_t start = std::clock();
        for (int i = 0; i < framesPerBlock; ++i)
            frame();
        const double ms = 1000.0 * double(std::clock() - start) / CLOCKS_PER_SEC;
        blockMs.push_back(ms / framesPerBlock);
    }

    // The median block: another build on the machine spoils a block, not the figure.
    double msPerFrame() const
    {
        std::vector<double> sorted = blockMs;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
};

struct Result
{
    double floor, before, ours;
};

bool measure(const QSize &label, Result *result)
{
    Camera floorCamera, beforeCamera, oursCamera;
    if (!floorCamera.open() || !beforeCamera.open() || !oursCamera.open())
        return false;
    Before before(label);
    PreviewPipeline pipeline;
    // What the label holds, dropped when the next picture arrives.
    QPixmap shownBefore, shownOurs;
    QSize oursSize;
    QImage::Format oursFormat = QImage::Format_Invalid;

    std::vector<Series> series;
    series.emplace_back("floor", [&] { g_sink = floorCamera.read().data[0]; });
    series.emplace_back("before", [&] {
        shownBefore = before.show(beforeCamera.read());
        sink(shownBefore);
    });
    series.emplace_back("ours", [&] {
        const QImage picture = pipeline.process(oursCamera.read(), label);
        oursSize = picture.size();
        oursFormat = picture.format();
        shownOurs = QPixmap::fromImage(picture);
        sink(shownOurs);
    });

    for (int i = 0; i < warmUpFrames; ++i)
        for (Series &one : series)
            one.frame();
    for (int block = 0; block < blocks; ++block)
        for (Series &one : series)
            one.runBlock();

    std::printf("\ncamera %dx%d, label %dx%d: the picture delivered is %dx%d, %s\n", cameraSize.width,
        cameraSize.height, label.width(), label.height(), oursSize.width(), oursSize.height(),
        oursFormat == QImage::Format_RGB32 ? "RGB32" : "NOT RGB32");
    std::printf("  %-8s %12s %14s %14s\n", "", "ms/frame", "% core at 30/s", "over the floor");
    const double floorMs = series[0].msPerFrame();
    for (const Series &one : series) {
        const double ms = one.msPerFrame();
        std::printf(
            "  %-8s %12.3f %14.1f %13.2fx\n", one.name, ms, ms * framesPerSecond / 10.0, ms / floorMs);
    }
    *result = {floorMs, series[1].msPerFrame(), series[2].msPerFrame()};
    return oursFormat == QImage::Format_RGB32
        && oursSize == QSize(cameraSize.width, cameraSize.height).scaled(label, Qt::KeepAspectRatio);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    QTemporaryDir folder;
    if (!folder.isValid() || !QDir::setCurrent(folder.path())) {
        std::fprintf(stderr, "no temporary folder to work in\n");
        return 1;
    }
    if (!writeOverlay() || !writeVideo()) {
        std::fprintf(stderr, "could not write the guide or the video\n");
        return 1;
    }
    cv::setNumThreads(1);

    std::printf("Live picture per camera frame, decode to the label's pixmap, %d blocks of %d frames;\n"
                "processor time of the process (OpenCV threads: %d)\n",
        blocks, framesPerBlock, cv::getNumThreads());
    std::printf("floor:  the decode alone\n"
                "before: full-size guide and RGB888 picture, scaled and converted on the GUI thread\n"
                "ours:   PreviewPipeline::process at the label's size, QPixmap::fromImage\n");

    bool sized = true;
    for (const QSize &label : {QSize(640, 480), QSize(440, 300)}) {
        Result result {};
        if (!measure(label, &result)) {
            std::fprintf(
                stderr, "the camera could not be read, or the picture is not RGB32 at the label's size\n");
            sized = false;
            continue;
        }
        std::printf("  the preview's own work: before %.3f ms, ours %.3f ms a frame (%.1f times less)\n",
            result.before - result.floor, result.ours - result.floor,
            (result.before - result.floor) / std::max(result.ours - result.floor, 1e-6));
    }
    return sized ? 0 : 1;
}
