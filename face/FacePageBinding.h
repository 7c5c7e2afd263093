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
    void open(quint64 number, const QString &site) override;
    void close(quint64 number) override;
    void cancel(quint64 number) override;
    void startPreview() override;
    void stopPreview() override;
    void clearResults() override;
    void shutDown() override;
    std::function<bool()> collectingProbe() const override;

private:
    QtFaceCollect *const page;
};

#endif
