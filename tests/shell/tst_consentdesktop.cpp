#include "tests/shell/FaceWindow.h"
#include "tests/testlib/ProgramCopy.h"
#include "tests/testlib/WsTestClient.h"
#include "tests/testlib/XDesktop.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace {

const QString platform = QStringLiteral("https://platform.example.gov.cn");
const QString stranger = QStringLiteral("https://stranger.example");

// The consent question's line in `xwininfo -root -tree`.
QRegularExpression questionLine()
{
    return QRegularExpression(QString::fromUtf8("\"网站请求读取身份证\""));
}

// "允许" and "拒绝" lie at 220,150 and 330,150 (90 x 30) in the question.
// The buttons stand in the question's bottom right corner, however tall its
// text makes it.
QPoint allowButton(const QRect &question)
{
    return question.bottomRight() - QPoint(161, 30);
}
QPoint refuseButton(const QRect &question)
{
    return question.bottomRight() - QPoint(65, 30);
}

bool closedAsNotAllowed(WsTestClient &page)
{
    return page.waitForDisconnected(15000)
        && page.webSocket().closeCode() == QWebSocketProtocol::CloseCodePolicyViolated
        && page.webSocket().closeReason() == QLatin1String("origin not allowed");
}

} // namespace

// The clerk's consent to web sites with the program's own question on an X
// desktop: xdotool plays the clerk, real pages ask for the card.
class tst_ConsentDesktop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void clerksAnswersOutliveARestart();
    void enterAsTheQuestionShowsDoesNotAllow();
    void noQuestionWhereTheDeployerDecidesOrForNull_data();
    void noQuestionWhereTheDeployerDecidesOrForNull();

private:
    void startProgram();
    XDesktop::Window question() const { return desktop.findViewableWindow(questionLine()); }
    QString setupText() const;

    XDesktop desktop;
    QScopedPointer<ProgramCopy> copy;
};

void tst_ConsentDesktop::initTestCase()
{
    TOLVANE_START_DESKTOP(desktop, true);
}

void tst_ConsentDesktop::init()
{
    copy.reset(new ProgramCopy);
    QVERIFY(copy->isValid());
}

void tst_ConsentDesktop::cleanup()
{
    if (copy && copy->process())
        QCOMPARE(copy->stop(15000), 0);
    copy.reset();
}

void tst_ConsentDesktop::startProgram()
{
    copy->start(QString(), {}, desktop.environment(copy->environment()));
    QVERIFY(copy->waitUntilServing(20000));
}

QString tst_ConsentDesktop::setupText() const
{
    QFile file(copy->binDir() + QStringLiteral("/Setup.ini"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// One site allowed, one refused, by clicks; after a restart the first is
// served and the second closed, with no question.
void tst_ConsentDesktop::clerksAnswersOutliveARestart()
{
    QVERIFY(FaceWindow::writeSetup(*copy, {{QStringLiteral("extraPort"), QStringLiteral("0")}}));
    startProgram();

    WsTestClient allowed(platform);
    QVERIFY(allowed.open(10080));
    allowed.send(QStringLiteral("ID_CARD_RED"));
    QTRY_VERIFY_WITH_TIMEOUT(question().isValid(), 15000);
    // "允许" takes clicks after its first second: the clerk clicks until it does.
    const QRect area = question().geometry;
    QCOMPARE(area.width(), 440);
    QTRY_VERIFY_WITH_TIMEOUT((desktop.click(allowButton(area)), !allowed.messages.isEmpty()), 15000);
    QVERIFY(allowed.messages.first().contains(QStringLiteral("\"IDCard\"")));
    QTRY_VERIFY_WITH_TIMEOUT(!question().isValid(), 10000);

    WsTestClient refused(stranger);
    QVERIFY(refused.open(10080));
    refused.send(QStringLiteral("ID_CARD_RED"));
    QTRY_VERIFY_WITH_TIMEOUT(question().isValid(), 15000);
    desktop.click(refuseButton(question().geometry));
    QVERIFY(closedAsNotAllowed(refused));
    QVERIFY(refused.messages.isEmpty());
    QVERIFY(setupText().contains(QStringLiteral("consentAllowed=") + platform));
    QVERIFY(setupText().contains(QStringLiteral("consentRefused=") + stranger));

    QCOMPARE(copy->stop(15000), 0);
    startProgram();
    WsTestClient refusedAgain(stranger);
    refusedAgain.open(10080);
    QVERIFY(closedAsNotAllowed(refusedAgain));
    WsTestClient allowedAgain(platform);
    QVERIFY(allowedAgain.open(10080));
    allowedAgain.send(QStringLiteral("ID_CARD_RED"));
    QVERIFY(allowedAgain.waitForMessages(1, 15000));
    QVERIFY(!question().isValid());
}

// Enter pressed as the question comes up (the clerk was typing in the
// browser) answers "拒绝", the default button.
void tst_ConsentDesktop::enterAsTheQuestionShowsDoesNotAllow()
{
    QVERIFY(FaceWindow::writeSetup(*copy, {{QStringLiteral("extraPort"), QStringLiteral("0")}}));
    startProgram();
    WsTestClient page(platform);
    QVERIFY(page.open(10080));
    page.send(QStringLiteral("ID_FACE_RED"));
    QTRY_VERIFY_WITH_TIMEOUT(question().isValid(), 15000);
    desktop.run(QStringLiteral("xdotool"),
        {QStringLiteral("key"), QStringLiteral("--window"), question().id, QStringLiteral("Return")});
    QVERIFY(closedAsNotAllowed(page));
    QVERIFY(page.messages.isEmpty());
    QVERIFY(!setupText().contains(QStringLiteral("consentAllowed=") + platform));
    QVERIFY(setupText().contains(QStringLiteral("consentRefused=") + platform));
}

void tst_ConsentDesktop::noQuestionWhereTheDeployerDecidesOrForNull_data()
{
    QTest::addColumn<QString>("allowedOrigins");
    QTest::addColumn<QString>("origin");
    QTest::addColumn<bool>("closedAsNotAllowed"); // else refused at the handshake

    QTest::newRow("deployer's list, another site") << platform << stranger << false;
    QTest::newRow("no list, a page of a file") << QString() << "null" << true;
}

void tst_ConsentDesktop::noQuestionWhereTheDeployerDecidesOrForNull()
{
    QFETCH(QString, allowedOrigins);
    QFETCH(QString, origin);
    QFETCH(bool, closedAsNotAllowed);

    QVERIFY(FaceWindow::writeSetup(*copy,
        {{QStringLiteral("extraPort"), QStringLiteral("0")},
            {QStringLiteral("allowedOrigins"), allowedOrigins},
            {QStringLiteral("consentAllowed"), platform}}));
    startProgram();
    WsTestClient page(origin);
    if (closedAsNotAllowed) {
        page.open(10080);
        page.send(QStringLiteral("ID_CARD_RED"));
        QVERIFY(::closedAsNotAllowed(page));
    } else {
        QVERIFY(!page.open(10080));
    }
    // The platform's page is served afterwards: a question would have come up by now.
    WsTestClient served(platform);
    QVERIFY(served.open(10080));
    served.send(QStringLiteral("ID_CARD_RED"));
    QVERIFY(served.waitForMessages(1, 15000));
    QVERIFY(desktop.findWindows(questionLine()).isEmpty());
}

QTEST_MAIN(tst_ConsentDesktop)
#include "tst_consentdesktop.moc"
