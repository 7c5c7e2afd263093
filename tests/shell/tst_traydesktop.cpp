#include "ProgramCopy.h"
#include "WsTestClient.h"
#include "XDesktop.h"

#include <QRegularExpression>
#include <QTest>

// The program on an X desktop with a real notification area: Xvfb with the
// small tray panel trayer. xdotool plays the clerk's mouse.
class tst_TrayDesktop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sitsInTheTrayAndComesUpOnClick();
    void withoutTrayASecondStartBringsTheWindowUp();

private:
    XDesktop desktop;
};

void tst_TrayDesktop::initTestCase()
{
    const QString missing = XDesktop::missingTool();
    if (!missing.isEmpty())
        QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/packages.txt lists it)").arg(missing)));
    QVERIFY(desktop.start(true));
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
    QTRY_VERIFY_WITH_TIMEOUT(desktop.isViewable(desktop.findWindow(balloonLine)), 5000);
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
