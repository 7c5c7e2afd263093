// The local face check's time per camera frame beside the decode of that
// frame, in one run, on the demo clip (640 x 480 Motion-JPEG, the face too
// small and off the guide for seven seconds, then moving in and right):
//   floor - VideoCapture::read of the next frame with OpenCV's own Motion-JPEG
//           reader;
//   judge - LocalFaceCheck::judge of that frame, as the check's thread calls it.
// Both are processor time of the one thread that does them, each frame on its
// own, OpenCV held to that thread: the frames a second are what one core
// manages. The clip is played several times; the frames are also split by
// what the check found on them. The thresholds are the settings' defaults.
#include "config/Settings.h"
#include "face/FaceGuidance.h"
#include "face/LocalFaceCheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int passes = 3;
constexpr double goalFramesPerSecond = 8.0;

// Processor time of the calling thread: the background build does not count.
double threadMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct Figures
{
    std::vector<double> ms;

    double quantile(double q) const
    {
        if (ms.empty())
            return 0;
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, size_t(q * double(sorted.size())))];
    }

    double mean() const
    {
        double sum = 0;
        for (double one : ms)
            sum += one;
        return ms.empty() ? 0 : sum / double(ms.size());
    }
};

void printRow(const char *name, const Figures &figures, const Figures &floor)
{
    if (figures.ms.empty())
        return;
    std::printf("  %-26s %7zu %10.2f %10.2f %10.2f %10.1f %9.1fx\n", name, figures.ms.size(),
        figures.quantile(0.5), figures.quantile(0.9), figures.mean(), 1000.0 / std::max(figures.mean(), 1e-6),
        figures.quantile(0.5) / std::max(floor.quantile(0.5), 1e-6));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder to work in\n");
        return 1;
    }
    // The defaults, without a Setup.ini beside the benchmark.
    Settings::setSettingsFilePath(QDir(folder.path()).filePath(QStringLiteral("Setup.ini")));
    Settings::loadSettings();
    cv::setNumThreads(1);

    LocalFaceCheck check;
    QString error;
    QElapsedTimer loading;
    loading.start();
    if (!check.load(LocalFaceCheck::fivePointModelPath(), QString(), &error)) {
        std::fprintf(stderr, "the landmark model cannot be read: %s\n", qPrintable(error));
        return 1;
    }
    const qint64 loadMs = loading.elapsed();

    Figures decode, judge, noFace, refused, ready;
    int width = 0, height = 0;
    for (int pass = 0; pass < passes; ++pass) {
        cv::VideoCapture clip(TOLVANE_DEMO_CLIP, cv::CAP_OPENCV_MJPEG);
        if (!clip.isOpened()) {
            std::fprintf(stderr, "the demo clip %s cannot be read\n", TOLVANE_DEMO_CLIP);
            return 1;
        }
        cv::Mat frame;
        for (;;) {
            const double before = threadMs();
            if (!clip.read(frame) || frame.empty())
                break;
            const double decoded = threadMs();
            const LocalFaceVerdict verdict = check.judge(frame);
            const double judged = threadMs();
            width = frame.cols;
            height = frame.rows;
            decode.ms.push_back(decoded - before);
            judge.ms.push_back(judged - decoded);
            (verdict.measures.faces == 0 ? noFace
                    : verdict.passed()   ? ready
                                         : refused)
                .ms.push_back(judged - decoded);
        }
    }
    if (judge.ms.empty() || ready.ms.empty()) {
        std::fprintf(
            stderr, "the demo clip gave %zu frames, %zu of them right\n", judge.ms.size(), ready.ms.size());
        return 1;
    }

    std::printf("Local face check per %dx%d frame of the demo clip, %d passes; processor time of one\n"
                "thread (OpenCV threads: %d); the landmark model loaded in %lld ms\n",
        width, height, passes, cv::getNumThreads(), static_cast<long long>(loadMs));
    std::printf("floor: VideoCapture::read (OpenCV's Motion-JPEG reader); judge: LocalFaceCheck::judge\n");
    std::printf("  %-26s %7s %10s %10s %10s %10s %10s\n", "", "frames", "median ms", "p90 ms", "mean ms",
        "frames/s", "over floor");
    printRow("floor: decode", decode, decode);
    printRow("judge: every frame", judge, decode);
    printRow("judge: no face found", noFace, decode);
    printRow("judge: the face refused", refused, decode);
    printRow("judge: the face right", ready, decode);

    const double sustained = 1000.0 / judge.mean();
    const double atP90 = 1000.0 / judge.quantile(0.9);
    std::printf(
        "\nGoal: at least %.0f frames a second at 640x480 on one core: %s (%.1f over the clip, %.1f at\n"
        "the p90 frame)\n",
        goalFramesPerSecond, sustained >= goalFramesPerSecond ? "met" : "NOT met", sustained, atP90);
    return 0;
}
