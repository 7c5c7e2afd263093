#include "face/QtCamerPreviewThread.h"

#include "cloud/FaceApiHelper.h"
#include "cloud/http/HttpClient.h"
#include "config/Settings.h"
#include "face/CameraLoop.h"
#include "face/FaceCollection.h"
#include "face/FaceServicesCheck.h"
#include "face/FaceStateMachine.h"
#include "face/LocalCheckLoop.h"
#include "face/PreviewPipeline.h"
#include "shell/base/ExitDeadline.h"
#include "shell/base/ImageBase64.h"
#include "shell/base/SharedRecords.h"

#include <QDebug>

#include <mutex>

std::atomic<bool> previewRunning {false};

namespace {
// The worker's own waits at the program's end leave this much of the deadline
// to its thread's end.
constexpr qint64 endMarginMs = 200;

quint64 packedSize(const QSize &size)
{
    // No label is larger than a camera's largest frame; nor is a picture of it.
    const auto side = [](int length) { return quint64(qBound(0, length, CameraLoop::maxFrameSide)); };
    return side(size.width()) << 32 | side(size.height());
}

QSize sizeOf(quint64 packed)
{
    return QSize(int(packed >> 32), int(packed & 0xffffffffu));
}
} // namespace

// What the loops reach: they hold it as long as they run, so one that outlives
// the worker still finds it; the worker itself is reached only through
// `owner`, under its lock.
struct QtCamerPreviewThread::Shared
{
    std::atomic<bool> cameraOpened {false};
    std::atomic<bool> stopRequested {false};
    std::atomic<bool> collecting {false};
    std::atomic<bool> shuttingDown {false};
    // The preview's size, width in the high half: one atomic, so that a loop
    // never reads the width of one size with the height of another.
    std::atomic<quint64> previewSize {0};

    FaceApiHelper faceApi;

    std::mutex ownerMutex;
    QtCamerPreviewThread *owner = nullptr;

    mutable std::mutex snapshotMutex;
    Snapshot snapshot;

    // Emits a signal of the worker from the calling thread, unless it is gone.
    template<typename Emit> void toOwner(Emit emitSignal)
    {
        std::lock_guard<std::mutex> locker(ownerMutex);
        if (owner)
            emitSignal(owner);
    }

    // Hands an event to the worker's thread, unless the worker is gone; one
    // deleted before its turn drops it.
    template<typename Event> void post(Event event)
    {
        std::lock_guard<std::mutex> locker(ownerMutex);
        if (owner) {
            QMetaObject::invokeMethod(
                owner, [worker = owner, event] { event(worker); }, Qt::QueuedConnection);
        }
    }
};

// The state machine with its driver: the camera loop and the collection.
// Lives on the worker's thread; only requestStop() of the loops is called
// from elsewhere (shutDown).
class QtCamerPreviewThread::Machine : public FaceStateMachine::Driver
{
public:
    explicit Machine(QtCamerPreviewThread *owner)
        : worker(owner)
        , d(owner->d)
        , collection(d->faceApi)
        , states(*this)
    {
    }

    ~Machine() override
    {
        requestStops();
        // A little before the deadline, so that the worker's thread has ended
        // by the time the page stops waiting for it.
        const qint64 remainingMs = ExitDeadline::deadline().remainingTime();
        const QDeadlineTimer early(
            remainingMs < 0 ? remainingMs : qMax<qint64>(0, remainingMs - endMarginMs));
        collection.finish(early);
        localCheck.finish(early);
        camera.finish(early);
    }

    void openCamera() override
    {
        const std::shared_ptr<Shared> shared = d;
        CameraLoop::Reports reports;
        reports.opened
            = [shared] { shared->post([](QtCamerPreviewThread *w) { w->machine->cameraOpened(); }); };
        reports.shownSize = [shared] { return sizeOf(shared->previewSize); };
        // Read once for each preview: a change of localCheck takes effect at
        // the next start of the camera.
        checking = Settings::localCheck.get() != 0;
        if (checking)
            reports.guideLit = localCheck.passingProbe();
        reports.picture = [shared](const QImage &picture) {
            shared->toOwner([&picture](QtCamerPreviewThread *w) { emit w->showCamera(picture); });
        };
        reports.ended = [shared](bool failed) {
            shared->post([failed](QtCamerPreviewThread *w) { w->machine->cameraEnded(failed); });
        };
        camera.start(Settings::videoSource.get(), Settings::videoIndex.get(), std::move(reports));
        if (checking) {
            LocalCheckLoop::Reports checkReports;
            checkReports.changed = [shared](FaceGuidance guidance) {
                shared->post([guidance](QtCamerPreviewThread *w) { emit w->localGuidance(guidance); });
            };
            localCheck.start(camera.frames(), std::move(checkReports));
        }
    }

    void closeCamera() override
    {
        camera.requestStop();
        localCheck.requestStop();
    }

    void startCollection() override
    {
        const std::shared_ptr<Shared> shared = d;
        const quint64 number = wantedCollection;
        runningCollection = number;
        // Every report comes through here, on the machine's thread, and is
        // told only while its collection is the one running: one that was
        // stopped or replaced meanwhile reaches no page.
        const auto report = [shared, number](auto tell) {
            shared->post([number, tell](QtCamerPreviewThread *w) {
                if (w->machine->isCurrent(number))
                    tell(w);
            });
        };
        FaceCollection::Reports reports;
        reports.shot = [report, number](int file, const QImage &thumbnail) {
            report([number, file, thumbnail](QtCamerPreviewThread *w) {
                emit w->showCap(1, file);
                emit w->collectionShot(number, file, thumbnail);
            });
        };
        reports.judged = [report, number](const CheckResult &result) {
            report([number, result](QtCamerPreviewThread *w) {
                CheckResult copy = result;
                emit w->check_msg(copy, QString());
                emit w->collectionJudged(number, result);
            });
        };
        reports.refused = [report, number](const MsgResult &verdict) {
            report([number, verdict](QtCamerPreviewThread *w) {
                MsgResult copy = verdict;
                emit w->signal_check_msg(copy, QString(), 1);
                emit w->collectionRefused(number, verdict);
            });
        };
        reports.progress = [report, number](int value) {
            report([number, value](QtCamerPreviewThread *w) {
                emit w->signal_set_bar(value);
                emit w->collectionProgress(number, value);
            });
        };
        reports.ended = [shared, number](FaceCollection::Outcome outcome, const MsgResult &verdict,
                            const QString &path, const QByteArray &jpeg) {
            shared->post([number, outcome, verdict, path, jpeg](QtCamerPreviewThread *w) {
                w->machine->collectionEnded(number, outcome, verdict, path, jpeg);
            });
        };
        // With the local check, an attempt waits for a face that is right.
        collection.start(checking ? localCheck.steadyFrames() : camera.frames(), std::move(reports));
    }

    // Whether the reports of collection `number` are still wanted.
    bool isCurrent(quint64 number) const { return states.collectionRunning() && number == runningCollection; }

    // A collection numbered `number` is wished for; one running under
    // another number ends first.
    void wantCollection(quint64 number)
    {
        handle([this, number](FaceStateMachine &m) {
            if (m.collectionRunning() && runningCollection != number)
                m.wishCollection(false);
            wantedCollection = number;
            m.wishCollection(true);
        });
    }

    void stopCollection() override { collection.requestStop(); }

    void requestStops()
    {
        camera.requestStop();
        localCheck.requestStop();
        collection.requestStop();
    }

    // Events.
    template<typename Change> void handle(Change change)
    {
        change(states);
        publish();
    }

    void cameraOpened()
    {
        emit worker->showCap(3, 0);
        d->cameraOpened = true;
        handle([](FaceStateMachine &m) { m.cameraOpened(); });
    }

    void cameraEnded(bool failed)
    {
        // The loop has made its last report; this only joins its thread. The
        // check, whose frames have ended, ends after its current one.
        camera.finish(ExitDeadline::deadline());
        localCheck.requestStop();
        localCheck.finish(ExitDeadline::deadline());
        if (failed && !d->shuttingDown) {
            d->cameraOpened = false;
            emit worker->showCap(2, 0);
        }
        handle([failed](FaceStateMachine &m) { m.cameraEnded(failed); });
    }

    void collectionEnded(quint64 number, FaceCollection::Outcome outcome, MsgResult verdict,
        const QString &path, const QByteArray &jpeg)
    {
        collection.finish(ExitDeadline::deadline());
        // Told here, on the machine's thread, together with the end: a wish the
        // clerk makes on seeing it comes after the end and wins. A result that
        // crossed a stop asked for meanwhile is dropped.
        const bool counts = isCurrent(number);
        const bool accepted = counts && outcome == FaceCollection::Outcome::Accepted;
        const bool paused = counts && outcome == FaceCollection::Outcome::Paused;
        const bool gaveUp = counts && outcome == FaceCollection::Outcome::GaveUp;
        if (accepted) {
            emit worker->signal_check_msg(verdict, path, 1);
            emit worker->collectionEnded(number, CollectionEnd::Accepted, verdict, jpeg);
        } else if (paused || gaveUp) {
            emit worker->signal_check_msg(verdict, QString(), paused ? 3 : 2);
            emit worker->collectionEnded(
                number, paused ? CollectionEnd::Paused : CollectionEnd::GaveUp, verdict, QByteArray());
        }
        // A pause is the clerk's stop, taken for them: the preview ends too and
        // the face request stays open for the next start.
        if (paused)
            d->stopRequested = true;
        handle([accepted, paused](FaceStateMachine &m) {
            m.collectionEnded(accepted);
            if (paused)
                m.wishPreview(false);
        });
    }

    void publish()
    {
        Snapshot now;
        now.state = states.state();
        now.previewWished = states.previewWished();
        now.collectionWished = states.collectionWished();
        now.pageVisible = states.pageVisible();
        now.cameraRunning = states.cameraRunning();
        now.collectionRunning = states.collectionRunning();
        now.settled = states.isSettled();
        {
            std::lock_guard<std::mutex> locker(d->snapshotMutex);
            now.events = d->snapshot.events + 1;
            d->snapshot = now;
        }
        previewRunning = now.cameraRunning;
        d->collecting = now.collectionWished || now.collectionRunning;
        emit worker->signal_state(now.state, now.collectionWished);
    }

    bool waitForFrame(cv::Mat *frame, quint64 *sequence) { return camera.waitForFrame(frame, sequence); }

private:
    QtCamerPreviewThread *const worker;
    const std::shared_ptr<Shared> d;
    // Destroyed in reverse: the collection, which waits on the check's and
    // the camera's frames, ends before them, the check before the camera.
    CameraLoop camera;
    LocalCheckLoop localCheck;
    FaceCollection collection;
    bool checking = false; // the camera running now is watched by the local check
    FaceStateMachine states;
    // The number the next collection starts under, and the running one's.
    quint64 wantedCollection = 0;
    quint64 runningCollection = 0;
};

QtCamerPreviewThread::QtCamerPreviewThread()
    : d(std::make_shared<Shared>())
{
    tolvane::registerSharedRecords();
    qRegisterMetaType<FaceState>("FaceState");
    qRegisterMetaType<CollectionEnd>("CollectionEnd");
    qRegisterMetaType<FaceGuidance>("FaceGuidance");
    d->owner = this;
    // The face API's transfers end at once when the worker shuts down.
    d->faceApi.setAbortFlag(&d->shuttingDown);
    machine.reset(new Machine(this));
}

QtCamerPreviewThread::~QtCamerPreviewThread()
{
    {
        std::lock_guard<std::mutex> locker(d->ownerMutex);
        d->owner = nullptr;
    }
    shutDown();
    machine.reset();
    previewRunning = false;
}

QtCamerPreviewThread::Snapshot QtCamerPreviewThread::snapshot() const
{
    std::lock_guard<std::mutex> locker(d->snapshotMutex);
    return d->snapshot;
}

bool QtCamerPreviewThread::isCameraOpened() const
{
    return d->cameraOpened;
}

bool QtCamerPreviewThread::isCollecting() const
{
    return d->collecting;
}

std::function<bool()> QtCamerPreviewThread::collectingProbe() const
{
    return [state = d] { return bool(state->collecting); };
}

bool QtCamerPreviewThread::isStopRequested() const
{
    return d->stopRequested;
}

void QtCamerPreviewThread::shutDown()
{
    if (d->shuttingDown.exchange(true))
        return;
    // First the machine hears of it, so that a loop ending on the stops below
    // reports behind it and starts nothing again.
    d->post([](QtCamerPreviewThread *w) { w->machine->handle([](FaceStateMachine &m) { m.shutDown(); }); });
    machine->requestStops();
}

void QtCamerPreviewThread::setPreviewSize(const QSize &size)
{
    d->previewSize = packedSize(size);
}

QSize QtCamerPreviewThread::previewSize() const
{
    return sizeOf(d->previewSize);
}

bool QtCamerPreviewThread::waitForFrame(cv::Mat *frame, quint64 *sequence)
{
    return machine->waitForFrame(frame, sequence);
}

MsgResult QtCamerPreviewThread::checkSample(const QByteArray &jpeg)
{
    HttpClient http;
    FaceServicesCheck check(d->faceApi);
    MsgResult verdict;
    if (check.check(QString::fromLatin1(jpeg.toBase64()), http, FaceCheck::Reports(), &verdict)
        != FaceCheck::Outcome::Passed)
        verdict.passed = false;
    return verdict;
}

void QtCamerPreviewThread::run_thread_method()
{
    d->stopRequested = false;
    machine->handle([](FaceStateMachine &m) { m.wishPreview(true); });
}

void QtCamerPreviewThread::stop()
{
    d->stopRequested = true;
    machine->handle([](FaceStateMachine &m) { m.wishPreview(false); });
}

QImage QtCamerPreviewThread::Mat2QImage(cv::Mat &image)
{
    return PreviewPipeline::toQImage(image);
}

void QtCamerPreviewThread::beginCollect()
{
    collect(0);
}

void QtCamerPreviewThread::collect(quint64 number)
{
    machine->wantCollection(number);
}

void QtCamerPreviewThread::slot_stop_coll()
{
    d->stopRequested = true;
    machine->handle([](FaceStateMachine &m) {
        m.wishCollection(false);
        m.wishPreview(false);
    });
}

void QtCamerPreviewThread::slot_end_collection()
{
    machine->handle([](FaceStateMachine &m) { m.wishCollection(false); });
}

void QtCamerPreviewThread::slot_page_visible(bool visible)
{
    machine->handle([visible](FaceStateMachine &m) { m.setPageVisible(visible); });
}
