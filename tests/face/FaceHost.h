#ifndef TOLVANE_TEST_FACEHOST_H
#define TOLVANE_TEST_FACEHOST_H

#include "face/QtCamerPreviewThread.h"
#include "face/QtFaceCollect.h"

#include <QPushButton>
#include <QScopedPointer>
#include <QStackedWidget>
#include <QString>
#include <QWidget>

// The face page in a window of its own, hosted as the main window hosts it: a
// page stack with a stand-in ID card page, brought up on the face page for a
// page's face request and put away when a photo has been accepted.
class FaceHost
{
public:
    FaceHost();
    ~FaceHost();
    FaceHost(const FaceHost &) = delete;
    FaceHost &operator=(const FaceHost &) = delete;

    QWidget *window() const { return host.data(); }
    QtFaceCollect *page() const { return facePage; }
    QtCamerPreviewThread *worker() const;
    QPushButton *beginButton() const;
    QPushButton *stopButton() const;
    template<typename T> T *child(const char *name) const;

    // What the main window does for the bridge's face request `number`.
    void request(quint64 number, const QString &site = QStringLiteral("https://counter.example.gov.cn"));
    // The toolbar's 人脸采集 and 身份证阅读.
    void showFacePage();
    void showIdCardPage();
    // The face page is what the clerk sees.
    bool faceShown() const;

    // Waits until whatever was asked of the worker has been handled, no loop is
    // opening or ending, the page shows the worker's state and nothing changed
    // while looking; `quiet` is that state. False after `timeoutMs`.
    bool waitUntilQuiet(QtCamerPreviewThread::Snapshot *quiet, int timeoutMs = 20000);

    // Destroys the page (and its worker) now.
    void destroyPage();

private:
    QScopedPointer<QWidget> host;
    QStackedWidget *stack = nullptr;
    QWidget *idCardPage = nullptr;
    QtFaceCollect *facePage = nullptr;
    quint64 hideTicket = 0;
};

template<typename T> T *FaceHost::child(const char *name) const
{
    return facePage->findChild<T *>(QLatin1String(name));
}

#endif
