/*
 * Tests the main window inside the test process, talking to it as a browser would over a WebSocket
 * on port 10080. Once per run, initTestCase fixes the working folder, the program folder the
 * reader and face libraries load from, and the settings server. Before each test, init writes a
 * fresh Setup.ini and reader simulation and only then builds a new Tolvane, because construction
 * reads both. The tests then drive it through tray activations, toolbar actions and client
 * messages, and check widgets looked up by object name and the lines the reader writes to
 * trace.txt. After each test, cleanup destroys the window and clears the shared settings path and
 * exit deadline.
 */
#include "config/Settings.h"
#include "idcard/SdtApiLibrary.h"
#include "shell/FaceModuleLoader.h"
#include "shell/Tolvane.h"
#include "shell/base/ExitDeadline.h"
#include "shell/base/Version.h"
#include "tests/testlib/LocalHttpServer.h"
#include "tests/testlib/WsTestClient.h"

#include <QAction>
#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMetaType>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>

// The main window in this process, with its real bridge on port 10080, the
// reader stand-in library of the build and a settings server on 127.0.0.1.
class tst_Tolvane : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before any window exists, so every later window sees the same working folder,
    // program folders and settings server.
    void initTestCase();
    void init();
    void cleanup();

    void startsInTheTray();
    void form();
    void formProperties_data();
    void formProperties();
    void clockTicks();
    void closeHidesAndKeepsServing();
    void minimisingStopsPreview();
    void trayClickShowsWindow();
    void faceActionOpensFacePageForNoClient();
    void browserFaceRequestBringsUpFacePage();
    void acceptedFaceHidesWindowOnIdCardPage();
    void browserCardFillsPage_data();
    void browserCardFillsPage();
    void goingToTheTrayClearsThePages_data();
    void goingToTheTrayClearsThePages();
    void exitActionEndsLoopAndClosesClientsAndReader();

private:
    // Writes the given simulation plus a "trace" entry to reader.json and points SDTAPI_SIM at it;
    // an empty object, as init passes, yields a file holding only the trace path.
    void setReader(const QJsonObject &simulation);
    // One entry per non-empty line of trace.txt, or an empty list when the file does not exist
    // yet.
    QStringList readerTrace() const;
    bool openClient(WsTestClient &client);
    bool showFromTray();
    // Returns null once the window has been reset, so a lookup after cleanup does not dereference
    // a dead window.
    template<typename T> T *child(const char *name) const
    {
        return window ? window->findChild<T *>(QLatin1String(name)) : nullptr;
    }

    // Holds every per-run file (Setup.ini, reader.json, trace.txt, photo.bmp and the work folder),
    // all removed together when the test object goes.
    QTemporaryDir root;
    QString workDir;
    LocalHttpServer settingsServer;
    // Rebuilt by init for every test and destroyed by cleanup, or earlier by the exit test, which
    // needs the destructor to run before its last checks.
    QScopedPointer<Tolvane> window;
};

namespace {
// The blur entry the local server hands out; startsInTheTray expects Settings::blurMax to become
// 0.42 after a refresh, up from the 0.0 init sets.
const char faceSettings[] = R"({"face": {"blur": "0|0.42"}})";
} // namespace

void tst_Tolvane::initTestCase()
{
    QVERIFY(root.isValid());
    workDir = root.filePath(QStringLiteral("work"));
    // mkpath creates work and work/cardphoto in one call; browserCardFillsPage empties and
    // recreates cardphoto before each of its rows.
    QVERIFY(QDir().mkpath(workDir + QStringLiteral("/cardphoto")));
    // Relative paths used by the window resolve inside the temporary root, not inside the build
    // tree.
    QVERIFY(QDir::setCurrent(workDir));
    // Both folders must be set before the first Tolvane is built, so they point at the build's own
    // binaries.
    SdtApiLibrary::setProgramFolder(QStringLiteral(TOLVANE_BIN_DIR));
    FaceModuleLoader::setProgramFolder(QStringLiteral(TOLVANE_BIN_DIR));

    // listen() picks the port; init builds the settings URL from the server, so no port number is
    // fixed here.
    QVERIFY(settingsServer.listen());
    settingsServer.setResponse("/facesetting.json", LocalHttpResponse::json(faceSettings));
}

void tst_Tolvane::init()
{
    // A settings file of the test's own, pointing the refresher at the local server.
    const QString ini = root.filePath(QStringLiteral("Setup.ini"));
    QFile::remove(ini);
    QFile file(ini);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // collectTimer=7 is read back by startsInTheTray as proof that this file, not another, is in
    // use.
    file.write(QStringLiteral("[base]\ncollectTimer=7\nextraPort=0\nfileUrl=%1\n")
                   .arg(settingsServer.url(QStringLiteral("/facesetting.json")))
                   .toUtf8());
    file.close();
    Settings::setSettingsFilePath(ini);
    // Starting from 0.0 means a later 0.42 can only have come from the refresher fetching
    // faceSettings.
    Settings::blurMax.set(0.0);
    // Removed each time, so readerTrace shows only the calls made by the current test's window.
    QFile::remove(root.filePath(QStringLiteral("trace.txt")));
    // Resets the simulation to the default after any row of browserCardFillsPage changed it.
    setReader(QJsonObject());

    // Built last, after the settings path, blurMax and SDTAPI_SIM are all in place.
    window.reset(new Tolvane);
}

void tst_Tolvane::cleanup()
{
    // Destroying the window first runs its shutdown, which sets the exit deadline that the next
    // line then clears.
    window.reset();
    // The next window's end gets its own three seconds: with the first end's
    // deadline long past, its threads would be left running and leaked.
    ExitDeadline::reset();
    Settings::setSettingsFilePath(QString());
}

void tst_Tolvane::setReader(const QJsonObject &simulation)
{
    QJsonObject object = simulation;
    object.insert(QStringLiteral("trace"), root.filePath(QStringLiteral("trace.txt")));
    const QString path = root.filePath(QStringLiteral("reader.json"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(object).toJson());
    // qputenv changes this process's own environment, so the window built later in init sees the
    // new path.
    qputenv("SDTAPI_SIM", QFile::encodeName(path));
}

QStringList tst_Tolvane::readerTrace() const
{
    QFile file(root.filePath(QStringLiteral("trace.txt")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // SkipEmptyParts drops the empty piece after a trailing newline, so last() is the final traced
    // call.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Tries a one-second open again and again for up to ten seconds in total.
bool tst_Tolvane::openClient(WsTestClient &client)
{
    // The bridge thread starts listening shortly after the window's construction.
    return QTest::qWaitFor([&client] { return client.open(10080, 1000); }, 10000);
}

bool tst_Tolvane::showFromTray()
{
    // As main does: show, and the window hides itself into the tray.
    window->show();
    // qWaitFor's default timeout of five seconds bounds the wait for the self-hiding.
    if (!QTest::qWaitFor([this] { return !window->isVisible(); }))
        return false;
    // systemTrayIcon() returns a const reference, so it is cast to emit activated as a click on
    // the icon would.
    emit const_cast<QSystemTrayIcon &>(window->systemTrayIcon()).activated(QSystemTrayIcon::Trigger);
    // True only once the window is mapped and exposed, so later geometry checks see a laid-out
    // window.
    return QTest::qWaitForWindowExposed(window.data());
}

void tst_Tolvane::startsInTheTray()
{
    QCOMPARE(Settings::collectTimer.get(), 7);
    // QMetaType::type yields UnknownType for a name that was never registered, so each name must
    // have been registered under exactly this spelling by the time the window is built.
    for (const char *name : {"IDCardReadData&", "QImage&", "CheckResult&", "FaceReadData&", "MsgResult&"})
        QVERIFY2(QMetaType::type(name) != QMetaType::UnknownType, name);

    // The window is minimised from construction, before anything calls show.
    QVERIFY(window->windowState() & Qt::WindowMinimized);
    window->show();
    QTRY_VERIFY(!window->isVisible());
    QVERIFY(window->systemTrayIcon().isVisible());
    QCOMPARE(window->systemTrayIcon().toolTip(), QString::fromUtf8("信息采集程序"));
    QVERIFY(!window->systemTrayIcon().icon().isNull());
    QCOMPARE(window->statusBar()->currentMessage(), QString::fromUtf8("程序运行中,欢迎使用!"));

    // The settings refresher runs for the window's life.
    QTRY_COMPARE(Settings::blurMax.get(), 0.42);
    // At least one fetch, since the refresher may already have asked again by now.
    QVERIFY(settingsServer.requestCount() >= 1);
}

void tst_Tolvane::form()
{
    QCOMPARE(window->objectName(), QStringLiteral("TolvaneDialog"));
    QCOMPARE(window->windowTitle(), QString::fromUtf8("身份证人脸信息采集程序"));
    QCOMPARE(window->minimumSize(), QSize(900, 400));
    QCOMPARE(window->maximumSize(), QSize(900, 400));
    QVERIFY(!(window->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(qApp->styleSheet().contains(QStringLiteral("#TolvaneDialog")));
    QVERIFY(qApp->styleSheet().contains(QStringLiteral(":/image/Resources/image/bk_new.bmp")));
    QVERIFY(!QImage(QStringLiteral(":/image/Resources/image/bk_new.bmp")).isNull());

    auto *toolBar = child<QToolBar>("mainToolBar");
    QVERIFY(toolBar);
    QVERIFY(!toolBar->isMovable());
    QCOMPARE(toolBar->iconSize(), QSize(60, 60));
    const QList<QAction *> actions = toolBar->actions();
    // Exactly four actions; the index checks below fix their order.
    QCOMPARE(actions.size(), 4);
    QCOMPARE(actions.at(0)->objectName(), QStringLiteral("actIdRead"));
    QCOMPARE(actions.at(0)->text(), QString::fromUtf8("身份证阅读"));
    QCOMPARE(actions.at(0)->toolTip(), QString::fromUtf8("身份证阅读"));
    QVERIFY(!actions.at(0)->icon().isNull());
    QCOMPARE(actions.at(1)->objectName(), QStringLiteral("actFaceCollect"));
    QCOMPARE(actions.at(1)->text(), QString::fromUtf8("人脸采集"));
    QVERIFY(!actions.at(1)->icon().isNull());
    QCOMPARE(actions.at(2)->objectName(), QStringLiteral("actExitApp"));
    QCOMPARE(actions.at(2)->text(), QString::fromUtf8("退出程序"));
    // The exit action alone is expected to have no icon.
    QVERIFY(actions.at(2)->icon().isNull());
    // After the others, where no click meant for them lands.
    QCOMPARE(actions.at(3)->objectName(), QStringLiteral("actConsent"));
    QCOMPARE(actions.at(3)->text(), QString::fromUtf8("网站授权"));

    QMenu *trayMenu = window->systemTrayIcon().contextMenu();
    QVERIFY(trayMenu);
    // The tray menu holds the very same QAction objects as the toolbar, consent first and exit
    // second.
    QCOMPARE(trayMenu->actions(), (QList<QAction *> {actions.at(3), actions.at(2)}));

    // The ID card page, shown without its button and help; the face page
    // comes once it is first needed.
    auto *stack = child<QStackedWidget>("pageStack");
    QVERIFY(stack);
    // One page only: the face page is added on first use, which faceActionOpensFacePageForNoClient
    // checks as a count of 2.
    QCOMPARE(stack->count(), 1);
    QCOMPARE(stack->currentWidget()->objectName(), QStringLiteral("QIDCardRead"));
    QVERIFY(!window->facePageWidget());
    QVERIFY(!child<QWidget>("page"));
    QVERIFY(!child<QWidget>("page_2"));
    QVERIFY(child<QPushButton>("btn_read")->isHidden());
    QVERIFY(child<QPlainTextEdit>("plainTextEdit")->isHidden());

    // The version stands at the far right of the status bar, the clock before it.
    auto *version = child<QLabel>("versionLabel");
    auto *clock = child<QLabel>("clockLabel");
    QVERIFY(version && clock);
    QCOMPARE(version->text(), QStringLiteral("V" TOLVANE_VERSION));
    // Widget geometry is only meaningful once the window has been shown and laid out.
    QVERIFY(showFromTray());
    QVERIFY(clock->geometry().right() < version->geometry().left());
    QCOMPARE(version->parentWidget(), clock->parentWidget());
}

void tst_Tolvane::formProperties_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("expected");

    // The stack's designed geometry, which matches the 1024x700 size the window takes for the face
    // page.
    QTest::newRow("pageStack geometry")
        << "pageStack" << QByteArray("geometry") << QVariant(QRect(9, 9, 1024, 700));
    QTest::newRow("pageStack style") << "pageStack" << QByteArray("styleSheet")
                                     << QVariant(QStringLiteral("item:{border:0px}"));
    QTest::newRow("toolBar title") << "mainToolBar" << QByteArray("windowTitle")
                                   << QVariant(QStringLiteral("toolBar"));
    QTest::newRow("toolBar style") << "mainToolBar" << QByteArray("styleSheet")
                                   << QVariant(QStringLiteral("border:none;"));
    QTest::newRow("toolBar button style")
        << "mainToolBar" << QByteArray("toolButtonStyle") << QVariant(int(Qt::ToolButtonFollowStyle));
    QTest::newRow("statusBar style") << "statusBar" << QByteArray("styleSheet")
                                     << QVariant(QStringLiteral("QStatusBar::item{border: 0px}"));
    QTest::newRow("face tool tip") << "actFaceCollect" << QByteArray("toolTip")
                                   << QVariant(QString::fromUtf8("人脸采集"));
}

void tst_Tolvane::formProperties()
{
    QFETCH(QString, objectName);
    QFETCH(QByteArray, property);
    QFETCH(QVariant, expected);

    QObject *object = window->findChild<QObject *>(objectName);
    QVERIFY2(object, qPrintable(objectName));
    QVariant actual = object->property(property.constData());
    QVERIFY2(actual.isValid(), property.constData());
    // An enum property such as toolButtonStyle comes back as its own type; converting it to int
    // lets it compare equal to int(Qt::ToolButtonFollowStyle).
    if (expected.type() == QVariant::Int)
        actual = actual.toInt();
    QCOMPARE(actual, expected);

    // Checked beyond the property itself: the toolbar must sit in the top area.
    if (objectName == QLatin1String("mainToolBar"))
        QCOMPARE(window->toolBarArea(qobject_cast<QToolBar *>(object)), Qt::TopToolBarArea);
    // The stack must be a direct child of the central widget.
    if (objectName == QLatin1String("pageStack"))
        QCOMPARE(object->parent(), window->centralWidget());
}

void tst_Tolvane::clockTicks()
{
    auto *clock = child<QLabel>("clockLabel");
    QVERIFY(clock);
    QTRY_VERIFY(!clock->text().isEmpty());
    const QString first = clock->text();
    // A date, one non-blank token, then the time, e.g. "2024-01-31 X 09:05:07" as a shape only.
    const QRegularExpression format(QStringLiteral("^(\\d{4}-\\d{2}-\\d{2}) \\S+ \\d{2}:\\d{2}:\\d{2}$"));
    const QRegularExpressionMatch match = format.match(first);
    QVERIFY2(match.hasMatch(), qPrintable(first));
    const QDate shown = QDate::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd"));
    // Yesterday is accepted in case the text was set just before midnight and read just after.
    QVERIFY(shown == QDate::currentDate() || shown == QDate::currentDate().addDays(-1));
    // A change within five seconds shows a running timer, not one set once.
    QTRY_VERIFY_WITH_TIMEOUT(clock->text() != first, 5000);
    QVERIFY(format.match(clock->text()).hasMatch());
}

void tst_Tolvane::goingToTheTrayClearsThePages_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("closed") << "close";
    QTest::newRow("minimised") << "minimise";
}

// A workstation left alone shows no citizen's data: what the ID card page
// showed is gone once the window goes to the tray.
void tst_Tolvane::goingToTheTrayClearsThePages()
{
    QFETCH(QString, how);
    QVERIFY(showFromTray());
    WsTestClient client;
    QVERIFY(openClient(client));
    client.send(QStringLiteral("ID_CARD_RED"));
    QVERIFY(client.waitForMessages(1, 10000));
    auto *idNumber = child<QLineEdit>("edit_idcard");
    QTRY_VERIFY(!idNumber->text().isEmpty());
    // With the default simulation, the card read also fills the photo label.
    QVERIFY(!child<QLabel>("lab_photo")->pixmap(Qt::ReturnByValue).isNull());

    // Both routes to the tray must clear the page the same way.
    if (how == QLatin1String("close"))
        window->close();
    else
        window->setWindowState(Qt::WindowMinimized);
    QTRY_VERIFY(!window->isVisible());
    for (const char *field : {"edit_name", "edit_sex", "edit_nation", "edit_birthday", "edit_idcard"})
        QVERIFY2(child<QLineEdit>(field)->text().isEmpty(), field);
    QVERIFY(child<QLabel>("lab_photo")->pixmap(Qt::ReturnByValue).isNull());
}

void tst_Tolvane::closeHidesAndKeepsServing()
{
    QVERIFY(showFromTray());
    QVERIFY(window->isVisible());

    window->close();
    QTRY_VERIFY(!window->isVisible());
    QVERIFY(window->systemTrayIcon().isVisible());
    // A window that refuses to close must not make a session end cancel the
    // user's logout or shutdown.
    QVERIFY(!QGuiApplication::isFallbackSessionManagementEnabled());

    WsTestClient client;
    QVERIFY(openClient(client));
    client.send(QStringLiteral("ID_CARD_RED"));
    QVERIFY(client.waitForMessages(1, 10000));
    const QJsonObject reply = QJsonDocument::fromJson(client.messages.first().toUtf8()).object();
    QCOMPARE(reply.value(QStringLiteral("type")).toInt(), 1);
    QVERIFY(!reply.value(QStringLiteral("IDCard")).toString().isEmpty());
}

void tst_Tolvane::minimisingStopsPreview()
{
    // The spy is made before showFromTray and cleared after it, so only the signals from the
    // minimising below are counted.
    QSignalSpy stopPreview(window.data(), &Tolvane::signal_stop_preview);
    QVERIFY(showFromTray());
    stopPreview.clear();

    window->setWindowState(Qt::WindowMinimized);
    // Compared without waiting: the signal must be emitted during the setWindowState call itself.
    QCOMPARE(stopPreview.count(), 1);
    QTRY_VERIFY(!window->isVisible());
    QVERIFY(window->systemTrayIcon().isVisible());

    // Selecting the ID card page also ends a running preview.
    child<QAction>("actIdRead")->trigger();
    // The second emission comes from the action; the window keeps its 900x400 card size.
    QCOMPARE(stopPreview.count(), 2);
    QCOMPARE(window->minimumSize(), QSize(900, 400));
}

void tst_Tolvane::trayClickShowsWindow()
{
    window->show();
    QTRY_VERIFY(!window->isVisible());
    // The const_cast is needed for the same reason as in showFromTray.
    auto &tray = const_cast<QSystemTrayIcon &>(window->systemTrayIcon());

    // The context menu is the tray icon's own business.
    emit tray.activated(QSystemTrayIcon::Context);
    QVERIFY(!window->isVisible());
    QVERIFY(tray.isVisible());

    // A Trigger shows the window at once, not minimised, on the ID card page, and hides the tray
    // icon.
    emit tray.activated(QSystemTrayIcon::Trigger);
    QVERIFY(window->isVisible());
    QVERIFY(!(window->windowState() & Qt::WindowMinimized));
    QVERIFY(!tray.isVisible());
    QCOMPARE(
        child<QStackedWidget>("pageStack")->currentWidget()->objectName(), QStringLiteral("QIDCardRead"));

    window->close();
    QTRY_VERIFY(!window->isVisible());
    // A DoubleClick shows the window just as a Trigger does.
    emit tray.activated(QSystemTrayIcon::DoubleClick);
    QVERIFY(window->isVisible());
}

void tst_Tolvane::faceActionOpensFacePageForNoClient()
{
    QVERIFY(showFromTray());
    // Made before the trigger, so that it counts the request that the trigger causes.
    QSignalSpy ownRequest(window.data(), &Tolvane::signal_collectForProgram);
    child<QAction>("actFaceCollect")->trigger();
    auto *stack = child<QStackedWidget>("pageStack");
    // The face page is created now, making two pages in the stack.
    QCOMPARE(stack->count(), 2);
    QVERIFY(window->facePageWidget());
    QCOMPARE(stack->currentWidget(), window->facePageWidget());
    QCOMPARE(window->facePageWidget()->objectName(), QStringLiteral("QtFaceCollect"));
    // The window switches to the face page's 1024x700 size, with minimum and maximum equal.
    QCOMPARE(window->minimumSize(), QSize(1024, 700));
    QCOMPARE(window->maximumSize(), QSize(1024, 700));
    // The clerk's own request: the bridge numbers it, it has no page.
    QCOMPARE(ownRequest.count(), 1);
    // Waited for, since the number is assigned to the page some time after the request was made.
    QTRY_VERIFY(window->facePageWidget()->property("openRequestNumber").toULongLong() != 0);
    QCOMPARE(window->facePageWidget()->findChild<QLabel *>(QStringLiteral("lab_origin"))->text(),
        QString::fromUtf8("照片不发送给网页"));
    // There is no camera here: the page says so once the worker has tried.
    QTRY_COMPARE(window->facePageWidget()->findChild<QLabel *>(QStringLiteral("lab_message"))->text(),
        QString::fromUtf8("摄像头打开失败,请检查是否连接摄像头"));

    child<QAction>("actIdRead")->trigger();
    QCOMPARE(
        child<QStackedWidget>("pageStack")->currentWidget()->objectName(), QStringLiteral("QIDCardRead"));
    // Going back to the card page restores the 900x400 size.
    QCOMPARE(window->minimumSize(), QSize(900, 400));
}

void tst_Tolvane::browserFaceRequestBringsUpFacePage()
{
    window->show();
    // Shown and then hidden into the tray, as at program start, before the browser asks.
    QTRY_VERIFY(!window->isVisible());

    WsTestClient client;
    QVERIFY(openClient(client));
    client.send(QStringLiteral("ID_FACE_RED"));
    QTRY_VERIFY(window->isVisible());
    // Where the photo goes, as the clerk sees it: a page that named no site.
    QTRY_COMPARE(window->facePageWidget()->findChild<QLabel *>(QStringLiteral("lab_origin"))->text(),
        QString::fromUtf8("照片将发送给网页: 未标明来源的网页"));
    QCOMPARE(child<QStackedWidget>("pageStack")->currentWidget(), window->facePageWidget());
    QCOMPARE(window->minimumSize(), QSize(1024, 700));
    // Unlike a tray click, a browser request leaves the tray icon visible.
    QVERIFY(window->systemTrayIcon().isVisible());

    // The bridge goes on serving cards meanwhile.
    client.send(QStringLiteral("ID_CARD_RED"));
    QVERIFY(client.waitForMessages(1, 10000));
    QVERIFY(client.messages.first().startsWith(QLatin1Char('{')));
}

void tst_Tolvane::acceptedFaceHidesWindowOnIdCardPage()
{
    QVERIFY(showFromTray());
    child<QAction>("actFaceCollect")->trigger();
    QCOMPARE(child<QStackedWidget>("pageStack")->currentWidget(), window->facePageWidget());

    // As the page does once a photo went out.
    QVERIFY(QMetaObject::invokeMethod(window->facePageWidget(), "signal_hidewindows"));
    QTRY_VERIFY(!window->isVisible());
    QCOMPARE(
        child<QStackedWidget>("pageStack")->currentWidget()->objectName(), QStringLiteral("QIDCardRead"));
    QVERIFY(window->systemTrayIcon().isVisible());
}

void tst_Tolvane::browserCardFillsPage_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<bool>("withPhoto");

    // Nine fields in reader order: name, sex, nation, birth date, address, ID number, authority
    // and the two validity dates.
    const QStringList card {QString::fromUtf8("李四"), QString::fromUtf8("女"), QString::fromUtf8("其他"),
        QStringLiteral("19851212"), QString::fromUtf8("示例省示例市中山路8号"),
        QStringLiteral("990000198512120025"), QString::fromUtf8("示例市公安局"), QStringLiteral("20150101"),
        QStringLiteral("20350101")};
    // The reader drops an empty field between two others: here the number is last.
    const QStringList noNumber = card.mid(0, 5) << QString();
    QTest::newRow("card with photo") << card << true;
    QTest::newRow("card without photo") << card << false;
    // With index 5 empty, no photo is expected even though one is supplied: photoExpected below is
    // true && false.
    QTest::newRow("card without ID number") << noNumber << true;
}

void tst_Tolvane::browserCardFillsPage()
{
    QFETCH(QStringList, fields);
    QFETCH(bool, withPhoto);

    // Emptied so that no photo file left by an earlier row can be shown.
    QDir(workDir + QStringLiteral("/cardphoto")).removeRecursively();
    QVERIFY(QDir().mkpath(workDir + QStringLiteral("/cardphoto")));
    QJsonObject simulation {{QStringLiteral("reader"), QStringLiteral("ok")},
        {QStringLiteral("card"), QStringLiteral("present")},
        {QStringLiteral("fields"), QJsonArray::fromStringList(fields)}};
    if (withPhoto) {
        // A solid red 102x126 image; its colour (200,60,60) is what the centre-pixel check looks
        // for.
        QImage photo(102, 126, QImage::Format_RGB32);
        photo.fill(QColor(200, 60, 60));
        QVERIFY(photo.save(root.filePath(QStringLiteral("photo.bmp"))));
        simulation.insert(QStringLiteral("photo"), root.filePath(QStringLiteral("photo.bmp")));
    } else {
        // An empty path tells the simulation to supply no photo.
        simulation.insert(QStringLiteral("photo"), QString());
    }
    setReader(simulation);

    WsTestClient client;
    QVERIFY(openClient(client));
    client.send(QStringLiteral("ID_CARD_RED"));
    QVERIFY(client.waitForMessages(1, 10000));

    auto *name = child<QLineEdit>("edit_name");
    QVERIFY(name);
    QTRY_COMPARE(name->text(), fields.at(0));
    QCOMPARE(child<QLineEdit>("edit_sex")->text(), fields.at(1));
    // The page shows this fixed nation text for every row, not the card's third field.
    QCOMPARE(child<QLineEdit>("edit_nation")->text(), QString::fromUtf8("穿青人"));
    QCOMPARE(child<QLineEdit>("edit_birthday")->text(), fields.at(3));
    QCOMPARE(child<QLineEdit>("edit_idcard")->text(), fields.at(5));

    const QPixmap shown = child<QLabel>("lab_photo")->pixmap(Qt::ReturnByValue);
    // For example, "card without photo" gives false && true, i.e. false, so the label must stay
    // empty.
    const bool photoExpected = withPhoto && !fields.at(5).isEmpty();
    QCOMPARE(!shown.isNull(), photoExpected);
    if (photoExpected) {
        const QColor centre = shown.toImage().pixelColor(shown.width() / 2, shown.height() / 2);
        // Red above 150 and green below 110 accept the supplied red (200,60,60) even after
        // scaling.
        QVERIFY2(centre.red() > 150 && centre.green() < 110, qPrintable(centre.name()));
    }
}

void tst_Tolvane::exitActionEndsLoopAndClosesClientsAndReader()
{
    WsTestClient client;
    QVERIFY(openClient(client));
    client.send(QStringLiteral("ID_CARD_RED"));
    QVERIFY(client.waitForMessages(1, 10000));
    // The card read must have reached the reader, but must not yet have closed it.
    QVERIFY(!readerTrace().isEmpty());
    QVERIFY(!readerTrace().contains(QStringLiteral("CloseComm")));

    // Queued with a zero delay so the action fires only once exec has started the loop; a direct
    // trigger would have no running loop to end, and exec would not return.
    QTimer::singleShot(0, child<QAction>("actExitApp"), &QAction::trigger);
    // exec must return 0, which is what the exit action's ending of the loop is checked against.
    QCOMPARE(qApp->exec(), 0);

    // main destroys the window once the event loop has returned.
    window.reset();
    QCOMPARE(readerTrace().last(), QStringLiteral("CloseComm"));
    QVERIFY(client.waitForDisconnected(5000));
    // The server's closing must use the normal close code, not merely drop the connection.
    QCOMPARE(client.webSocket().closeCode(), QWebSocketProtocol::CloseCodeNormal);
}

// QTEST_MAIN creates a QApplication, which the widgets and the exit test's exec need.
QTEST_MAIN(tst_Tolvane)
#include "tst_tolvane.moc"
