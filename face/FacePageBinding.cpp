#include "face/FacePageBinding.h"

#include "face/QtFaceCollect.h"

FacePageBinding::FacePageBinding(QtFaceCollect *collectPage, FacePageHost *host)
    : QObject(collectPage)
    , page(collectPage)
{
    connect(collectPage, &QtFaceCollect::signal_hidewindows, this, [host] { host->hideWindow(); });
    connect(collectPage, &QtFaceCollect::signal_faceRequestEnded, this,
        [host](const QString &ip, int port, quint64 serial, FaceRequestEnd end) {
            host->faceRequestEnded(ip, port, serial, end);
        });
    connect(collectPage, &QtFaceCollect::signal_requestNotice, this,
        [host](const QString &ip, int port, quint64 serial, FaceNotice notice, const QString &message) {
            host->faceRequestNotice(ip, port, serial, notice, message);
        });
    connect(collectPage, &QtFaceCollect::signal_collectComplete, this,
        [host](int type, FaceReadData &data) { host->facePhotoAccepted(type, data); });
}

FacePageBinding::~FacePageBinding() = default;

QWidget *FacePageBinding::widget()
{
    return page;
}

void FacePageBinding::startWork(const QString &ip, int port)
{
    page->StartWork(ip, port);
}

void FacePageBinding::requesterOrigin(const QString &ip, int port, const QString &origin, quint64 serial)
{
    page->slot_requester_origin(ip, port, origin, serial);
}

void FacePageBinding::requesterGone(const QString &ip, int port)
{
    page->slot_requester_gone(ip, port);
}

void FacePageBinding::requestCancelled(const QString &ip, int port, quint64 serial)
{
    page->slot_request_cancelled(ip, port, serial);
}

void FacePageBinding::stopPreview()
{
    page->slot_stop_preview();
}

void FacePageBinding::clearResults()
{
    page->clearResults();
}

void FacePageBinding::shutDown()
{
    page->shutDown();
}

std::function<bool()> FacePageBinding::collectingProbe() const
{
    return page->collectingProbe();
}
