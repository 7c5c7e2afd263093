#ifndef TOLVANE_FACEPAGEBINDING_H
#define TOLVANE_FACEPAGEBINDING_H

#include "face/FacePageInterface.h"

#include <QObject>

class QtFaceCollect;

// The face page as the window sees it: forwards the window's calls to the page
// and the page's signals to the window. A child of its page, deleted with it.
class FacePageBinding : public QObject, public FacePage
{
    Q_OBJECT

public:
    FacePageBinding(QtFaceCollect *page, FacePageHost *host);
    ~FacePageBinding() override;

    QWidget *widget() override;
    void startWork(const QString &ip, int port) override;
    void requesterOrigin(const QString &ip, int port, const QString &origin, quint64 serial) override;
    void requesterGone(const QString &ip, int port) override;
    void requestCancelled(const QString &ip, int port, quint64 serial) override;
    void stopPreview() override;
    void clearResults() override;
    void shutDown() override;
    std::function<bool()> collectingProbe() const override;

private:
    QtFaceCollect *const page;
};

#endif
