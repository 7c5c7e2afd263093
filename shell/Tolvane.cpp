#include "shell/Tolvane.h"

#include "ui_Tolvane.h"

#include "bridge/Protocol.h"
#include "bridge/WebSocketServerThread.h"
#include "cloud/http/TlsPolicy.h"
#include "config/Settings.h"
#include "config/SettingsRefresher.h"
#include "idcard/IdCardHelper.h"
#include "idcard/SdtApiLibrary.h"
#include "idcard/page/QIDCardRead.h"
#include "shell/ConsentListDialog.h"
#include "shell/FaceModuleLoader.h"
#include "shell/FaceUnavailablePage.h"
#include "shell/OriginConsent.h"
#include "shell/base/ExitDeadline.h"
#include "shell/base/PictureRetention.h"
#include "shell/base/ProgramDirectory.h"
#include "shell/base/SharedRecords.h"
#include "shell/base/Version.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QStatusBar>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <functional>

// The resources are compiled into this static library; nothing else would pull
// them into the program.
static void initResources()
{
    Q_INIT_RESOURCE(Tolvane);
}

// Whether the face page collects, for the bridge's status request: false
// until the face page exists, which it need not for that.
struct FaceCollectingProbe
{
    std::atomic<bool> set {false};
    std::function<bool()> probe; // written once, before `set`

    bool operator()() const { return set.load(std::memory_order_acquire) && probe(); }
};

namespace {
const QSize idCardPageSize(900, 400);

const char *const faceUnusableText = "人脸采集组件无法加载,人脸采集暂不可用";
const char *const faceMismatchText = "人脸采集组件已更新,请重新启动程序";

// How a version 2 page learns of its face request's end; empty where it
// learns otherwise (its photo, its own cancel, the taking over) or is gone.
QString faceRequestEndCode(FaceRequestEnd end)
{
    switch (end) {
    case FaceRequestEnd::WindowClosed:
    case FaceRequestEnd::IdCardPageSelected:
        return Protocol::Code::windowClosed;
    case FaceRequestEnd::ProgramExit:
        return Protocol::Code::shutdown;
    case FaceRequestEnd::PhotoSent:
    case FaceRequestEnd::PageGone:
    case FaceRequestEnd::Replaced:
    case FaceRequestEnd::Cancelled:
        break;
    }
    return QString();
}

QString faceNoticeEvent(FaceNotice notice)
{
    switch (notice) {
    case FaceNotice::CollectionStarted:
        return Protocol::Event::collecting;
    case FaceNotice::AttemptRefused:
        return Protocol::Event::attemptRefused;
    case FaceNotice::Stopped:
        return Protocol::Event::stopped;
    case FaceNotice::AttemptsExhausted:
        return Protocol::Event::attemptsExhausted;
    case FaceNotice::CameraFailed:
        return Protocol::Event::cameraFailed;
    case FaceNotice::ServicePaused:
        return Protocol::Event::servicePaused;
    case FaceNotice::Guidance:
        return Protocol::Event::guidance;
    }
    return QString();
}
const QSize facePageSize(1024, 700);

// Where a page's photo goes, as the clerk is shown it.
const char *const fileSiteText = "本地文件打开的网页";
const char *const unnamedSiteText = "未标明来源的网页";
} // namespace

Tolvane::Tolvane(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::TolvaneDialog)
    , settingsRefresher(new SettingsRefresher)
    , consent(new OriginConsent)
{
    initResources();
    // A tray agent: hiding or closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    // At a session end Qt would otherwise try to close every window and cancel
    // the logout or shutdown when one refuses, as this window always does.
    QGuiApplication::setFallbackSessionManagementEnabled(false);

    Settings::loadSettings();
    // Every HTTPS request from here on (settings refresher, face services)
    // checks its server this way; a relative caFile is beside the program.
    QString authorities = Settings::caFile.get();
    if (!authorities.isEmpty() && QDir::isRelativePath(authorities))
        authorities = QDir(tolvane::programDirectory()).absoluteFilePath(authorities);
    TlsPolicy::set(Settings::tlsVerify.get() != 0, authorities);
    if (Settings::tlsVerify.get() == 0)
        qWarning() << "HTTPS services are not verified (tlsVerify=0 in Setup.ini): anyone on the network "
                      "path can read the photos and the access key sent to them";
    // The working directory holds the picture folders (createWorkingDirectories).
    pictureRetention.reset(new PictureRetention(QDir::currentPath()));
    pictureRetention->setDays(Settings::pictureRetentionDays.get());
    pictureRetention->start();

    QFile styleSheet(QStringLiteral(":/Resources/IdCardDialog.qss"));
    if (!styleSheet.open(QIODevice::ReadOnly))
        qWarning() << "Style sheet missing from the resources:" << styleSheet.fileName();
    qApp->setStyleSheet(QString::fromUtf8(styleSheet.readAll()));

    clockTimer = new QTimer(this);
    ui->setupUi(this);
    tolvane::registerSharedRecords();

    setWindowFlags(windowFlags() & ~Qt::WindowMaximizeButtonHint);
    setFixedSize(size());
    connect(clockTimer, &QTimer::timeout, this, &Tolvane::slot_updateTime);
    clockTimer->start(1000);

    initUi();
    StartWork();

    // changeEvent puts the window into the tray once the event loop runs.
    setWindowState(Qt::WindowMinimized);
    statusBar()->showMessage(tr("程序运行中,欢迎使用!"));
}

Tolvane::~Tolvane()
{
    // Every part is told to stop at once, then each is waited for until the
    // one deadline; the face page waits for its worker as it is destroyed.
    ExitDeadline::start();
    requestStops();
    if (!settingsRefresher->waitUntil(ExitDeadline::deadline())) {
        // Its thread still uses it; the process ends around it.
        settingsRefresher.take();
    }
    stopBridge();
}

void Tolvane::requestStops()
{
    settingsRefresher->requestStop();
    if (bridgeThread)
        bridgeThread->quit();
    if (facePage)
        facePage->shutDown();
}

void Tolvane::initUi()
{
    trayIcon.setToolTip(tr("信息采集程序"));
    trayIcon.setIcon(QIcon(QStringLiteral(":/image/Tolvane.ico")));

    versionLabel = new QLabel(this);
    versionLabel->setObjectName(QStringLiteral("versionLabel"));
    versionLabel->setText(QStringLiteral("V" TOLVANE_VERSION));
    clockLabel = new QLabel(this);
    clockLabel->setObjectName(QStringLiteral("clockLabel"));

    statusBar()->setStyleSheet(QStringLiteral("QStatusBar::item{border: 0px}"));
    statusBar()->addPermanentWidget(clockLabel, 0);
    statusBar()->addPermanentWidget(versionLabel, 0);

    trayMenu.reset(new QMenu);
    trayMenu->addAction(ui->actConsent);
    trayMenu->addAction(ui->actExitApp);
    trayIcon.setContextMenu(trayMenu.data());
    connect(&trayIcon, &QSystemTrayIcon::activated, this, &Tolvane::TrayIconactivated);

    ui->mainToolBar->setMovable(false);
    initPages();
}

void Tolvane::initPages()
{
    idCardPage = new QIDCardRead(this);
    // Here the page shows what browsers read; reads are not started from it.
    idCardPage->hideReadControls();
    faceLoader.reset(
        new FaceModuleLoader(FaceModuleLoader::programFolder(), QStringLiteral(TOLVANE_FACE_LIBRARY_FILE)));

    // The form's two placeholder pages make room for the real ones.
    delete ui->page;
    ui->page = nullptr;
    delete ui->page_2;
    ui->page_2 = nullptr;
    ui->pageStack->addWidget(idCardPage);
    ui->pageStack->setCurrentWidget(idCardPage);

    connect(ui->actIdRead, &QAction::triggered, this, &Tolvane::showIdCardDlg);
    connect(ui->actFaceCollect, &QAction::triggered, this, &Tolvane::showFaceDlg);
    connect(ui->actConsent, &QAction::triggered, this, &Tolvane::showConsentList);
    setFixedSize(idCardPageSize);
}

bool Tolvane::ensureFacePage()
{
    if (facePageShown)
        return facePage != nullptr;
    // Creates the camera worker and its thread.
    facePage = faceLoader->createPage(this, this);
    if (facePage) {
        facePageShown = facePage->widget();
        connect(
            this, &Tolvane::signal_stop_preview, facePageShown, [page = facePage] { page->stopPreview(); });
        collectingProbe->probe = facePage->collectingProbe();
        collectingProbe->set.store(true, std::memory_order_release);
    } else {
        faceUnavailableText = faceLoader->failure() == FaceModuleLoader::Failure::Mismatch
            ? tr(faceMismatchText)
            : tr(faceUnusableText);
        facePageShown = new FaceUnavailablePage(faceUnavailableText, faceLoader->problem(), this);
        facePageShown->setObjectName(QStringLiteral("FaceUnavailablePage"));
        std::fprintf(stderr, "Tolvane: the face page cannot work: %s\n",
            faceLoader->problem().toLocal8Bit().constData());
        std::fflush(stderr);
    }
    ui->pageStack->addWidget(facePageShown);
    return facePage != nullptr;
}

void Tolvane::hideWindow()
{
    slot_hide();
}

void Tolvane::requestEnded(quint64 number, FaceRequestEnd end)
{
    emit signal_faceRequestEnd(number, faceRequestEndCode(end), QString());
}

void Tolvane::requestNotice(quint64 number, FaceNotice notice, const QString &message)
{
    emit signal_faceNotice(number, faceNoticeEvent(notice), message);
}

void Tolvane::photoAccepted(quint64 number, const QByteArray &jpeg)
{
    emit signal_facePhoto(number, jpeg);
}

void Tolvane::StartWork()
{
    if (bridgeThread)
        return;
    bridgeThread = new QThread;
    bridgeWorker = new WebSocketServerThread;
    // The status request tells pages whether the face page is collecting.
    collectingProbe = std::make_shared<FaceCollectingProbe>();
    bridgeWorker->setCollectingProbe([probe = collectingProbe] { return (*probe)(); });
    bridgeWorker->moveToThread(bridgeThread);
    connect(bridgeThread, &QThread::finished, bridgeWorker, &QObject::deleteLater);
    connect(bridgeThread, &QThread::finished, bridgeThread, &QObject::deleteLater);

    connect(bridgeWorker, &WebSocketServerThread::signal_DataComplete, idCardPage, &QIDCardRead::show_Msg);
    // After the page has shown the photo.
    connect(bridgeWorker, &WebSocketServerThread::signal_DataComplete, pictureRetention.data(),
        [retention = pictureRetention.data()](int, IDCardReadData &record) {
            retention->cardAnswered(IdCardHelper::photoPath(record.idCard));
        });
    connect(this, &Tolvane::startWebSocket, bridgeWorker, &WebSocketServerThread::slot_startwork);
    connect(idCardPage, &QIDCardRead::signal_click_read, bridgeWorker, &WebSocketServerThread::slot_readcard);
    connect(bridgeWorker, &WebSocketServerThread::signal_beginCollect, this, &Tolvane::slot_begin_collect);
    // Without a face page no face request is open there.
    connect(bridgeWorker, &WebSocketServerThread::signal_faceRequestLeft, this, [this](quint64 number) {
        if (facePage)
            facePage->close(number);
    });
    connect(bridgeWorker, &WebSocketServerThread::signal_faceRequestCancelled, this, [this](quint64 number) {
        if (facePage)
            facePage->cancel(number);
    });
    connect(this, &Tolvane::signal_collectForProgram, bridgeWorker,
        &WebSocketServerThread::slot_collectForProgram);
    // The bridge answers version 2 pages in the protocol's words.
    connect(
        this, &Tolvane::signal_faceRequestEnd, bridgeWorker, &WebSocketServerThread::slot_faceRequestEnded);
    connect(this, &Tolvane::signal_faceNotice, bridgeWorker, &WebSocketServerThread::slot_faceNotice);
    connect(this, &Tolvane::signal_facePhoto, bridgeWorker, &WebSocketServerThread::slot_recCollectFace);
    connect(this, &Tolvane::signal_facePhoto, pictureRetention.data(), &PictureRetention::faceAnswered);
    connect(bridgeWorker, &WebSocketServerThread::signal_consentWanted, consent.data(), &OriginConsent::ask);
    connect(
        consent.data(), &OriginConsent::decided, bridgeWorker, &WebSocketServerThread::slot_consentDecided);

    bridgeThread->start();
    emit startWebSocket();
    checkBridgeStart();
    download_setting();
}

void Tolvane::checkBridgeStart()
{
    // Queued behind slot_startwork on the bridge thread, so the listeners have
    // been set up when it runs; the answer comes back queued to this window,
    // which outlives the bridge thread.
    const int extra = Settings::extraPort.get();
    // The program goes on with its built-in values for what it cannot read.
    QStringList settingsLines;
    for (const QString &problem : Settings::settingsFileProblems())
        settingsLines
            << QStringLiteral("Setup.ini: %1; the built-in settings are used in its place").arg(problem);
    QMetaObject::invokeMethod(bridgeWorker, [worker = bridgeWorker, window = this, extra, settingsLines] {
        QStringList lines = settingsLines;
        QStringList balloon;
        if (!settingsLines.isEmpty())
            balloon << tr("设置文件 Setup.ini 无法读取，程序使用默认设置");
        const struct
        {
            int wanted;
            quint16 listening;
        } ports[] = {{Protocol::defaultPort, worker->serverPort()}, {extra, worker->extraServerPort()}};
        for (const auto &port : ports) {
            if (port.wanted == 0 || port.listening != 0)
                continue;
            lines << QStringLiteral("Port %1 cannot be served (another program or another user's copy "
                                    "holds it); pages cannot connect to it")
                         .arg(port.wanted);
            balloon << tr("端口 %1 被占用，网页无法连接该端口").arg(port.wanted);
        }
        const SdtApiLibrary &reader = SdtApiLibrary::instance();
        if (!reader.isUsable()) {
            lines << QStringLiteral("The card reader library cannot be loaded (%1); every card read "
                                    "reports the reader absent")
                         .arg(reader.problem());
            balloon << tr("读卡器动态库无法加载，无法读取身份证");
        }
        if (!lines.isEmpty())
            QMetaObject::invokeMethod(
                window, [window, lines, balloon] { window->reportStartProblems(lines, balloon); });
    });
}

void Tolvane::reportStartProblems(const QStringList &lines, const QStringList &balloonLines)
{
    for (const QString &line : lines) {
        qWarning().noquote() << line;
        std::fprintf(stderr, "Tolvane: %s\n", line.toLocal8Bit().constData());
    }
    std::fflush(stderr);
    startWarning = balloonLines.join(QLatin1Char('\n'));
    if (trayIcon.isVisible())
        showTrayIcon();
}

void Tolvane::stopBridge()
{
    if (!bridgeThread)
        return;
    // The worker is deleted on its own thread as the thread finishes: it closes
    // every client and the card reader. Waiting lets that happen before the
    // process ends.
    bridgeThread->quit();
    if (!bridgeThread->wait(ExitDeadline::deadline())) {
        qWarning() << "The bridge thread did not end within" << ExitDeadline::timeoutMs
                   << "ms of the exit request; clients and the card reader may stay open";
        return;
    }
    delete bridgeThread.data();
}

void Tolvane::showIdCardDlg()
{
    ui->pageStack->setCurrentWidget(idCardPage);
    setFixedSize(idCardPageSize);
    emit signal_stop_preview();
}

void Tolvane::showFaceDlg()
{
    const bool serving = ensureFacePage();
    setFixedSize(facePageSize);
    ui->pageStack->setCurrentWidget(facePageShown);
    if (!serving)
        return;
    facePage->startPreview();
    // The clerk's own collection is a request without a page, unless a
    // page's request is open, which goes on being served.
    emit signal_collectForProgram();
}

void Tolvane::showConsentList()
{
    if (!consentList)
        consentList.reset(new ConsentListDialog(consent.data()));
    consentList->refresh();
    consentList->show();
    consentList->raise();
    consentList->activateWindow();
}

void Tolvane::on_actExitApp_triggered()
{
    // The deadline counts from the request; the parts start stopping now.
    ExitDeadline::start();
    requestStops();
    QCoreApplication::exit(0);
}

void Tolvane::TrayIconactivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick)
        return;
    // A minimised window would only come back as a task bar entry, and desktops
    // without a task bar would have no way left to reach it.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    trayIcon.hide();
}

void Tolvane::slot_begin_collect(quint64 number, QString origin, bool forPage)
{
    if (!forPage) {
        // The clerk's 人脸采集: served while the face page is still what the
        // clerk looks at.
        const bool onFacePage
            = facePage && isVisible() && !isMinimized() && ui->pageStack->currentWidget() == facePageShown;
        if (onFacePage)
            facePage->open(number, QString());
        else
            emit signal_faceRequestEnd(number, QString(), QString());
        return;
    }
    // A hide still on its way (a photo accepted, the window closed) would put
    // the window away again under this request.
    ++hideTicket;
    if (windowState() == Qt::WindowMinimized) {
        // A new native window: the one minimised at start may still have that
        // minimise to report, and a window system without a window manager
        // reports it whenever the window next changes, even once it is up
        // again, which would send it back into the tray.
        hide();
        destroy();
        setWindowState(Qt::WindowMaximized);
        setWindowFlags(Qt::WindowStaysOnTopHint);
    }
    setWindowState(Qt::WindowActive);
    setFixedSize(facePageSize);
    const bool serving = ensureFacePage();
    if (serving) {
        const QString site = origin.isEmpty() ? tr(unnamedSiteText)
            : origin == QLatin1String("null") ? tr(fileSiteText)
                                              : origin;
        facePage->open(number, site);
    }
    show();
    setFocus();
    ui->pageStack->setCurrentWidget(facePageShown);
    // The clerk sees why; the page learns it too.
    if (!serving)
        emit signal_faceRequestEnd(number, Protocol::Code::unavailable, faceUnavailableText);
}

void Tolvane::clearPages()
{
    if (idCardPage)
        idCardPage->clearRecord();
    if (facePage)
        facePage->clearResults();
}

void Tolvane::slot_hide()
{
    clearPages();
    hideLater();
    ui->pageStack->setCurrentWidget(idCardPage);
    showTrayIcon();
}

void Tolvane::download_setting()
{
    settingsRefresher->start();
}

void Tolvane::refreshSettings()
{
    qInfo() << "The program was started again: the settings are downloaded anew";
    settingsRefresher->refreshNow();
}

void Tolvane::slot_updateTime()
{
    clockLabel->setText(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd ddd HH:mm:ss")));
}

void Tolvane::closeEvent(QCloseEvent *event)
{
    clearPages();
    hideLater();
    showTrayIcon();
    event->ignore();
}

void Tolvane::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized)) {
        // A face request may bring the window up before the hide comes round
        // (right after start, say); then it stays up.
        QTimer::singleShot(0, this, [this] {
            if (windowState() & Qt::WindowMinimized)
                hide();
        });
        clearPages();
        showTrayIcon();
        emit signal_stop_preview();
    }
    QMainWindow::changeEvent(event);
}

void Tolvane::hideLater()
{
    QTimer::singleShot(0, this, [this, ticket = ++hideTicket] {
        if (ticket == hideTicket)
            hide();
    });
}

void Tolvane::showTrayIcon()
{
    trayIcon.show();
    if (!startWarning.isEmpty()) {
        trayIcon.showMessage(tr("信息采集程序 - 警告"), startWarning, QSystemTrayIcon::Warning, 30000);
        startWarning.clear();
        return;
    }
    trayIcon.showMessage(tr("提示"), tr("信息采集程序"), QSystemTrayIcon::Information, 10000);
}
