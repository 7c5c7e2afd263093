#ifndef TOLVANE_TOLVANE_H
#define TOLVANE_TOLVANE_H

#include "face/FacePageInterface.h"

#include <QMainWindow>
#include <QPointer>
#include <QScopedPointer>
#include <QString>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QThread>

#include <memory>

class QCloseEvent;
class QEvent;
class ConsentListDialog;
class FaceModuleLoader;
struct FaceCollectingProbe;
class OriginConsent;
class PictureRetention;
class QIDCardRead;
class QLabel;
class QMenu;
class QTimer;
class SettingsRefresher;
class WebSocketServerThread;

namespace Ui {
class TolvaneDialog;
}

// The program's main window and the hub of its parts: it loads the settings,
// runs the bridge worker on a thread of its own, hosts the pages and lives in
// the notification area while it is hidden. The face page comes from the face
// library, loaded when it is first needed.
class Tolvane : public QMainWindow, private FacePageHost
{
    Q_OBJECT

public:
    explicit Tolvane(QWidget *parent = nullptr);
    ~Tolvane() override;

    const QSystemTrayIcon &systemTrayIcon() const { return trayIcon; }
    // The face page, or what stands in its place when the face library cannot
    // serve; null until the face page was first needed.
    QWidget *facePageWidget() const { return facePageShown; }
    OriginConsent *originConsent() const { return consent.data(); }

signals:
    void startWebSocket();
    void signal_stop_preview();
    // For the bridge: how face request `number` ended, in the protocol's
    // words, what the clerk sees meanwhile, and its photo.
    void signal_faceRequestEnd(quint64 number, QString code, QString message);
    void signal_faceNotice(quint64 number, QString event, QString message);
    void signal_facePhoto(quint64 number, QByteArray jpeg);
    // The clerk's 人脸采集 asks the bridge for a request without a page.
    void signal_collectForProgram();

public slots:
    void showIdCardDlg();
    void showFaceDlg();
    // The sites the clerk allowed or refused, with their withdraw buttons.
    void showConsentList();
    void on_actExitApp_triggered();
    void StartWork();
    void TrayIconactivated(QSystemTrayIcon::ActivationReason reason);
    // The bridge's face request `number`, of a page of `origin` or the
    // clerk's own: the window comes up on the face page for a page's.
    void slot_begin_collect(quint64 number, QString origin, bool forPage);
    void slot_hide();
    void download_setting();
    // The program was started again: a clerk told to restart it for new
    // settings gets them at once.
    void refreshSettings();
    void slot_updateTime();
    // Start-up failures the clerk has to know of (a port that cannot be served,
    // a reader library that cannot be loaded): each in its own line on
    // standard error and in the run log, and together in a warning balloon.
    void reportStartProblems(const QStringList &lines, const QStringList &balloonLines);

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void hideWindow() override;
    void requestEnded(quint64 number, FaceRequestEnd end) override;
    void requestNotice(quint64 number, FaceNotice notice, const QString &message) override;
    void photoAccepted(quint64 number, const QByteArray &jpeg) override;

    // Whether the face page serves, creating it or what says why not at the
    // first call.
    bool ensureFacePage();
    void initUi();
    void initPages();
    void showTrayIcon();
    // Hides the window once the event loop comes round, unless a face request
    // brought it up meanwhile.
    void hideLater();
    void checkBridgeStart();
    void requestStops();
    void stopBridge();
    // The window goes to the tray: no citizen's data stays on its pages.
    void clearPages();

    QScopedPointer<Ui::TolvaneDialog> ui;
    QIDCardRead *idCardPage = nullptr;
    QScopedPointer<FaceModuleLoader> faceLoader;
    FacePage *facePage = nullptr; // belongs to its widget, a page of the stack
    QWidget *facePageShown = nullptr;
    // What the clerk sees when the face page cannot serve.
    QString faceUnavailableText;
    std::shared_ptr<FaceCollectingProbe> collectingProbe;
    QLabel *versionLabel = nullptr;
    QLabel *clockLabel = nullptr;
    QTimer *clockTimer = nullptr;
    // The thread deletes itself once finished; the pointer then turns null.
    QPointer<QThread> bridgeThread;
    WebSocketServerThread *bridgeWorker = nullptr;
    // Declared before the tray icon, which is destroyed first and refers to it.
    QScopedPointer<QMenu> trayMenu;
    QSystemTrayIcon trayIcon;
    QScopedPointer<SettingsRefresher> settingsRefresher;
    QScopedPointer<OriginConsent> consent;
    QScopedPointer<PictureRetention> pictureRetention;
    QScopedPointer<ConsentListDialog> consentList;
    // Shown in place of the usual balloon until it has been shown once.
    QString startWarning;
    quint64 hideTicket = 0;
};

#endif
