#include "tests/testlib/ProgramCopy.h"
#include "tests/testlib/WsTestClient.h"
#include "tests/testlib/XDesktop.h"

#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

// The program on an X desktop with a real notification area: Xvfb with the
// small tray panel trayer. xdotool plays the clerk's mouse.
class tst_TrayDesktop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sitsInTheTrayAndComesUpOnClick();
    void balloonWarnsOfAHeldPort_data();
    void balloonWarnsOfAHeldPort();
    void withoutTrayASecondStartBringsTheWindowUp();
    void drawsWithoutAnOpenGlDriver_data();
    void drawsWithoutAnOpenGlDriver();

private:
    XDesktop desktop;
};

void tst_TrayDesktop::initTestCase()
{
    TOLVANE_START_DESKTOP(desktop, true);
}

void tst_TrayDesktop::sitsInTheTrayAndComesUpOnClick()
{
    ProgramCopy copy;
    QVERIFY(copy.isValid());
    const QProcessEnvironment env = desktop.environment(copy.environment());
    QProcess *program = copy.start(QString(), {}, env);
    QVERIFY(copy.waitUntilServing(20000));

    // Top-level windows stand five blanks in, the panel's children further.
    const QRegularExpression iconInPanel(QStringLiteral("^\\s{8,}0x[0-9a-f]+ \"Tolvane\": \\(\"Tolvane\""));
    const QRegularExpression balloonLine(QStringLiteral("^\\s{5}0x[0-9a-f]+ \"Tolvane\": \\(\"Tolvane\""));
    const QRegularExpression mainWindowLine(QString::fromUtf8("\"身份证人脸信息采集程序\""));

    // The icon docks into the panel: Qt found a notification area.
    XDesktop::Window icon;
    QTRY_VERIFY_WITH_TIMEOUT((icon = desktop.findWindow(iconInPanel)).isValid(), 20000);
    // What shows is the icon with its balloon; the window itself hides.
    QVERIFY(QTest::qWaitFor([&] { return desktop.findViewableWindow(balloonLine).isValid(); }, 10000));
    const XDesktop::Window mainWindow = desktop.findWindow(mainWindowLine);
    QVERIFY(mainWindow.isValid());
    QTRY_VERIFY_WITH_TIMEOUT(!desktop.isViewable(mainWindow), 10000);

    desktop.click(icon.geometry.center());
    QTRY_VERIFY_WITH_TIMEOUT(desktop.isViewable(desktop.findWindow(mainWindowLine)), 10000);
    QCOMPARE(desktop.findWindow(mainWindowLine).geometry.size(), QSize(900, 400));
    // While the window is up, the icon leaves the panel.
    QTRY_VERIFY_WITH_TIMEOUT(!desktop.findWindow(iconInPanel).isValid(), 10000);

    WsTestClient client;
    QVERIFY(client.open(10080));
    client.send(QStringLiteral("ID_CARD_RED"));
    QVERIFY(client.waitForMessages(1, 10000));
    QVERIFY(client.messages.first().contains(QStringLiteral("\"type\":1")));

    QCOMPARE(copy.stop(), 0);
    QCOMPARE(program->state(), QProcess::NotRunning);
}

namespace {

// Pixels of the balloon's warning icon (a yellow triangle) and of its
// information icon and close button (blue); the balloon's own background is a
// pale yellow that neither takes.
int pixelsOf(const QImage &image, bool (*colour)(QRgb))
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += colour(image.pixel(x, y)) ? 1 : 0;
    }
    return count;
}

bool isWarningYellow(QRgb pixel)
{
    return qRed(pixel) > 200 && qGreen(pixel) > 120 && qBlue(pixel) < 90;
}

bool isBlue(QRgb pixel)
{
    return qBlue(pixel) > 150 && qRed(pixel) < 120;
}

} // namespace

void tst_TrayDesktop::balloonWarnsOfAHeldPort_data()
{
    QTest::addColumn<bool>("holdExtraPort");
    QTest::newRow("usual start") << false;
    QTest::newRow("second port held") << true;
}

void tst_TrayDesktop::balloonWarnsOfAHeldPort()
{
    QFETCH(bool, holdExtraPort);

    ProgramCopy copy;
    QVERIFY(copy.isValid());
    // Every interface, so that the program's loopback listener cannot have the port.
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::Any));
    QFile settings(copy.binDir() + QStringLiteral("/Setup.ini"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    const quint16 extra = holdExtraPort ? holder.serverPort() : 0;
    settings.write(
        "[base]\nfileUrl=http://127.0.0.1:1/none.json\nextraPort=" + QByteArray::number(extra) + "\n");
    settings.close();

    copy.start(QString(), {}, desktop.environment(copy.environment()));
    QVERIFY(copy.waitUntilServing(20000));

    // The balloon is a top-level window of the program's own beside the panel.
    // A new message replaces the window (the start's, then the warning), so
    // each look finds it afresh.
    const QRegularExpression balloonLine(QStringLiteral("^\\s{5}0x[0-9a-f]+ \"Tolvane\": \\(\"Tolvane\""));
    QImage shown;
    const auto balloonShows = [&](bool (*colour)(QRgb), int least) {
        const XDesktop::Window balloon = desktop.findViewableWindow(balloonLine);
        shown = balloon.isValid() ? desktop.grab(balloon.geometry) : QImage();
        return !shown.isNull() && pixelsOf(shown, colour) > least;
    };
    // Painted once the close button (and the information icon) shows.
    QVERIFY(QTest::qWaitFor([&] { return balloonShows(isBlue, 5); }, 20000));
    if (holdExtraPort)
        QVERIFY(QTest::qWaitFor([&] { return balloonShows(isWarningYellow, 50); }, 10000));
    else
        QCOMPARE(pixelsOf(shown, isWarningYellow), 0);
    QCOMPARE(copy.stop(), 0);
}

void tst_TrayDesktop::withoutTrayASecondStartBringsTheWindowUp()
{
    // A desktop of its own, with no notification area on it.
    XDesktop bare;
    QVERIFY(bare.start(false));

    ProgramCopy copy;
    QVERIFY(copy.isValid());
    const QProcessEnvironment env = bare.environment(copy.environment());
    QProcess *program = copy.start(QString(), {}, env);
    QVERIFY(copy.waitUntilServing(20000));

    const QRegularExpression mainWindowLine(QString::fromUtf8("\"身份证人脸信息采集程序\""));
    QTRY_VERIFY_WITH_TIMEOUT(bare.findWindow(mainWindowLine).isValid(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!bare.isViewable(bare.findWindow(mainWindowLine)), 10000);

    // Hidden with no tray icon to click, the window is reached by starting again.
    QProcess second;
    second.setProcessEnvironment(env);
    second.setWorkingDirectory(copy.binDir());
    second.start(copy.programPath(), QStringList());
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(bare.isViewable(bare.findWindow(mainWindowLine)), 10000);
    QCOMPARE(bare.findWindow(mainWindowLine).geometry.size(), QSize(900, 400));

    QCOMPARE(copy.stop(), 0);
    QCOMPARE(program->state(), QProcess::NotRunning);
}

QTEST_GUILESS_MAIN(tst_TrayDesktop)
#include "tst_traydesktop.moc"

void tst_TrayDesktop::drawsWithoutAnOpenGlDriver_data()
{
    QTest::addColumn<QString>("integration"); // QT_XCB_GL_INTEGRATION; empty: not set
    QTest::addColumn<bool>("driverWanted");
    QTest::newRow("as installed") << QString() << false;
    QTest::newRow("the user's choice") << QStringLiteral("xcb_glx") << true;
}

// The window draws with the raster engine: no OpenGL driver is mapped into
// the process (Debian's QtGui links libGL, libGLX and libGLdispatch, which
// stay), unless the user chose an OpenGL integration.
void tst_TrayDesktop::drawsWithoutAnOpenGlDriver()
{
    QFETCH(QString, integration);
    QFETCH(bool, driverWanted);
#ifndef Q_OS_LINUX
    QSKIP("/proc only");
#endif
    ProgramCopy copy;
    QVERIFY(copy.isValid());
    QProcessEnvironment env = desktop.environment(copy.environment());
    env.remove(QStringLiteral("QT_XCB_GL_INTEGRATION"));
    if (!integration.isEmpty())
        env.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), integration);
    QProcess *program = copy.start(QString(), {}, env);
    QVERIFY(copy.waitUntilServing(20000));
    const QRegularExpression iconInPanel(QStringLiteral("^\\s{8,}0x[0-9a-f]+ \"Tolvane\": \\(\"Tolvane\""));
    const QRegularExpression mainWindowLine(QString::fromUtf8("\"身份证人脸信息采集程序\""));
    XDesktop::Window icon;
    QTRY_VERIFY_WITH_TIMEOUT((icon = desktop.findWindow(iconInPanel)).isValid(), 20000);
    // Settled in the tray first: a click before the window has gone there
    // would be undone by its going.
    QTRY_VERIFY_WITH_TIMEOUT(desktop.findWindow(mainWindowLine).isValid(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!desktop.isViewable(desktop.findWindow(mainWindowLine)), 10000);
    desktop.click(icon.geometry.center());
    QTRY_VERIFY_WITH_TIMEOUT(desktop.isViewable(desktop.findWindow(mainWindowLine)), 10000);

    QFile maps(QStringLiteral("/proc/%1/maps").arg(program->processId()));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QString mapped = QString::fromLocal8Bit(maps.readAll());
    const QRegularExpression driver(
        QStringLiteral("libGLX_mesa|_dri\\.so|libgallium|libLLVM|xcbglintegrations"));
    QVERIFY2(mapped.contains(driver) == driverWanted, qPrintable(mapped));
    QCOMPARE(copy.stop(), 0);
}
