/*
 * Adapts the collection page to the window's FacePage interface. Each FacePage call is handed to
 * one method of the page, and four of the page's signals are passed on to the FacePageHost given
 * at construction. The binding is a QObject child of the page, so deleting the page also deletes
 * the binding and its connections.
 */
#include "face/FacePageBinding.h"

#include "face/QtFaceCollect.h"

// The connections use `this` as their context, so they end when the binding does. The lambdas keep
// only the host pointer, which the interface requires to outlive the page.
FacePageBinding::FacePageBinding(QtFaceCollect *collectPage, FacePageHost *host)
    : QObject(collectPage)
    , page(collectPage)
{
    connect(collectPage, &QtFaceCollect::signal_hidewindows, this, [host] { host->hideWindow(); });
    connect(collectPage, &QtFaceCollect::signal_requestEnded, this,
        [host](quint64 number, FaceRequestEnd end) { host->requestEnded(number, end); });
    connect(collectPage, &QtFaceCollect::signal_requestNotice, this,
        [host](quint64 number, FaceNotice notice, const QString &message) {
            host->requestNotice(number, notice, message);
        });
    connect(collectPage, &QtFaceCollect::signal_photoAccepted, this,
        [host](quint64 number, const QByteArray &jpeg) { host->photoAccepted(number, jpeg); });
}

FacePageBinding::~FacePageBinding() = default;

QWidget *FacePageBinding::widget()
{
    return page;
}

void FacePageBinding::open(quint64 number, const QString &site)
{
    page->openRequest(number, site);
}

void FacePageBinding::close(quint64 number)
{
    page->requestPageGone(number);
}

void FacePageBinding::cancel(quint64 number)
{
    page->cancelRequest(number);
}

void FacePageBinding::startPreview()
{
    page->startPreview();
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
