#ifndef TOLVANE_TOLVANE_H
#define TOLVANE_TOLVANE_H

#include <QMainWindow>
#include <QPointer>
#include <QScopedPointer>
#include <QString>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QThread>

class QCloseEvent;
class QEvent;
class ConsentListDialog;
class OriginConsent;
class PictureRetention;
class QIDCardRead;
class QtFaceCollect;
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
// the notification area while it is hidden.
class Tolvane : public QMainWindow
{
    Q_OBJECT

public:
    explicit Tolvane(QWidget *parent = nullptr);
    ~Tolvane() override;

    const QSystemTrayIcon &systemTrayIcon() const { return trayIcon; }
    QtFaceCollect *faceCollectPage() const { return facePage; }
    OriginConsent *originConsent() const { return consent.data(); }

signals:
    void startWebSocket();
    void startPlay(QString ip, int port);
    void signal_stop_preview();

public slots:
    void showIdCardDlg();
    void showFaceDlg();
    // The sites the clerk allowed or refused, with their withdraw buttons.
    void showConsentList();
    void on_actExitApp_triggered();
    void StartWork();
    void TrayIconactivated(QSystemTrayIcon::ActivationReason reason);
    void slot_begin_collect(QString ip, int port);
    void slot_hide();
    void download_setting();
    void slot_updateTime();
    // Start-up failures the clerk has to know of (a port that cannot be served,
    // a reader library that cannot be loaded): each in its own line on
    // standard error and in the run log, and together in a warning balloon.
    void reportStartProblems(const QStringList &lines, const QStringList &balloonLines);

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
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
    QtFaceCollect *facePage = nullptr;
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
