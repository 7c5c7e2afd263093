#include "tests/testlib/ProgramCopy.h"

#include <QFile>
#include <QTcpServer>
#include <QtTest>

// What the program says when it cannot serve everything it should: a port that
// another program holds, a reader library that cannot be loaded. Each gets a
// line on standard error and in the run log, and the program keeps serving
// what it can.
class tst_StartProblems : public QObject
{
    Q_OBJECT

private slots:
    void reported_data();
    void reported();
};

void tst_StartProblems::reported_data()
{
    QTest::addColumn<bool>("holdExtraPort");
    QTest::addColumn<bool>("removeReader");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("second port held") << true << false << QStringList {QStringLiteral("cannot be served")};
    QTest::newRow("no reader library")
        << false << true << QStringList {QStringLiteral("card reader library cannot be loaded")};
    QTest::newRow("both") << true << true
                          << QStringList {QStringLiteral("cannot be served"),
                                 QStringLiteral("card reader library cannot be loaded")};
}

void tst_StartProblems::reported()
{
    QFETCH(bool, holdExtraPort);
    QFETCH(bool, removeReader);
    QFETCH(QStringList, expected);

    ProgramCopy program;
    QVERIFY(program.isValid());
    // Every interface, IPv4 and IPv6: the program's loopback listeners on the
    // same port cannot be set up.
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::Any));
    QFile settings(program.binDir() + QStringLiteral("/Setup.ini"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    const quint16 extra = holdExtraPort ? holder.serverPort() : 0;
    settings.write(
        "[base]\nfileUrl=http://127.0.0.1:1/none.json\nextraPort=" + QByteArray::number(extra) + "\n");
    settings.close();
    if (removeReader) {
#ifdef Q_OS_WIN
        QVERIFY(program.removeFromBin(QStringLiteral("SDTAPI.dll")));
#else
        QVERIFY(program.removeFromBin(QStringLiteral("libSDTAPI.so")));
#endif
    }

    program.setChannelMode(QProcess::SeparateChannels);
    QProcess *process = program.start();
    // 10080 is served all the same.
    QVERIFY(program.waitUntilServing());
    QByteArray errors;
    QTRY_VERIFY_WITH_TIMEOUT(
        (errors += process->readAllStandardError(), errors.count("Tolvane: ") >= expected.size()), 15000);
    const QString log = program.runLog();
    for (const QString &text : expected) {
        QVERIFY2(errors.contains(text.toUtf8()), errors.constData());
        QVERIFY2(log.contains(QRegularExpression(QStringLiteral("Type:Warning: Message:[^\\r]*") + text)),
            qPrintable(log));
    }
    if (holdExtraPort)
        QVERIFY(errors.contains("Port " + QByteArray::number(extra) + " cannot be served"));
    QVERIFY(!errors.contains("Port 10080 cannot be served"));
    QCOMPARE(program.stop(20000), 0);
}

QTEST_GUILESS_MAIN(tst_StartProblems)
#include "tst_startproblems.moc"
