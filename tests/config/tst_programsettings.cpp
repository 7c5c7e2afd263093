#include "tests/testlib/Gzip.h"
#include "tests/testlib/LocalHttpServer.h"
#include "tests/testlib/ProgramCopy.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QtTest>

namespace {

// The peak resident size of a process so far, in KiB; -1 where unknown.
qint64 peakMemoryKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Two documents that set every value the refresher writes, each differently;
// `url` is where the next download goes.
QByteArray settingsDocument(int variant, const QString &url)
{
    const QByteArray n = QByteArray::number(variant);
    return R"({"face": {"facecount": "0.1|0.)" + n + R"(", "illumination": "8)" + n + R"(|300", )"
        + R"("blur": "0|0.)" + n + R"(", "width": "18)" + n + R"(|300", "height": "18)" + n + R"(|300", )"
        + R"("left": "20)" + n + R"(|300", "top": "16)" + n + R"(|300", "rotation": "-)" + n + "|" + n
        + R"("}, "base": {"collectTimer": )" + n + R"(, "verifyType": )" + n + R"(, )"
        + R"("checkUrl": "http://check/)" + n + R"(", "authUrl": "https://valid/auth)" + n + R"(", )"
        + R"("validUrl": "https://valid/detect)" + n + R"(", "accessKeyValue": "KEY)" + n + R"(", )"
        + R"("accessSecretValue": "SECRET)" + n + R"(", "fileUrl": ")" + url.toUtf8() + R"("}})";
}

const char *const documentKeys[] = {"face/facecount", "face/illumination", "face/blur", "face/width",
    "face/height", "face/left", "face/top", "face/rotation", "base/collectTimer", "base/verifyType",
    "base/checkUrl", "base/authUrl", "base/validUrl", "base/accessKeyValue", "base/accessSecretValue"};

// Every value of a settings document as the file holds it, in one text.
QString storedDocument(const QString &settingsPath)
{
    QSettings file(settingsPath, QSettings::IniFormat);
    file.setIniCodec("UTF-8");
    QStringList values;
    for (const char *key : documentKeys)
        values.append(file.value(QLatin1String(key)).toString());
    return values.join(QLatin1Char(';'));
}

// What storedDocument() gives once settingsDocument(variant) was written.
QString expectedDocument(int variant)
{
    const QString n = QString::number(variant);
    return QStringList {"0.1|0." + n, "8" + n + "|300", "0|0." + n, "18" + n + "|300", "18" + n + "|300",
        "20" + n + "|300", "16" + n + "|300", "-" + n + "|" + n, n, n, "http://check/" + n,
        "https://valid/auth" + n, "https://valid/detect" + n, "KEY" + n, "SECRET" + n}
        .join(QLatin1Char(';'));
}

bool writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

} // namespace

// The program itself: started from another working directory with a Setup.ini
// in its own folder, it fetches that file's fileUrl and writes what it got back
// into the same file.
class TestProgramSettings : public QObject
{
    Q_OBJECT

private slots:
    void downloadedSettingsLandInTheProgramsFile();
    void exitMeetsTheRefresher_data();
    void exitMeetsTheRefresher();
    void killedProgramLeavesOneWholeDocument();
    void oversizedDownloadIsCutOff_data();
    void oversizedDownloadIsCutOff();
};

void TestProgramSettings::downloadedSettingsLandInTheProgramsFile()
{
    LocalHttpServer server;
    QVERIFY(server.listen());
    const QString url = server.url(QStringLiteral("/deploy/facesetting.json"));
    server.setResponse("/deploy/facesetting.json",
        LocalHttpResponse::json(R"({"face": {"blur": "0|0.45", "rotation": "-7|7"}, )"
                                R"("base": {"collectTimer": 3, "verifyType": 1, "fileUrl": ")"
            + url.toUtf8() + R"("}})"));

    ProgramCopy program;
    QVERIFY(program.isValid());
    const QString settingsPath = program.binDir() + QStringLiteral("/Setup.ini");
    {
        QFile file(settingsPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The query marks the start-up value; the server hands out the plain URL.
        file.write("[base]\nfileUrl=" + url.toUtf8() + "?start\nmyOwnKey=keep me\n");
    }
    const QString workDir = program.root() + QStringLiteral("/elsewhere");
    QVERIFY(QDir().mkpath(workDir));

    QProcess *process = program.start(workDir);
    QVERIFY(process->state() == QProcess::Running);
    QVERIFY(server.waitForRequests(1, 20000));

    auto stored = [&settingsPath](const char *key) {
        QSettings file(settingsPath, QSettings::IniFormat);
        file.setIniCodec("UTF-8");
        return file.value(QLatin1String(key)).toString();
    };
    // base/fileUrl is the last entry the refresher writes.
    QTRY_COMPARE_WITH_TIMEOUT(stored("base/fileUrl"), url, 10000);
    QCOMPARE(stored("face/blur"), QStringLiteral("0|0.45"));
    QCOMPARE(stored("face/rotation"), QStringLiteral("-7|7"));
    QCOMPARE(stored("face/width"), QString());
    QCOMPARE(stored("base/collectTimer"), QStringLiteral("3"));
    QCOMPARE(
        stored("base/checkUrl"), QStringLiteral("http://127.0.0.1:7001/dunmere/faceCheck/baiduFaceCheck"));
    QCOMPARE(stored("base/myOwnKey"), QStringLiteral("keep me"));
    QVERIFY(!QFile::exists(workDir + QStringLiteral("/Setup.ini")));
    QCOMPARE(server.requests().value(0).target, QByteArray("/deploy/facesetting.json?start"));

    program.stop();
    const QString log = program.runLog();
    // Qt's complaints about objects used from a thread they do not belong to.
    // (The tray icon's X11 helper looks for a signal that the offscreen platform
    // lacks; that warning says nothing about threads.)
    const QRegularExpression crossThread(
        QStringLiteral("different thread|another thread|QObject::(?!connect: No such signal "
                       "QPlatformNativeInterface::systemTrayWindowChanged)"));
    QVERIFY2(!log.contains(crossThread), qPrintable(log));
}

void TestProgramSettings::exitMeetsTheRefresher_data()
{
    QTest::addColumn<bool>("abandonedLock");
    QTest::addColumn<int>("valueSize");
    QTest::addColumn<bool>("applied");
    // An empty lock, as a writer killed while creating it leaves it.
    QTest::newRow("abandoned empty lock") << true << 10 << true;
    // A document whose every text is 50 KB.
    QTest::newRow("huge values") << false << 50 * 1000 << false;
}

void TestProgramSettings::exitMeetsTheRefresher()
{
    QFETCH(bool, abandonedLock);
    QFETCH(int, valueSize);
    QFETCH(bool, applied);

    LocalHttpServer server;
    QVERIFY(server.listen());
    const QString url = server.url(QStringLiteral("/facesetting.json"));
    QByteArray document = settingsDocument(2, url);
    if (valueSize > 10) {
        const QByteArray filler(valueSize, 'v');
        document.replace("http://check/2", "http://check/" + filler).replace("KEY2", "KEY" + filler);
    }
    server.setResponse("/facesetting.json", LocalHttpResponse::json(document));

    ProgramCopy program;
    QVERIFY(program.isValid());
    const QString settingsPath = program.binDir() + QStringLiteral("/Setup.ini");
    QVERIFY(writeFile(settingsPath, "[base]\nfileUrl=" + url.toUtf8() + "\n"));
    {
        QSettings initial(settingsPath, QSettings::IniFormat);
        initial.setIniCodec("UTF-8");
        const QStringList values = expectedDocument(1).split(QLatin1Char(';'));
        for (int i = 0; i < values.size(); ++i)
            initial.setValue(QLatin1String(documentKeys[i]), values.at(i));
    }
    QCOMPARE(storedDocument(settingsPath), expectedDocument(1));
    if (abandonedLock)
        QVERIFY(writeFile(settingsPath + QStringLiteral(".lock"), QByteArray()));

    program.start();
    QVERIFY(server.waitForAnswers(1, 20000));
    if (applied)
        QTRY_COMPARE_WITH_TIMEOUT(storedDocument(settingsPath), expectedDocument(2), 10000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(program.runLog().contains(QLatin1String("refused")), 10000);
    // The wait is generous only to tell a hang from an end.
    QCOMPARE(program.stop(20000), 0);

    const QString log = program.runLog();
    QVERIFY2(!log.contains(QRegularExpression(QStringLiteral("did not end|still busy"))), qPrintable(log));
    QCOMPARE(storedDocument(settingsPath), expectedDocument(applied ? 2 : 1));
    QVERIFY(!QFile::exists(settingsPath + QStringLiteral(".lock")));
}

void TestProgramSettings::killedProgramLeavesOneWholeDocument()
{
    // The program is killed right as each download has been answered, or while
    // it writes the document: the file then holds all of the old values or all
    // of the new ones, never a mixture.
    LocalHttpServer server;
    QVERIFY(server.listen());
    const QString url = server.url(QStringLiteral("/facesetting.json"));
    ProgramCopy program;
    QVERIFY(program.isValid());
    const QString settingsPath = program.binDir() + QStringLiteral("/Setup.ini");
    QVERIFY(writeFile(settingsPath, "[base]\nfileUrl=" + url.toUtf8() + "\nmyOwnKey=keep me\n"));

    QString before = storedDocument(settingsPath);
    int changes = 0;
    for (int round = 1; round <= 12; ++round) {
        const int variant = 1 + round % 2;
        server.setResponse("/facesetting.json", LocalHttpResponse::json(settingsDocument(variant, url)));
        QProcess *process = program.start();
        QVERIFY(server.waitForAnswers(round, 20000));
        // The kill comes as the answer arrives, or once the lock file names
        // this program (the write has begun), or once the file has changed.
        const int moment = round % 3;
        const QByteArray pid = QByteArray::number(process->processId());
        QFile lock(settingsPath + QStringLiteral(".lock"));
        QDeadlineTimer deadline(10000);
        while (moment != 0 && !deadline.hasExpired() && storedDocument(settingsPath) == before) {
            if (moment == 1 && lock.open(QIODevice::ReadOnly)) {
                const bool ours = lock.readLine().trimmed() == pid;
                lock.close();
                if (ours)
                    break;
            }
        }
        process->kill();
        QVERIFY(process->waitForFinished(10000));

        const QString after = storedDocument(settingsPath);
        QVERIFY2(after == before || after == expectedDocument(variant),
            qPrintable(QStringLiteral("round %1: %2").arg(round).arg(after)));
        if (moment == 2)
            QCOMPARE(after, expectedDocument(variant));
        changes += after == before ? 0 : 1;
        before = after;
        QSettings file(settingsPath, QSettings::IniFormat);
        QCOMPARE(file.value(QStringLiteral("base/myOwnKey")).toString(), QStringLiteral("keep me"));
    }
    qInfo("%d of 12 killed programs had written the new document", changes);
    const int variant = 1;
    server.setResponse("/facesetting.json", LocalHttpResponse::json(settingsDocument(variant, url)));
    program.start();
    QTRY_COMPARE_WITH_TIMEOUT(storedDocument(settingsPath), expectedDocument(variant), 20000);
    QCOMPARE(program.stop(20000), 0);
}

void TestProgramSettings::oversizedDownloadIsCutOff_data()
{
    QTest::addColumn<bool>("bomb");
    // 4 MB on the wire, 4 GiB once unpacked: gzip members of 64 MiB of zeros.
    QTest::newRow("gzip bomb") << true;
    QTest::newRow("plain 16 MiB") << false;
}

void TestProgramSettings::oversizedDownloadIsCutOff()
{
    QFETCH(bool, bomb);

    LocalHttpResponse flood;
    flood.addHeader("Content-Type", "application/json");
    if (bomb) {
        const QByteArray member = gzipped(QByteArray(64 * 1024 * 1024, '\0'));
        QVERIFY(!member.isEmpty());
        flood.addHeader("Content-Encoding", "gzip");
        for (int sent = 0; sent < 4 * 1024 * 1024; sent += member.size())
            flood.chunks.append(member);
    } else {
        const QByteArray piece = "{\"face\": {\"blur\": \"0|0.9\"}}" + QByteArray(64 * 1024 - 30, ' ');
        for (int i = 0; i < 256; ++i)
            flood.chunks.append(piece);
    }
    flood.chunkIntervalMs = 10;
    // Time to note the program's memory before the body comes.
    flood.delayMs = 1500;
    LocalHttpServer server;
    QVERIFY(server.listen());
    const QString url = server.url(QStringLiteral("/facesetting.json"));
    server.setResponse("/facesetting.json", flood);

    ProgramCopy program;
    QVERIFY(program.isValid());
    const QString settingsPath = program.binDir() + QStringLiteral("/Setup.ini");
    const QByteArray initial = "[base]\nfileUrl=" + url.toUtf8() + "\n\n[face]\nblur=0|0.3\n";
    QVERIFY(writeFile(settingsPath, initial));

    QProcess *process = program.start();
    QVERIFY(server.waitForRequests(1, 20000));
    const qint64 peakBefore = peakMemoryKiB(process->processId());
    const int connection = server.requests().value(0).connection;
    // The program hangs up long before the server has sent everything.
    QVERIFY(server.waitForConnectionClosed(connection, 20000));
    QCOMPARE(server.answeredCount(), 0);
    const qint64 peakAfter = peakMemoryKiB(process->processId());
    qInfo("peak memory before the download %lld KiB, after it %lld KiB", peakBefore, peakAfter);
    QVERIFY(process->state() == QProcess::Running);
#ifndef TOLVANE_WITH_SANITIZERS
    // Sanitizer builds keep freed memory in quarantine; there the figure says little.
    QVERIFY(peakBefore > 0);
    QVERIFY2(peakAfter - peakBefore < 128 * 1024,
        qPrintable(QStringLiteral("%1 KiB more").arg(peakAfter - peakBefore)));
#endif
    QCOMPARE(program.stop(20000), 0);
    QFile file(settingsPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), initial);
    QVERIFY(program.runLog().contains(QLatin1String("refused: it exceeds 1048576 bytes")));
}

QTEST_GUILESS_MAIN(TestProgramSettings)
#include "tst_programsettings.moc"
