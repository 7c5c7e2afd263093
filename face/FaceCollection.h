#ifndef TOLVANE_FACECOLLECTION_H
#define TOLVANE_FACECOLLECTION_H

#include "shell/base/CheckResult.h"
#include "shell/base/MsgResult.h"

#include "face/LoopThread.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

namespace cv {
class Mat;
}
class FaceApiHelper;

// One collection at a time on a native thread of its own: an attempt every
// `collectTimer` seconds on a frame newer than the last, each written as a
// thumbnail ("show" files 1 to 5 in turn) and checked as `verifyType` says,
// until a photo passes (it is kept as facePhoto/faceImage_upload.jpg) or 30
// attempts have been made. An attempt that a face service could not judge
// (see ServiceFault) is no attempt; three of them in a row pause the
// collection.
//
// The reports are made on the collection's thread; `ended` is its last call.
// Once requestStop() has returned, no photo is reported as accepted.
class FaceCollection
{
public:
    enum class Outcome
    {
        Accepted,
        GaveUp, // thirty attempts
        Paused, // three service faults in a row
        PreviewEnded, // no more frames
        Failed, // an error it could not go on after (logged)
        Stopped
    };

    // Waits for a frame newer than `sequence` (see CameraLoop::waitForFrame).
    using FrameSource
        = std::function<bool(cv::Mat *frame, quint64 *sequence, const std::function<bool()> &cancelled)>;

    struct Reports
    {
        // Attempt `number`'s frame was written as its thumbnail, shown as `thumbnail`.
        std::function<void(int number, const QImage &thumbnail)> shot;
        std::function<void(const CheckResult &result)> judged;
        // A refused attempt's verdict.
        std::function<void(const MsgResult &verdict)> refused;
        std::function<void(int value)> progress;
        // The last call. `verdict` is the accepted photo's (kept at `path`;
        // `jpeg` is the very encoding the services judged), the one that
        // gives up after thirty attempts or the one that pauses; the owner
        // tells the clerk, so that the news and the end of the collection
        // arrive together.
        std::function<void(
            Outcome outcome, const MsgResult &verdict, const QString &path, const QByteArray &jpeg)>
            ended;
    };

    // `faceApi` must outlive every collection started.
    explicit FaceCollection(const FaceApiHelper &faceApi);
    // Stops the collection and waits for it until the program's exit deadline.
    ~FaceCollection();
    FaceCollection(const FaceCollection &) = delete;
    FaceCollection &operator=(const FaceCollection &) = delete;

    // The collection before must have ended. start() and finish() belong to the
    // owner's thread.
    void start(FrameSource frames, Reports reports);
    // Any thread: ends the collection after abandoning its service call in
    // progress; a pause is cut short.
    void requestStop();
    bool finish(QDeadlineTimer deadline);

    // Where attempt `number`'s frame is kept for the page's thumbnails.
    static QString showPhotoPath(const QString &workingDirectory, int number);
    // The thumbnails' longer side: they cross to the page as pictures this large.
    static constexpr int thumbnailSide = 160;
    // Collection threads of the process that have not yet ended.
    static int liveCollections();

private:
    struct Run;
    static void loop(std::shared_ptr<Run> run);

    const FaceApiHelper &faceApi;
    std::mutex mutex;
    std::shared_ptr<Run> run;
    LoopThread thread;
};

#endif
