#include "tests/face/FaceHost.h"

#include "face/QtFaceCollect.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <memory>

FaceHost::FaceHost()
    : host(new QWidget)
{
    host->setObjectName(QStringLiteral("faceHost"));
    auto *layout = new QVBoxLayout(host.data());
    stack = new QStackedWidget(host.data());
    layout->addWidget(stack);
    idCardPage = new QWidget(stack);
    // Made for the window and moved into the stack, as the main window does:
    // moving it makes the dialog a plain child widget.
    facePage = new QtFaceCollect(host.data());
    stack->addWidget(idCardPage);
    stack->addWidget(facePage);
    stack->setCurrentWidget(idCardPage);
    host->resize(1024, 760);
    // An accepted photo puts the window away, on the ID card page, unless a
    // request brings it up before the event loop comes round.
    QObject::connect(facePage, &QtFaceCollect::signal_hidewindows, host.data(), [this] {
        QTimer::singleShot(0, host.data(), [this, ticket = ++hideTicket] {
            if (ticket == hideTicket)
                host->hide();
        });
        stack->setCurrentWidget(idCardPage);
    });
}

FaceHost::~FaceHost() = default;

QtCamerPreviewThread *FaceHost::worker() const
{
    return facePage->cameraWorker();
}

QPushButton *FaceHost::beginButton() const
{
    return child<QPushButton>("btn_BeginCollect");
}

QPushButton *FaceHost::stopButton() const
{
    return child<QPushButton>("btnStop");
}

void FaceHost::request(quint64 number, const QString &site)
{
    ++hideTicket;
    facePage->openRequest(number, site);
    host->show();
    stack->setCurrentWidget(facePage);
}

void FaceHost::showFacePage()
{
    stack->setCurrentWidget(facePage);
    facePage->startPreview();
}

void FaceHost::showIdCardPage()
{
    stack->setCurrentWidget(idCardPage);
}

bool FaceHost::faceShown() const
{
    return host->isVisible() && stack->currentWidget() == facePage;
}

bool FaceHost::waitUntilQuiet(QtCamerPreviewThread::Snapshot *quiet, int timeoutMs)
{
    QtCamerPreviewThread *const cameraWorker = worker();
    // A call queued behind what the page asked runs after it.
    const auto handled = std::make_shared<std::atomic<bool>>(false);
    QMetaObject::invokeMethod(
        cameraWorker, [handled] { *handled = true; }, Qt::QueuedConnection);
    if (!QTest::qWaitFor([&handled] { return bool(*handled); }, timeoutMs))
        return false;
    // Quiet twice in a row, with the page's thread's queue run in between:
    // what it had queued (a hide, a report) is part of the picture.
    bool quietBefore = false;
    quint64 eventsBefore = 0;
    return QTest::qWaitFor(
        [&] {
            QCoreApplication::processEvents();
            const QtCamerPreviewThread::Snapshot now = cameraWorker->snapshot();
            const bool quietNow = now.settled && facePage->shownState() == now.state
                && beginButton()->isEnabled() != now.collectionWished
                && stopButton()->isEnabled() == now.collectionWished
                && cameraWorker->snapshot().events == now.events;
            const bool stable = quietNow && quietBefore && now.events == eventsBefore;
            quietBefore = quietNow;
            eventsBefore = now.events;
            if (stable)
                *quiet = now;
            return stable;
        },
        timeoutMs);
}

void FaceHost::destroyPage()
{
    delete facePage;
    facePage = nullptr;
}
