/*
 * Tests SettingsRefresher against a LocalHttpServer made afresh for each test. Each test points
 * Settings::fileUrl at that server, serves a JSON document or a scripted failure, and runs one or
 * more refresh cycles. It then checks both the in-memory Settings values and the INI file written
 * to a temporary directory. A message handler installed once gathers log lines from every thread,
 * so tests can look for warnings and cleanup can fail any test that logged a cross-thread QObject
 * complaint. Stopper calls stop() on a thread of its own, so the test thread can poll for its
 * return with QTRY.
 */
#include "config/Settings.h"
#include "config/SettingsRefresher.h"
#include "tests/testlib/FreePort.h"
#include "tests/testlib/LocalHttpServer.h"

#include <QFile>
#include <QLockFile>
#include <QMutex>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {

// The path that init() points Settings::fileUrl at, so a refresher's first download asks the
// server for this path.
const QByteArray documentPath = "/pravon/iccardURLTotal/facesetting.json";

// moc reads no raw string that spans lines, so the document is made of pieces.
const QByteArray fullDocument = R"({"face": {)"
                                R"("facecount": "0.4|0.6", "illumination": "60|250", "blur": "0.2|0.5", )"
                                R"("width": "150|350", "height": "160|360", "left": "120|420", )"
                                R"("top": "110|410", "rotation": "-8|9"}, )"
                                R"("base": {"collectTimer": 3, "verifyType": 4, )"
                                R"("checkUrl": "http://check.example:7001/c", )"
                                R"("authUrl": "https://valid.example/auth", )"
                                R"("validUrl": "https://valid.example/valid/detect", )"
                                R"("accessKeyValue": "00112233445566778899AABBCCDDEEFF", )"
                                R"("accessSecretValue": "FFEEDDCCBBAA99887766554433221100", )"
                                R"("fileUrl": "%FILEURL%"}, )"
                                R"("other": [1, 2, 3]})";

// Every message of the run, from every thread.
QMutex messagesMutex;
// Each entry is the numeric QtMsgType, a space, then the text; only takeMessages() empties it.
QStringList messages;
// The handler that was in place before recordMessage, kept so log output still reaches it.
QtMessageHandler previousHandler = nullptr;

// Installed by initTestCase() for the whole run, so it is called on whatever thread logs,
// including the refresher's own.
void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        // The lock is scoped to the append alone and is released before the previous handler runs,
        // so slow console output never holds up other threads that are logging.
        QMutexLocker locker(&messagesMutex);
        messages.append(QString::number(type) + QLatin1Char(' ') + message);
    }
    // Null when no handler was installed before; the message is then only recorded.
    if (previousHandler)
        previousHandler(type, context, message);
}

// Returns everything logged since the last call and leaves the list empty, so each check sees only
// the messages from its own stretch of the test.
QStringList takeMessages()
{
    QMutexLocker locker(&messagesMutex);
    // Swapping with an empty list under the lock hands over all messages at once, so a message
    // logged concurrently lands either in this batch or the next, never in neither.
    QStringList taken;
    taken.swap(messages);
    return taken;
}

// A snapshot of every value the refresher may change.
QVariantList allValues()
{
    // The order is fixed so that two snapshots can be compared as whole lists; a test that expects
    // no change compares one taken before with one taken after.
    return {Settings::fileUrl.get(), Settings::checkUrl.get(), Settings::authUrl.get(),
        Settings::validUrl.get(), Settings::accessKeyValue.get(), Settings::accessSecretValue.get(),
        Settings::collectTimer.get(), Settings::verifyType.get(), Settings::occlusionMax.get(),
        Settings::illuminationMin.get(), Settings::illuminationMax.get(), Settings::blurMax.get(),
        Settings::widthMin.get(), Settings::widthMax.get(), Settings::heightMin.get(),
        Settings::heightMax.get(), Settings::leftMin.get(), Settings::leftMax.get(), Settings::topMin.get(),
        Settings::topMax.get(), Settings::rotationMin.get(), Settings::rotationMax.get()};
}

// stop() on a thread of its own, so a stop that never returns fails the test
// instead of hanging it.
class Stopper
{
public:
    // The thread starts inside the constructor, so stop() may already be running before the
    // constructor returns; the optional after callback runs on the same thread right after stop()
    // returns.
    explicit Stopper(SettingsRefresher &refresher, std::function<void()> after = {})
        : thread([this, &refresher, after] {
            // Blocks this helper thread, not the test thread, for as long as stop() takes.
            refresher.stop();
            if (after)
                after();
            // Set only after stop() and the callback have both returned, so isDone() true means
            // both have finished.
            done = true;
        })
    {
    }
    // Joins whatever the outcome, so the lambda never outlives the refresher and the locals it
    // refers to.
    ~Stopper() { thread.join(); }
    // Polled by QTRY_VERIFY from the test thread; atomic because it is written on the other
    // thread.
    bool isDone() const { return done; }

private:
    // Declared before thread so that it is initialised before the thread starts and writes it.
    std::atomic<bool> done {false};
    // Initialised last of the members, after done, for the reason given on done.
    std::thread thread;
};

} // namespace

// Each test runs between init() and cleanup(), so every test starts with no settings file and a
// server of its own.
class TestSettingsRefresher : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before all tests.
    void initTestCase();
    // Runs before every test function and every data row.
    void init();
    // Runs after every test function and every data row.
    void cleanup();

    void fullDocumentIsAppliedAndWritten();
    void faceWithOnlyBlur();
    void baseMembers_data();
    void baseMembers();
    void baseWithoutFileUrlMovesTheNextDownload();
    void alternativeKeepsTheServer_data();
    void alternativeKeepsTheServer();
    void abandonedLockIsTakenOver_data();
    void abandonedLockIsTakenOver();
    void heldLockIsNotWaitedFor();
    void overlongValueRefusesTheDocument_data();
    void overlongValueRefusesTheDocument();
    void downloadsThatChangeNothing_data();
    void downloadsThatChangeNothing();
    void everyPeriodDownloadsAgain();
    void refreshNowDownloadsAtOnce();
    void stopWhileWaitingEndsAtOnce();
    void stopDuringDownloadEndsAfterIt();
    void stopRightAfterStart();
    void exitAbandonsDownloadInProgress();

private:
    // Reads the key back from the INI file on disk, not from Settings, so it shows what was
    // actually written.
    QString settingsValue(const QString &key) const;
    // True even when the entry exists with an empty value, which faceWithOnlyBlur relies on.
    bool fileHas(const QString &key) const;

    // A fresh server for every test, so its counts are that test's own.
    QScopedPointer<LocalHttpServer> served;
    // Valid only between init() and cleanup(), which create and destroy the server.
    LocalHttpServer &server() { return *served; }
    // Holds the temporary directory for the current test; resetting it removes the previous test's
    // files.
    QScopedPointer<QTemporaryDir> dir;
    // The Setup.ini path inside dir; the file does not exist until something writes it.
    QString path;
};

// Installed once, so messages from every test pass through recordMessage.
void TestSettingsRefresher::initTestCase()
{
    previousHandler = qInstallMessageHandler(recordMessage);
}

void TestSettingsRefresher::init()
{
    // A new directory per test, so no settings file carries over from an earlier test.
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    // Settings are pointed at this path and then loaded from it; since the file does not exist
    // yet, loading gives the built-in values.
    path = dir->filePath(QStringLiteral("Setup.ini"));
    Settings::setSettingsFilePath(path);
    Settings::loadSettings();
    // The old server was already destroyed in cleanup(), so request counts start at zero.
    served.reset(new LocalHttpServer);
    QVERIFY(server().listen());
    // Set after loadSettings() so it is not replaced by the loaded value.
    Settings::fileUrl.set(server().url(QString::fromLatin1(documentPath)));
    // Drops messages logged during setup, so checks see only what the test itself caused.
    takeMessages();
}

void TestSettingsRefresher::cleanup()
{
    // The server is destroyed first, so that nothing more is served while Settings is cut loose
    // from the file.
    served.reset();
    // An empty path detaches Settings from the temporary file before dir is replaced.
    Settings::setSettingsFilePath(QString());
    // Qt's objects stayed on the thread they belong to.
    const QRegularExpression crossThread(QStringLiteral("different thread|another thread|QObject::"));
    // Any message that mentions another thread or comes from QObject fails the test that produced
    // it, printed as the failure text.
    for (const QString &message : takeMessages())
        QVERIFY2(!message.contains(crossThread), qPrintable(message));
}

// A fresh QSettings per call rereads the file, so a change written by the refresher on its own
// thread is seen.
QString TestSettingsRefresher::settingsValue(const QString &key) const
{
    QSettings file(path, QSettings::IniFormat);
    // Reads the file as UTF-8 text.
    file.setIniCodec("UTF-8");
    return file.value(key).toString();
}

// No codec is needed here, since only the presence of the key is checked.
bool TestSettingsRefresher::fileHas(const QString &key) const
{
    QSettings file(path, QSettings::IniFormat);
    return file.contains(key);
}

// Serves the whole document and checks each member in memory, in the file, and after a reload.
void TestSettingsRefresher::fullDocumentIsAppliedAndWritten()
{
    // A second path on the same server, put into the document as fileUrl so that the applied
    // fileUrl can be told apart from the one downloaded from.
    const QString next = server().url(QStringLiteral("/next/facesetting.json"));
    server().setResponse(
        documentPath, LocalHttpResponse::json(QByteArray(fullDocument).replace("%FILEURL%", next.toUtf8())));

    SettingsRefresher refresher;
    refresher.start();
    // QTRY polls for up to five seconds while the refresher works on its own thread.
    QTRY_VERIFY(refresher.completedCycles() >= 1);
    refresher.stop();

    // value(0) yields a default request rather than crashing if none arrived, so the comparison
    // fails instead.
    QCOMPARE(server().requests().value(0).path(), documentPath);
    QCOMPARE(server().requests().value(0).method, QByteArray("GET"));

    // Each face member is a "low|high" pair. For facecount and blur only the second number is
    // applied, so "0.4|0.6" gives occlusionMax 0.6; the other pairs give a min and a max, e.g.
    // "60|250" gives 60 and 250.
    QCOMPARE(Settings::occlusionMax.get(), 0.6);
    QCOMPARE(Settings::illuminationMin.get(), 60.0);
    QCOMPARE(Settings::illuminationMax.get(), 250.0);
    QCOMPARE(Settings::blurMax.get(), 0.5);
    QCOMPARE(Settings::widthMin.get(), 150.0);
    QCOMPARE(Settings::widthMax.get(), 350.0);
    QCOMPARE(Settings::heightMin.get(), 160.0);
    QCOMPARE(Settings::heightMax.get(), 360.0);
    QCOMPARE(Settings::leftMin.get(), 120.0);
    QCOMPARE(Settings::leftMax.get(), 420.0);
    QCOMPARE(Settings::topMin.get(), 110.0);
    QCOMPARE(Settings::topMax.get(), 410.0);
    QCOMPARE(Settings::rotationMin.get(), -8.0);
    QCOMPARE(Settings::rotationMax.get(), 9.0);
    QCOMPARE(Settings::collectTimer.get(), 3);
    QCOMPARE(Settings::verifyType.get(), 4);
    QCOMPARE(Settings::checkUrl.get(), QStringLiteral("http://check.example:7001/c"));
    QCOMPARE(Settings::authUrl.get(), QStringLiteral("https://valid.example/auth"));
    QCOMPARE(Settings::validUrl.get(), QStringLiteral("https://valid.example/valid/detect"));
    QCOMPARE(Settings::accessKeyValue.get(), QStringLiteral("00112233445566778899AABBCCDDEEFF"));
    QCOMPARE(Settings::accessSecretValue.get(), QStringLiteral("FFEEDDCCBBAA99887766554433221100"));
    // The fileUrl from the document replaces the one the refresher downloaded from.
    QCOMPARE(Settings::fileUrl.get(), next);

    // The face members as received, the base members as applied.
    QCOMPARE(settingsValue("face/facecount"), QStringLiteral("0.4|0.6"));
    // Face entries are written as the pair text received, not as the numbers applied.
    QCOMPARE(settingsValue("face/illumination"), QStringLiteral("60|250"));
    QCOMPARE(settingsValue("face/blur"), QStringLiteral("0.2|0.5"));
    QCOMPARE(settingsValue("face/width"), QStringLiteral("150|350"));
    QCOMPARE(settingsValue("face/height"), QStringLiteral("160|360"));
    QCOMPARE(settingsValue("face/left"), QStringLiteral("120|420"));
    QCOMPARE(settingsValue("face/top"), QStringLiteral("110|410"));
    QCOMPARE(settingsValue("face/rotation"), QStringLiteral("-8|9"));
    // Base entries are written from the applied values, as text.
    QCOMPARE(settingsValue("base/collectTimer"), QStringLiteral("3"));
    QCOMPARE(settingsValue("base/verifyType"), QStringLiteral("4"));
    QCOMPARE(settingsValue("base/checkUrl"), QStringLiteral("http://check.example:7001/c"));
    QCOMPARE(settingsValue("base/authUrl"), QStringLiteral("https://valid.example/auth"));
    QCOMPARE(settingsValue("base/validUrl"), QStringLiteral("https://valid.example/valid/detect"));
    QCOMPARE(settingsValue("base/accessKeyValue"), QStringLiteral("00112233445566778899AABBCCDDEEFF"));
    QCOMPARE(settingsValue("base/accessSecretValue"), QStringLiteral("FFEEDDCCBBAA99887766554433221100"));
    QCOMPARE(settingsValue("base/fileUrl"), next);

    // What was written is what the next start loads.
    const QVariantList applied = allValues();
    // Reloading from the same file must reproduce every applied value, in the same order as
    // allValues().
    Settings::setSettingsFilePath(path);
    Settings::loadSettings();
    QCOMPARE(allValues(), applied);
}

void TestSettingsRefresher::faceWithOnlyBlur()
{
    // Writes a settings file by hand before loading, so there are base values that a face-only
    // document must leave alone.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // myOwnKey is not a member the refresher knows; it shows that entries outside the document
    // survive the write.
    file.write("[base]\ncollectTimer=5\nmyOwnKey=stays\n");
    file.close();
    // Loads the hand-written file, which gives collectTimer 5.
    Settings::loadSettings();
    // Loading replaced fileUrl, so it is pointed back at this test's server.
    Settings::fileUrl.set(server().url(QString::fromLatin1(documentPath)));
    // Kept to show that the missing base object leaves this value as it was.
    const QString baseBefore = Settings::checkUrl.get();
    server().setResponse(documentPath, LocalHttpResponse::json(R"({"face": {"blur": "0|0.5"}})"));

    SettingsRefresher refresher;
    refresher.start();
    QTRY_VERIFY(refresher.completedCycles() >= 1);
    refresher.stop();

    // "0|0.5" gives blurMax 0.5, the second number of the pair.
    QCOMPARE(Settings::blurMax.get(), 0.5);
    // Every face threshold that is missing from a face object is set to 0 in memory, not kept at
    // its earlier value.
    for (double value : {Settings::occlusionMax.get(), Settings::illuminationMin.get(),
             Settings::illuminationMax.get(), Settings::widthMin.get(), Settings::widthMax.get(),
             Settings::heightMin.get(), Settings::heightMax.get(), Settings::leftMin.get(),
             Settings::leftMax.get(), Settings::topMin.get(), Settings::topMax.get(),
             Settings::rotationMin.get(), Settings::rotationMax.get()})
        QCOMPARE(value, 0.0);
    // The written text is the pair exactly as received.
    QCOMPARE(settingsValue("face/blur"), QStringLiteral("0|0.5"));
    // Each face member that is missing is still written, as an empty entry.
    for (const char *key : {"facecount", "illumination", "width", "height", "left", "top", "rotation"}) {
        const QString name = QStringLiteral("face/") + QLatin1String(key);
        QVERIFY2(fileHas(name), qPrintable(name));
        QCOMPARE(settingsValue(name), QString());
    }
    // No "base" object: the base values and their entries stay as they were.
    QCOMPARE(Settings::collectTimer.get(), 5);
    QCOMPARE(Settings::checkUrl.get(), baseBefore);
    QCOMPARE(settingsValue("base/collectTimer"), QStringLiteral("5"));
    QCOMPARE(settingsValue("base/myOwnKey"), QStringLiteral("stays"));
    // With no base object, the base members are not written at all, so checkUrl never enters the
    // file.
    QVERIFY(!fileHas("base/checkUrl"));
}

// Each row gives one base object and checks one member's applied value, both in memory and as
// written.
void TestSettingsRefresher::baseMembers_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    // A JSON number is applied as given.
    QTest::newRow("collectTimer number") << QByteArray(R"({"base": {"collectTimer": 3}})") << "collectTimer"
                                         << "3";
    // A string "3" is not taken as a number, so the value 2 from the missing or invalid case
    // applies.
    QTest::newRow("collectTimer string") << QByteArray(R"({"base": {"collectTimer": "3"}})") << "collectTimer"
                                         << "2";
    // 2.5 is not applied as given; the expected value is 2.
    QTest::newRow("collectTimer fraction")
        << QByteArray(R"({"base": {"collectTimer": 2.5}})") << "collectTimer"
        << "2";
    // A base object that lacks verifyType still sets it, to 2.
    QTest::newRow("verifyType missing") << QByteArray(R"({"base": {"collectTimer": 1}})") << "verifyType"
                                        << "2";
    // Zero is kept, so a value of 0 is distinguishable from the fallback of 2.
    QTest::newRow("verifyType zero") << QByteArray(R"({"base": {"verifyType": 0}})") << "verifyType"
                                     << "0";
    // A missing checkUrl falls back to the built-in URL in this row.
    QTest::newRow("checkUrl missing") << QByteArray(R"({"base": {}})") << "checkUrl"
                                      << "http://127.0.0.1:7001/dunmere/faceCheck/baiduFaceCheck";
    // A number where a string is expected falls back the same way as a missing member.
    QTest::newRow("checkUrl not a string") << QByteArray(R"({"base": {"checkUrl": 7}})") << "checkUrl"
                                           << "http://127.0.0.1:7001/dunmere/faceCheck/baiduFaceCheck";
    // A missing accessKeyValue falls back to its built-in text.
    QTest::newRow("accessKeyValue missing") << QByteArray(R"({"base": {}})") << "accessKeyValue"
                                            << "A7D2E90B3F6C4815B0E9D27C6A1F3E84";
    QTest::newRow("authUrl given") << QByteArray(R"({"base": {"authUrl": "https://a.example/auth"}})")
                                   << "authUrl"
                                   << "https://a.example/auth";
    // An empty string is kept as given rather than replaced by a fallback.
    QTest::newRow("validUrl empty string") << QByteArray(R"({"base": {"validUrl": ""}})") << "validUrl"
                                           << "";
}

// Shared body for the baseMembers rows.
void TestSettingsRefresher::baseMembers()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, key);
    QFETCH(QString, expected);

    // Each row's document is served at the path fileUrl points to.
    server().setResponse(documentPath, LocalHttpResponse::json(document));
    SettingsRefresher refresher;
    refresher.start();
    QTRY_VERIFY(refresher.completedCycles() >= 1);
    refresher.stop();

    // Maps the row's key to its applied value as text, so one comparison covers every column.
    const QHash<QString, QString> applied {
        {"collectTimer", QString::number(Settings::collectTimer.get())},
        {"verifyType", QString::number(Settings::verifyType.get())},
        {"checkUrl", Settings::checkUrl.get()},
        {"accessKeyValue", Settings::accessKeyValue.get()},
        {"authUrl", Settings::authUrl.get()},
        {"validUrl", Settings::validUrl.get()},
    };
    // QHash::value gives an empty string for a key it lacks, so a misspelt key in a row would fail
    // here rather than pass.
    QCOMPARE(applied.value(key), expected);
    // The entry is present even when the member was missing from the document, because base
    // entries are written from the applied values.
    QVERIFY(fileHas(QStringLiteral("base/") + key));
    QCOMPARE(settingsValue(QStringLiteral("base/") + key), expected);
    // No "face" object: the thresholds keep their defaults.
    QCOMPARE(Settings::widthMin.get(), 180.0);
    // No face object means no face entries are written.
    QVERIFY(!fileHas("face/width"));
}

void TestSettingsRefresher::baseWithoutFileUrlMovesTheNextDownload()
{
    // The next download goes to the alternative path on the same server: same
    // scheme, host and port.
    const QByteArray alternativePath = "/pravonx/iccardURLTotal/facesetting.json";
    // Served at the alternative path, so the second cycle's download is recognisable by its blur
    // of 0.7.
    server().setResponse(alternativePath, LocalHttpResponse::json(R"({"face": {"blur": "0|0.7"}})"));
    // This base object has no fileUrl, which moves fileUrl to the alternative path.
    server().setResponse(documentPath, LocalHttpResponse::json(R"({"base": {"collectTimer": 4}})"));

    // A short argument, so that a second cycle comes within QTRY's five seconds.
    SettingsRefresher refresher(100);
    refresher.start();
    // Two cycles are needed: one that moves fileUrl and one that downloads from the new place.
    QTRY_VERIFY(refresher.completedCycles() >= 2);
    refresher.stop();

    // The new fileUrl is both applied and written.
    QCOMPARE(Settings::fileUrl.get(), server().url(QString::fromLatin1(alternativePath)));
    QCOMPARE(settingsValue("base/fileUrl"), Settings::fileUrl.get());
    QCOMPARE(Settings::collectTimer.get(), 4);
    // The first request went to the original path and the second to the alternative one, in that
    // order.
    QCOMPARE(server().requests().value(0).path(), documentPath);
    QCOMPARE(server().requests().value(1).path(), alternativePath);
    // Only the second document had a face object.
    QCOMPARE(Settings::blurMax.get(), 0.7);
}

// Checks Settings::alternativeFileUrl on its own, without any download.
void TestSettingsRefresher::alternativeKeepsTheServer_data()
{
    QTest::addColumn<QString>("downloadedFrom");
    QTest::addColumn<QString>("alternative");
    // The scheme, host and port are kept; the path and query are both replaced.
    QTest::newRow("https with port and query")
        << "https://settings.example:8443/deploy/a/facesetting.json?x=1"
        << "https://settings.example:8443/pravonx/iccardURLTotal/facesetting.json";
    // With no port given, none is added.
    QTest::newRow("default port") << "http://10.1.2.3/pravon/iccardURLTotal/facesetting.json"
                                  << "http://10.1.2.3/pravonx/iccardURLTotal/facesetting.json";
    // An IPv6 host keeps its brackets.
    QTest::newRow("IPv6 host") << "http://[::1]:8080/x.json"
                               << "http://[::1]:8080/pravonx/iccardURLTotal/facesetting.json";
    QTest::newRow("no host: the built-in server")
        << "not a url"
        << "http://127.0.0.1/pravonx/iccardURLTotal/facesetting.json";
}

void TestSettingsRefresher::alternativeKeepsTheServer()
{
    QFETCH(QString, downloadedFrom);
    QFETCH(QString, alternative);
    QCOMPARE(Settings::alternativeFileUrl(downloadedFrom), alternative);
}

// Leaves a lock file behind, as an earlier writer might, before the refresher writes the settings
// file.
void TestSettingsRefresher::abandonedLockIsTakenOver_data()
{
    QTest::addColumn<QByteArray>("lockText");
    // A writer killed between creating the lock and filling it in: Qt alone
    // would wait half a minute for this one.
    QTest::newRow("empty") << QByteArray();
    // A process id and other text for a process that no longer runs, so the lock counts as stale.
    QTest::newRow("of a process that is gone") << QByteArray("2147480000\nTolvane\nnowhere\n");
}

void TestSettingsRefresher::abandonedLockIsTakenOver()
{
    QFETCH(QByteArray, lockText);
    // The refresher locks the settings file's path with ".lock" appended, which is the file
    // written here.
    QFile lock(path + QStringLiteral(".lock"));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.write(lockText);
    lock.close();
    server().setResponse(documentPath, LocalHttpResponse::json(R"({"face": {"blur": "0|0.45"}})"));

    SettingsRefresher refresher;
    refresher.start();
    QTRY_VERIFY(refresher.completedCycles() >= 1);
    refresher.stop();
    // Well within QTRY's five seconds, so not after Qt's thirty.
    QCOMPARE(settingsValue("face/blur"), QStringLiteral("0|0.45"));
    // The lock was taken over and released after writing, so the file is gone.
    QVERIFY(!lock.exists());
}

// Holds the lock through QLockFile for the first part of the test, as another program would.
void TestSettingsRefresher::heldLockIsNotWaitedFor()
{
    // Another running program is writing the file: this cycle's values take
    // effect here at once, the file gets them on a later cycle.
    QLockFile holder(path + QStringLiteral(".lock"));
    // A timeout of 0 takes the lock at once or fails at once.
    QVERIFY(holder.tryLock(0));
    // The document's fileUrl is the current one, so every later cycle downloads from the same path
    // instead of moving to the alternative.
    server().setResponse(documentPath,
        LocalHttpResponse::json(
            R"({"base": {"verifyType": 6, "fileUrl": ")" + Settings::fileUrl.get().toUtf8() + "\"}}"));

    // A short argument, so the retry after unlock comes within QTRY's timeout.
    SettingsRefresher refresher(100);
    refresher.start();
    QTRY_VERIFY(refresher.completedCycles() >= 1);
    // The value is applied in memory even though the file could not be written.
    QCOMPARE(Settings::verifyType.get(), 6);
    // The file has no entry because the lock was held.
    QVERIFY(!fileHas(QStringLiteral("base/verifyType")));
    bool warned = false;
    // The refresher logs that the file is locked by another program.
    for (const QString &message : takeMessages())
        warned = warned || message.contains(QLatin1String("is locked by another running program"));
    QVERIFY(warned);

    holder.unlock();
    // A later cycle finds the lock free and writes the value it applied earlier.
    QTRY_COMPARE(settingsValue("base/verifyType"), QStringLiteral("6"));
    // Stopped through Stopper, so a stop() that never returns is caught by QTRY.
    Stopper stopper(refresher);
    QTRY_VERIFY(stopper.isDone());
}

// Builds documents around a text of exactly maxValueLength characters, so rows can sit just over
// or exactly at the bound.
void TestSettingsRefresher::overlongValueRefusesTheDocument_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("applied");
    const QByteArray bound(SettingsRefresher::maxValueLength, 'x');
    // A face member over the bound refuses the whole document, including a valid base member.
    QTest::newRow("face text one over")
        << QByteArray(R"({"base": {"verifyType": 6}, "face": {"blur": "0|0.5", "top": ")" + bound + "1\"}}")
        << false;
    QTest::newRow("base text one over") << QByteArray(
        R"({"face": {"blur": "0|0.5"}, "base": {"verifyType": 6, "checkUrl": "http://)" + bound + "\"}}")
                                        << false;
    // The bound also covers members the refresher does not otherwise use.
    QTest::newRow("unknown member one over") << QByteArray(
        R"({"face": {"blur": "0|0.5", "note": ")" + bound + "y\"}, \"base\": {\"verifyType\": 6}}")
                                             << false;
    // A text of exactly maxValueLength characters is accepted.
    QTest::newRow("at the bound") << QByteArray(
        R"({"face": {"blur": "0|0.5"}, "base": {"verifyType": 6, "authUrl": ")" + bound + "\"}}")
                                  << true;
}

// Calls applyDocument directly, so the test needs no download cycle.
void TestSettingsRefresher::overlongValueRefusesTheDocument()
{
    QFETCH(QByteArray, document);
    QFETCH(bool, applied);

    const QVariantList before = allValues();
    // The boolean result says whether the document was applied; the URL is what a base object
    // without fileUrl is measured against.
    QCOMPARE(SettingsRefresher::applyDocument(document, server().url(QStringLiteral("/x"))), applied);
    // When accepted, both the face and the base member are applied and written.
    if (applied) {
        QCOMPARE(Settings::blurMax.get(), 0.5);
        QCOMPARE(Settings::verifyType.get(), 6);
        QCOMPARE(settingsValue("base/verifyType"), QStringLiteral("6"));
        return;
    }
    // Nothing at all: neither the values nor the file.
    QCOMPARE(allValues(), before);
    // init() wrote no file, so the file's absence shows that nothing at all was written.
    QVERIFY(!QFile::exists(path));
    bool warned = false;
    for (const QString &message : takeMessages())
        warned = warned || message.contains(QLatin1String("is longer than 4096 characters"));
    QVERIFY(warned);
}

// Each row is a download that must leave every value and the file as they were; kind picks the
// server's behaviour.
void TestSettingsRefresher::downloadsThatChangeNothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");

    // A valid document, served where the failure lies elsewhere, so it shows that the content
    // alone is not enough.
    const QByteArray document = R"({"face": {"blur": "0|0.9"}, "base": {"collectTimer": 9}})";
    // No body and no message are checked; only the absence of any change is.
    QTest::newRow("unreachable server") << "unreachable" << QByteArray() << "";
    // A document sent with status 404 is not applied.
    QTest::newRow("error page holding a document") << "404" << document << "";
    // A server that takes the request and never answers; the expected log text is matched as
    // written.
    QTest::newRow("server that never answers") << "silent" << document << "超时";
    QTest::newRow("not JSON") << "200" << QByteArray("<html>maintenance</html>") << "";
    QTest::newRow("truncated JSON") << "200" << QByteArray(R"({"face": {"blur": "0|0.9")") << "";
    QTest::newRow("JSON array") << "200" << QByteArray(R"([{"face": {"blur": "0|0.9"}}])") << "";
    // An object without a face or base member applies nothing.
    QTest::newRow("neither member") << "200" << QByteArray(R"({"faces": {"blur": "0|0.9"}})") << "";
    // A face member that is not an object refuses the whole document, base included, and logs a
    // message containing "refused".
    QTest::newRow("face not an object")
        << "200" << QByteArray(R"({"face": "0|0.9", "base": {"collectTimer": 9}})") << "refused";
    QTest::newRow("base not an object")
        << "200" << QByteArray(R"({"face": {"blur": "0|0.9"}, "base": [9]})") << "refused";
}

// Shared body for the rows of downloadsThatChangeNothing.
void TestSettingsRefresher::downloadsThatChangeNothing()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);

    if (kind == QLatin1String("unreachable")) {
        // Points fileUrl at a local port from freePort(), on which nothing is expected to be
        // listening.
        Settings::fileUrl.set(QStringLiteral("http://127.0.0.1:%1/facesetting.json").arg(freePort()));
    } else if (kind == QLatin1String("silent")) {
        LocalHttpResponse silence;
        silence.noAnswer = true;
        server().setResponse(documentPath, silence);
    } else {
        // The kind text doubles as the HTTP status, e.g. "404" gives 404 and "200" gives 200.
        server().setResponse(documentPath, LocalHttpResponse::json(body, kind.toInt()));
    }
    // Taken after fileUrl may have changed, so that change is not counted against the refresher.
    const QVariantList before = allValues();

    SettingsRefresher refresher;
    refresher.start();
    // A failed download still counts as a completed cycle, so this returns.
    QTRY_VERIFY(refresher.completedCycles() >= 1);
    refresher.stop();

    QCOMPARE(allValues(), before);
    // A failed cycle writes no file.
    QVERIFY(!QFile::exists(path));
    if (!message.isEmpty()) {
        // Rows with a message text require at least one recorded message containing it, and print
        // all of them if none does.
        const QStringList seen = takeMessages();
        QVERIFY2(!seen.filter(message).isEmpty(), qPrintable(seen.join('\n')));
    }
}

// Uses a short argument and checks that cycles keep coming.
void TestSettingsRefresher::everyPeriodDownloadsAgain()
{
    // Each download hands out another blur, so every cycle shows.
    std::atomic<int> downloads {0};
    // The handler runs on the server's thread, hence the atomic counter.
    server().setHandler([&downloads](const LocalHttpRequest &) {
        const int n = ++downloads;
        // The nth download serves blur "0|n", so blurMax tells which download was applied last.
        return LocalHttpResponse::json("{\"face\": {\"blur\": \"0|" + QByteArray::number(n) + "\"}}");
    });

    SettingsRefresher refresher(50);
    refresher.start();
    // Four cycles at a 50 argument should fit within QTRY's five seconds.
    QTRY_VERIFY(refresher.completedCycles() >= 4);
    refresher.stop();

    const int count = downloads.load();
    QVERIFY(count >= 4);
    // After stop(), the cycle count equals the number of downloads served, so each cycle
    // downloaded exactly once and none was left half done.
    QCOMPARE(refresher.completedCycles(), count);
    // The last download is the one applied, e.g. the fifth gives blurMax 5.
    QCOMPARE(Settings::blurMax.get(), double(count));
    QCOMPARE(settingsValue("face/blur"), QStringLiteral("0|%1").arg(count));
}

// With the long wait, any extra download within the test can only come from refreshNow().
void TestSettingsRefresher::refreshNowDownloadsAtOnce()
{
    std::atomic<int> downloads {0};
    server().setHandler([&downloads](const LocalHttpRequest &) {
        const int n = ++downloads;
        return LocalHttpResponse::json("{\"face\": {\"blur\": \"0|" + QByteArray::number(n) + "\"}}");
    });
    SettingsRefresher refresher; // waits 30 minutes after each download
    refresher.start();
    // QTRY_COMPARE waits for exactly one cycle, the one that start() runs.
    QTRY_COMPARE(refresher.completedCycles(), 1);

    // Cuts the wait short and starts a second cycle.
    refresher.refreshNow();
    QTRY_COMPARE(refresher.completedCycles(), 2);
    // The second download serves blur "0|2".
    QCOMPARE(Settings::blurMax.get(), 2.0);
    // Back to its period: a third download only when asked again.
    refresher.refreshNow();
    QTRY_COMPARE(refresher.completedCycles(), 3);
    refresher.stop();
    // Exactly three downloads: the start, then one per refreshNow() call.
    QCOMPARE(downloads.load(), 3);
    QCOMPARE(Settings::blurMax.get(), 3.0);
}

// stop() must interrupt the long wait rather than sit through it.
void TestSettingsRefresher::stopWhileWaitingEndsAtOnce()
{
    server().setResponse(documentPath, LocalHttpResponse::json(R"({"base": {"verifyType": 3}})"));
    SettingsRefresher refresher; // waits 30 minutes after its first download
    refresher.start();
    QTRY_VERIFY(refresher.completedCycles() >= 1);

    // stop() runs on the helper thread, so a stop that never returns fails QTRY instead of
    // hanging.
    Stopper stopper(refresher);
    QTRY_VERIFY(stopper.isDone());
    QVERIFY(!refresher.isRunning());
    // No second download was made while stopping.
    QCOMPARE(server().requestCount(), 1);
    QCOMPARE(Settings::verifyType.get(), 3);
}

// requestStop() followed by waitUntil() gives up on a download that never finishes.
void TestSettingsRefresher::exitAbandonsDownloadInProgress()
{
    // A server that takes the request and never answers; the refresher's own
    // watchdog would wait for two seconds.
    LocalHttpResponse silent;
    // noAnswer makes the server take the request and never reply.
    silent.noAnswer = true;
    server().setResponse(documentPath, silent);
    const QVariantList before = allValues();

    SettingsRefresher refresher;
    refresher.start();
    // Waits until the refresher's request has reached the server before asking it to stop.
    QVERIFY(server().waitForRequests(1));
    // Only asks for the stop; waitUntil() below does the waiting.
    refresher.requestStop();
    // Without a deadline the wait lasts as long as the abort takes.
    QVERIFY(refresher.waitUntil(QDeadlineTimer(QDeadlineTimer::Forever)));
    QVERIFY(!refresher.isRunning());
    // The abandoned download still counts as a cycle.
    QCOMPARE(refresher.completedCycles(), 1);
    // Nothing was applied from the abandoned download.
    QCOMPARE(allValues(), before);
    bool abandoned = false;
    // The refresher logs a message containing "abandoned".
    for (const QString &message : takeMessages())
        abandoned = abandoned || message.contains(QStringLiteral("abandoned"));
    QVERIFY(abandoned);
    // The client stays refused after its abort: no second request was made.
    QCOMPARE(server().requestCount(), 1);
}

// stop() during a download waits for it to finish and be applied, then starts no further cycle.
void TestSettingsRefresher::stopDuringDownloadEndsAfterIt()
{
    LocalHttpResponse slow = LocalHttpResponse::json(R"({"base": {"verifyType": 7}})");
    // The reply comes 800 ms after the request, giving stop() a window while the download is under
    // way.
    slow.delayMs = 800;
    server().setResponse(documentPath, slow);

    SettingsRefresher refresher;
    refresher.start();
    QVERIFY(server().waitForRequests(1));
    // Nothing has been answered yet, so stop() below begins during the download.
    QCOMPARE(server().answeredCount(), 0);

    std::atomic<int> answeredWhenStopped {-1};
    // The callback runs on the Stopper thread right after stop() returns and records how many
    // answers the server had sent by then.
    Stopper stopper(refresher, [&] { answeredWhenStopped = server().answeredCount(); });
    QTRY_VERIFY(stopper.isDone());
    // stop() came back only after the download had been answered and applied,
    // and no second cycle began.
    QCOMPARE(answeredWhenStopped.load(), 1);
    QCOMPARE(Settings::verifyType.get(), 7);
    QCOMPARE(refresher.completedCycles(), 1);
    QCOMPARE(server().requestCount(), 1);
}

void TestSettingsRefresher::stopRightAfterStart()
{
    server().setResponse(documentPath, LocalHttpResponse::json(R"({"base": {"verifyType": 5}})"));
    // Twenty rounds repeat the race between start() and an immediate stop() on a fresh refresher
    // each time.
    for (int round = 0; round < 20; ++round) {
        SettingsRefresher refresher;
        refresher.start();
        Stopper stopper(refresher);
        QTRY_VERIFY(stopper.isDone());
        // A stop this early can leave at most the first cycle.
        QVERIFY(refresher.completedCycles() <= 1);
    }
    // A stopped refresher starts again.
    SettingsRefresher refresher;
    refresher.start();
    // stop() right after start(), then start() again on the same object.
    refresher.stop();
    refresher.start();
    QTRY_VERIFY(refresher.completedCycles() >= 1);
    refresher.stop();
    // After the final stop() the refresher no longer runs.
    QVERIFY(!refresher.isRunning());
}

// A QCoreApplication-based main, since nothing here needs a GUI.
QTEST_GUILESS_MAIN(TestSettingsRefresher)
#include "tst_settingsrefresher.moc"
