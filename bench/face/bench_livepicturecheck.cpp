// What the live picture costs with the local face check watching it, in one
// run, on the demo clip (640 x 480 Motion-JPEG at 15 frames a second) shown at
// the page's label size (440 x 300), taking turns:
//   floor   - the decode alone: VideoCapture::read of the clip, opened as the
//             camera loop opens it, paced at the clip's rate on a thread;
//   off     - the camera loop (CameraLoop: decode, PreviewPipeline, the
//             frame kept for the others), as with localCheck=0;
//   on      - the same camera loop with the local check's loop
//             (LocalCheckLoop) beside it, wired as the camera worker wires
//             them: it takes the camera's newest frames and lights the guide.
// The preview's figure is processor time per frame shown: that of the whole
// process (the decoder may work on threads of its own) less that of the check's
// thread and of this one, which only waits. The check runs on a thread of its
// own, so the preview's figure must not grow with it; the check's own time and
// the frames it judged are shown beside. Each figure is the median of the
// rounds; OpenCV is held to the calling thread, as in bench_livepicture.
#include "config/Settings.h"
#include "face/CameraLoop.h"
#include "face/FaceGuidance.h"
#include "face/LocalCheckLoop.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int rounds = 3;
constexpr auto warmUp = std::chrono::milliseconds(700);
constexpr auto window = std::chrono::seconds(4);
const QSize labelSize(440, 300);
constexpr double goalOverFloor = 1.5;

volatile int g_sink;

double cpuMs(clockid_t clock)
{
    timespec now {};
    clock_gettime(clock, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The processor clock of a thread of the loops, taken on that thread.
class ThreadClock
{
public:
    void takeHere()
    {
        if (known.load(std::memory_order_acquire))
            return;
        pthread_getcpuclockid(pthread_self(), &id);
        known.store(true, std::memory_order_release);
    }
    bool isKnown() const { return known.load(std::memory_order_acquire); }
    double ms() const { return isKnown() ? cpuMs(id) : 0.0; }

private:
    std::atomic<bool> known {false};
    clockid_t id {};
};

struct Sample
{
    double previewMs = 0; // per frame shown
    double loopThreadMs = 0; // per frame shown
    double checkMs = 0; // per frame shown
    double shownPerSecond = 0;
    double judgedPerSecond = 0;
};

// What is read at either end of a window.
struct Reading
{
    double process = 0, here = 0, loop = 0, check = 0;
    int shown = 0, judged = 0;
    Clock::time_point at;
};

Sample difference(const Reading &from, const Reading &to)
{
    Sample sample;
    const double frames = std::max(1, to.shown - from.shown);
    const double seconds = std::chrono::duration<double>(to.at - from.at).count();
    sample.previewMs
        = ((to.process - from.process) - (to.here - from.here) - (to.check - from.check)) / frames;
    sample.loopThreadMs = (to.loop - from.loop) / frames;
    sample.checkMs = (to.check - from.check) / frames;
    sample.shownPerSecond = (to.shown - from.shown) / seconds;
    sample.judgedPerSecond = (to.judged - from.judged) / seconds;
    return sample;
}

struct Counters
{
    std::atomic<int> shown {0};
    std::atomic<int> judged {0};
    ThreadClock loop, check;
};

Reading read(const Counters &counters)
{
    Reading reading;
    reading.at = Clock::now();
    reading.process = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
    reading.here = cpuMs(CLOCK_THREAD_CPUTIME_ID);
    reading.loop = counters.loop.ms();
    reading.check = counters.check.ms();
    reading.shown = counters.shown;
    reading.judged = counters.judged;
    return reading;
}

// The decode alone, paced as the camera loop paces a file.
bool decodeAlone(const QString &clip, Sample *sample)
{
    Counters counters;
    std::atomic<bool> stop {false};
    std::atomic<bool> opened {false};
    std::atomic<bool> failed {false};
    std::thread decoder([&] {
        cv::VideoCapture capture;
        if (!capture.open(QFile::encodeName(clip).toStdString())) {
            failed = true;
            return;
        }
        const auto period = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(1.0 / std::max(1.0, capture.get(cv::CAP_PROP_FPS))));
        opened = true;
        Clock::time_point next = Clock::now();
        cv::Mat frame;
        while (!stop) {
            if (!capture.read(frame)) {
                capture.release();
                if (!capture.open(QFile::encodeName(clip).toStdString()) || !capture.read(frame)) {
                    failed = true;
                    return;
                }
            }
            counters.loop.takeHere();
            g_sink = frame.data[0];
            ++counters.shown;
            next = std::max(next + period, Clock::now() - period);
            std::this_thread::sleep_until(next);
        }
    });
    std::this_thread::sleep_for(warmUp);
    const Reading from = read(counters);
    std::this_thread::sleep_for(window);
    const Reading to = read(counters);
    stop = true;
    decoder.join();
    *sample = difference(from, to);
    return opened && !failed && to.shown > from.shown;
}

// The camera loop, with the local check's loop beside it when `checking`.
bool preview(const QString &clip, bool checking, Sample *sample)
{
    Counters counters;
    std::atomic<bool> ended {false};
    CameraLoop camera;
    LocalCheckLoop check;
    CameraLoop::Reports reports;
    reports.opened = [] {};
    reports.shownSize = [] { return labelSize; };
    if (checking)
        reports.guideLit = check.passingProbe();
    reports.picture = [&counters](const QImage &picture) {
        counters.loop.takeHere();
        g_sink = picture.width();
        ++counters.shown;
    };
    reports.ended = [&ended](bool) { ended = true; };
    camera.start(clip, 0, reports);
    if (checking) {
        const CameraLoop::FrameWait frames = camera.frames();
        LocalCheckLoop::Reports checkReports;
        checkReports.changed = [](FaceGuidance) {};
        check.start(
            [frames, &counters](cv::Mat *frame, quint64 *sequence, const std::function<bool()> &cancelled) {
                counters.check.takeHere();
                const bool got = frames(frame, sequence, cancelled);
                if (got)
                    ++counters.judged;
                return got;
            },
            checkReports);
    }
    std::this_thread::sleep_for(warmUp);
    const bool clocksKnown = counters.loop.isKnown() && (!checking || counters.check.isKnown());
    const Reading from = read(counters);
    std::this_thread::sleep_for(window);
    const Reading to = read(counters);
    const bool endedEarly = ended;
    check.requestStop();
    camera.requestStop();
    check.finish(QDeadlineTimer(10000));
    camera.finish(QDeadlineTimer(10000));
    *sample = difference(from, to);
    return clocksKnown && !endedEarly && to.shown > from.shown && (!checking || to.judged > from.judged);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct Series
{
    const char *name;
    std::vector<Sample> samples;

    template<typename Field> double figure(Field field) const
    {
        std::vector<double> values;
        for (const Sample &sample : samples)
            values.push_back(sample.*field);
        return median(values);
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QTemporaryDir folder;
    if (!folder.isValid() || !QDir::setCurrent(folder.path())) {
        std::fprintf(stderr, "no temporary folder to work in\n");
        return 1;
    }
    // The settings' defaults, and the program's face guide read from the
    // working folder as the program reads it from its own.
    Settings::setSettingsFilePath(QDir(folder.path()).filePath(QStringLiteral("Setup.ini")));
    Settings::loadSettings();
    if (!QFile::copy(QStringLiteral(BENCH_FACE_GUIDE), QStringLiteral("face.png"))) {
        std::fprintf(stderr, "could not copy the face guide %s\n", BENCH_FACE_GUIDE);
        return 1;
    }
    const QString clip = QStringLiteral(TOLVANE_DEMO_CLIP);
    cv::setNumThreads(1);
    std::string backend;
    {
        cv::VideoCapture probe(QFile::encodeName(clip).toStdString());
        if (!probe.isOpened()) {
            std::fprintf(stderr, "the demo clip %s cannot be read\n", qPrintable(clip));
            return 1;
        }
        backend = probe.getBackendName();
    }
    // Loaded once for the process, as at the program's first preview.
    if (!LocalCheckLoop::sharedCheck()) {
        std::fprintf(stderr, "the landmark model cannot be read\n");
        return 1;
    }

    Series floor {"floor", {}}, off {"off", {}}, on {"on", {}};
    for (int round = 0; round < rounds; ++round) {
        Sample sample;
        if (!decodeAlone(clip, &sample)) {
            std::fprintf(stderr, "the clip could not be decoded\n");
            return 1;
        }
        floor.samples.push_back(sample);
        if (!preview(clip, false, &sample)) {
            std::fprintf(stderr, "the camera loop showed nothing\n");
            return 1;
        }
        off.samples.push_back(sample);
        if (!preview(clip, true, &sample)) {
            std::fprintf(stderr, "the camera loop or the local check did not run\n");
            return 1;
        }
        on.samples.push_back(sample);
    }

    std::printf(
        "Live picture of the demo clip (640x480 at 15/s, %s) at the label's %dx%d, with and\n"
        "without the local face check; processor time per frame shown, median of %d rounds of %lld s\n"
        "(OpenCV threads: %d)\n",
        backend.c_str(), labelSize.width(), labelSize.height(), rounds,
        static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(window).count()),
        cv::getNumThreads());
    std::printf("floor: the decode alone; off: the camera loop (localCheck=0); on: the camera loop beside\n"
                "the local check's loop (localCheck=1); preview: the process less the check's thread\n");
    std::printf("  %-6s %12s %12s %12s %10s %10s %12s\n", "", "preview ms", "loop thread", "check ms",
        "shown/s", "judged/s", "over floor");
    const double floorMs = floor.figure(&Sample::previewMs);
    for (const Series *series : {&floor, &off, &on}) {
        const double ms = series->figure(&Sample::previewMs);
        std::printf("  %-6s %12.3f %12.3f %12.3f %10.1f %10.1f %11.2fx\n", series->name, ms,
            series->figure(&Sample::loopThreadMs), series->figure(&Sample::checkMs),
            series->figure(&Sample::shownPerSecond), series->figure(&Sample::judgedPerSecond), ms / floorMs);
    }
    const double onMs = on.figure(&Sample::previewMs);
    const double offMs = off.figure(&Sample::previewMs);
    std::printf("  the check beside it changes the preview's own time by %+.3f ms a frame (%+.0f %%)\n",
        onMs - offMs, 100.0 * (onMs - offMs) / offMs);
    std::printf("\nGoal: the live picture with the check running within %.1f times the decode: %s (%.2f)\n",
        goalOverFloor, onMs <= goalOverFloor * floorMs ? "met" : "NOT met", onMs / floorMs);
    return 0;
}
