/*
 * Tests SingleApplication by starting this test binary again. Depending on argv, main acts as a
 * later start (--second-start), as a listening instance (--serve), or as the test runner, which
 * holds a guard itself. runSecondStart launches a later start and waits while the runner's event
 * loop answers it. serve launches an instance and reads the socket name it prints. TMPDIR,
 * XDG_RUNTIME_DIR and XDG_DATA_HOME steer where the guard listens, and the Unix cases set them to
 * check that only folders owned by this user and closed to others are used.
 */
#include "shell/SingleApplication.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

// The guard in this process against real later starts: the test binary starts
// copies of itself, which take the same local socket name.
class tst_SingleApplication : public QObject
{
    Q_OBJECT

private slots:
    void secondStartEndsAndFirstKeepsListening();
    void secondStartBringsWindowForward();
    void nameLeftByKilledInstanceIsTakenOver();
    void guardListensOnlyInAPrivateFolder_data();
    void guardListensOnlyInAPrivateFolder();

private:
    // Returns the later start's exit code: 0 when it found a running instance, notRunningExit when
    // it did not. It returns -1 if the start crashed or had not ended after 40 seconds.
    static int runSecondStart(
        const QStringList &args, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());
    // Starts a copy that listens as the running instance; true once it says so,
    // with the name it listens on (empty when it has no guard).
    static bool serve(QProcess &process, const QProcessEnvironment &env, QString *name);
};

// What stands beforehand where the guard may go.
enum class Setup
{
    Nothing,
    Private,
    Mode0777,
    Mode0750,
    // The folder is owned by user id 65534, so the cases using it need root.
    OtherUsers,
    // XDG_RUNTIME_DIR names a folder that does not exist yet; the expected outcome is that it gets
    // made and used.
    Missing,
    // XDG_RUNTIME_DIR is given the relative path "runtime".
    Relative,
    // A symbolic link to a private folder, rejected because the path itself is not a folder.
    Link,
    // A private folder whose 100-character name leaves no room for the socket path.
    TooDeep
};
// Where the guard goes: XDG_RUNTIME_DIR, "<temp>/<name>", the data folder's "run", nowhere.
enum class Place
{
    Runtime,
    Temp,
    Data,
    None
};
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(Place)

namespace {
const char secondStartFlag[] = "--second-start";
const char serveFlag[] = "--serve";
// A --second-start copy exits with 3 when it found no running instance; a --serve copy exits with
// 3 when it did find one.
constexpr int notRunningExit = 3;
} // namespace

int tst_SingleApplication::runSecondStart(const QStringList &args, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    // The child's output goes straight to this process's output, so its messages appear in the
    // test log.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(
        QCoreApplication::applicationFilePath(), QStringList {QLatin1String(secondStartFlag)} + args);
    // The guard in this process answers from the event loop.
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 40000))
        return -1;
    // A crash gives -1, so it can never equal an expected 0 or 3.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool tst_SingleApplication::serve(QProcess &process, const QProcessEnvironment &env, QString *name)
{
    process.setProcessEnvironment(env);
    process.start(QCoreApplication::applicationFilePath(), {QLatin1String(serveFlag)});
    // The child prints only after it has become the listening instance, so no output within ten
    // seconds counts as failure.
    if (!process.waitForReadyRead(10000))
        return false;
    QByteArray line = process.readLine();
    if (!line.startsWith("serving ") || !line.endsWith('\n'))
        return false;
    line.chop(1);
    *name = QFile::decodeName(line.mid(int(qstrlen("serving "))));
    return true;
}

void tst_SingleApplication::secondStartEndsAndFirstKeepsListening()
{
    auto *app = qobject_cast<SingleApplication *>(qApp);
    // The runner is the first instance, so every later start should find it and exit with 0.
    QVERIFY(!app->isRunning);
    // No arguments, one with a space and one with non-ASCII text must all leave the later start
    // exiting with 0.
    QCOMPARE(runSecondStart({QStringLiteral("first"), QStringLiteral("last argument")}), 0);
    QCOMPARE(runSecondStart({}), 0);
    QCOMPARE(runSecondStart({QString::fromUtf8("身份证")}), 0);
}

void tst_SingleApplication::secondStartBringsWindowForward()
{
    auto *app = qobject_cast<SingleApplication *>(qApp);
    QWidget window;
    window.resize(200, 100);
    // The window is minimised and hidden first, so the effect of the later start shows as it
    // becoming visible and leaving the minimised state.
    window.setWindowState(Qt::WindowMinimized);
    window.hide();
    app->mainWindow = &window;

    QCOMPARE(runSecondStart({}), 0);
    QTRY_VERIFY(window.isVisible());
    QVERIFY(!(window.windowState() & Qt::WindowMinimized));
    app->mainWindow = nullptr;

    // A window that is gone by now is not touched.
    {
        QWidget shortLived;
        app->mainWindow = &shortLived;
    }
    // mainWindow has to be null once the widget is destroyed, so the later start below meets no
    // deleted window.
    QVERIFY(!app->mainWindow);
    QCOMPARE(runSecondStart({}), 0);
}

void tst_SingleApplication::nameLeftByKilledInstanceIsTakenOver()
{
#ifdef Q_OS_WIN
    QSKIP("Named pipes vanish with their process; nothing is left behind on Windows");
#endif
    // A private temp folder: the socket name there is not this process's.
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both instances get the same TMPDIR, so the killed one and the next one work out the same
    // socket path.
    env.insert(QStringLiteral("TMPDIR"), tmp.path());

    QProcess crashed;
    QString socketFile;
    QVERIFY(serve(crashed, env, &socketFile));
    QVERIFY(socketFile.startsWith(tmp.path() + QLatin1Char('/')));
    // On Unix kill sends SIGKILL, which gives the instance no chance to remove its socket file.
    crashed.kill();
    QVERIFY(crashed.waitForFinished(5000));
    QVERIFY2(QFileInfo::exists(socketFile), "a killed instance leaves its socket file");

    QProcess next;
    QString nextFile;
    QVERIFY2(serve(next, env, &nextFile), "the start after the crash becomes the running instance");
    // The same path shows that the next start took over the leftover name instead of moving
    // elsewhere.
    QCOMPARE(nextFile, socketFile);
    // A later start reaching the new instance proves that the takeover really listens.
    QCOMPARE(runSecondStart({}, env), 0);
    next.kill();
    next.waitForFinished(5000);
}

void tst_SingleApplication::guardListensOnlyInAPrivateFolder_data()
{
    // What stands beforehand at XDG_RUNTIME_DIR, at "<temp>/<name>" and at the
    // data folder's "run"; where the guard goes; what it says on the way
    // (<runtime> and <temp> stand for those folders), nothing when empty.
    QTest::addColumn<Setup>("runtime");
    QTest::addColumn<Setup>("temp");
    QTest::addColumn<Setup>("data");
    QTest::addColumn<Place>("expectedPlace");
    QTest::addColumn<QString>("note");

    QTest::newRow("private runtime folder")
        << Setup::Private << Setup::Nothing << Setup::Nothing << Place::Runtime << QString();
    QTest::newRow("no runtime folder")
        << Setup::Nothing << Setup::Nothing << Setup::Nothing << Place::Temp << QString();
    QTest::newRow("runtime folder open to all")
        << Setup::Mode0777 << Setup::Nothing << Setup::Nothing << Place::Temp
        << QStringLiteral("does not use XDG_RUNTIME_DIR <runtime>: other users may enter it (mode 0777)");
    // Group access alone is enough to reject the folder, and the case falls back to temp.
    QTest::newRow("runtime folder open to its group")
        << Setup::Mode0750 << Setup::Nothing << Setup::Nothing << Place::Temp
        << QStringLiteral("XDG_RUNTIME_DIR <runtime>: other users may enter it (mode 0750)");
    QTest::newRow("runtime folder of another user")
        << Setup::OtherUsers << Setup::Nothing << Setup::Nothing << Place::Temp
        << QStringLiteral("XDG_RUNTIME_DIR <runtime>: it belongs to user id 65534");
    // Made for this user alone, as the session would.
    QTest::newRow("runtime folder missing")
        << Setup::Missing << Setup::Nothing << Setup::Nothing << Place::Runtime << QString();
    QTest::newRow("runtime folder relative")
        << Setup::Relative << Setup::Nothing << Setup::Nothing << Place::Temp
        << QStringLiteral("XDG_RUNTIME_DIR <runtime>: it is not an absolute path");
    QTest::newRow("runtime folder a link to a private folder")
        << Setup::Link << Setup::Nothing << Setup::Nothing << Place::Temp
        << QStringLiteral("XDG_RUNTIME_DIR <runtime>: it is not a folder");
    QTest::newRow("runtime folder too deep for a socket")
        << Setup::TooDeep << Setup::Nothing << Setup::Nothing << Place::Temp
        << QStringLiteral("XDG_RUNTIME_DIR <runtime>: the socket's path would be longer than 107 bytes");
    // With the runtime variable unset and the temp folder rejected, the guard falls back to the
    // data folder.
    QTest::newRow("temp folder open to all")
        << Setup::Nothing << Setup::Mode0777 << Setup::Nothing << Place::Data
        << QStringLiteral("does not use the folder <temp>: other users may enter it (mode 0777)");
    QTest::newRow("temp folder of another user")
        << Setup::Nothing << Setup::OtherUsers << Setup::Nothing << Place::Data
        << QStringLiteral("the folder <temp>: it belongs to user id 65534");
    QTest::newRow("temp folder a link to a private folder")
        << Setup::Nothing << Setup::Link << Setup::Nothing << Place::Data
        << QStringLiteral("the folder <temp>: it is not a folder");
    // All three places are open to all, so there is no guard, and the later start below exits with
    // notRunningExit.
    QTest::newRow("no private place at all")
        << Setup::Mode0777 << Setup::Mode0777 << Setup::Mode0777 << Place::None
        << QStringLiteral("has no private place to listen");
}

void tst_SingleApplication::guardListensOnlyInAPrivateFolder()
{
#ifndef Q_OS_UNIX
    QSKIP("Windows has no socket folders: the pipe name holds the user's SID");
#else
    QFETCH(Setup, runtime);
    QFETCH(Setup, temp);
    QFETCH(Setup, data);
    QFETCH(Place, expectedPlace);
    QFETCH(QString, note);
    constexpr uid_t otherUser = 65534;
    if ((runtime == Setup::OtherUsers || temp == Setup::OtherUsers) && ::geteuid() != 0)
        QSKIP("a folder of another user is made as root only");

    // Short: a socket's path has room for 107 bytes, and this run's own temp
    // folder is deep already.
    QTemporaryDir base(QStringLiteral("/tmp/guard-XXXXXX"));
    QVERIFY(base.isValid());
    // Made with its mode as given, whatever the umask.
    const auto makeFolder = [](const QString &path, mode_t mode) {
        const QByteArray local = QFile::encodeName(path);
        return ::mkdir(local.constData(), mode) == 0 && ::chmod(local.constData(), mode) == 0;
    };
    // Returns true where nothing is to be made. For Link it makes "<path>-target" and then makes
    // path a symbolic link to it.
    const auto make = [&](Setup setup, const QString &path) {
        const QByteArray local = QFile::encodeName(path);
        switch (setup) {
        case Setup::Nothing:
        case Setup::Missing:
        case Setup::Relative:
            return true;
        case Setup::Private:
        case Setup::TooDeep:
            return makeFolder(path, 0700);
        case Setup::Mode0777:
            return makeFolder(path, 0777);
        case Setup::Mode0750:
            return makeFolder(path, 0750);
        case Setup::OtherUsers:
            return makeFolder(path, 0700) && ::chown(local.constData(), otherUser, otherUser) == 0;
        case Setup::Link:
            return makeFolder(path + QStringLiteral("-target"), 0700)
                && QFile::link(path + QStringLiteral("-target"), path);
        }
        return false;
    };

    // The socket name is the binary's file name, a dash and the real user id. The temp place is a
    // folder of that same name, so that name appears twice in the full path.
    const QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName()
        + QStringLiteral("-%1").arg(::getuid());
    const QString tmpDir = base.path() + QStringLiteral("/tmp");
    const QString dataHome = base.path() + QStringLiteral("/data");
    QVERIFY(makeFolder(tmpDir, 0700));
    // Only <data>/Tolvane is made here; its "run" folder is made by make or is left for the guard
    // to create.
    QVERIFY(QDir().mkpath(dataHome + QStringLiteral("/Tolvane")));
    const QString tempGuard = tmpDir + QLatin1Char('/') + name;
    const QString dataGuard = dataHome + QStringLiteral("/Tolvane/run");
    QString runtimeDir = base.path() + QStringLiteral("/runtime");
    if (runtime == Setup::Relative)
        runtimeDir = QStringLiteral("runtime");
    else if (runtime == Setup::TooDeep)
        runtimeDir = base.path() + QLatin1Char('/') + QString(100, QLatin1Char('d'));
    QVERIFY(make(runtime, runtimeDir));
    QVERIFY(make(temp, tempGuard));
    QVERIFY(make(data, dataGuard));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tmpDir);
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    // Setup::Nothing removes the variable entirely, while Missing keeps it pointing at a folder
    // that does not exist yet.
    if (runtime == Setup::Nothing)
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    else
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);

    // This is the expected socket path for each place. It is empty for Place::None, matching the
    // empty name serve reports when there is no guard.
    const QString expected = expectedPlace == Place::Runtime ? runtimeDir + QLatin1Char('/') + name
        : expectedPlace == Place::Temp                       ? tempGuard + QLatin1Char('/') + name
        : expectedPlace == Place::Data                       ? dataGuard + QLatin1Char('/') + name
                                                             : QString();
    QProcess first;
    QString listening;
    QVERIFY(serve(first, env, &listening));
    QCOMPARE(listening, expected);
    if (!expected.isEmpty()) {
        struct stat info;
        // lstat does not follow links, so the socket and its folder are checked as they are. A
        // zero result for mode & 077 means neither the group nor others have any permission.
        QVERIFY(::lstat(QFile::encodeName(expected).constData(), &info) == 0 && S_ISSOCK(info.st_mode));
        // The folder it is in is its user's alone.
        QVERIFY(::lstat(QFile::encodeName(QFileInfo(expected).path()).constData(), &info) == 0);
        QCOMPARE(info.st_uid, ::geteuid());
        QCOMPARE(info.st_mode & 077, mode_t(0));
    }
    // The guard found there works: a later start ends at once. Without a guard
    // the later start runs as well.
    QCOMPARE(runSecondStart({}, env), expected.isEmpty() ? notRunningExit : 0);
    // The instance is killed and waited for first, so the read below gets everything it wrote to
    // standard error.
    first.kill();
    QVERIFY(first.waitForFinished(5000));
    const QString errors = QString::fromLocal8Bit(first.readAllStandardError());
    if (note.isEmpty()) {
        // With no note expected, the absence of "single-instance guard" shows that no warning was
        // printed.
        QVERIFY2(!errors.contains(QLatin1String("single-instance guard")), qPrintable(errors));
    } else {
        // The placeholders are replaced with this case's real folders before the search.
        note.replace(QLatin1String("<runtime>"), runtimeDir).replace(QLatin1String("<temp>"), tempGuard);
        QVERIFY2(errors.contains(note), qPrintable(errors));
    }
#endif
}

int main(int argc, char **argv)
{
    // The child modes are handled before the runner's setup below, so children keep the
    // environment the test gave them and their TMPDIR is not replaced.
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], secondStartFlag) == 0) {
            SingleApplication app(argc, argv);
            return app.isRunning ? 0 : notRunningExit;
        }
        if (qstrcmp(argv[i], serveFlag) == 0) {
            SingleApplication app(argc, argv);
            if (app.isRunning)
                return notRunningExit;
            // Printed and flushed only after becoming the running instance, because serve reads
            // exactly this first line.
            std::printf("serving %s\n", QFile::encodeName(app.localServerName()).constData());
            std::fflush(stdout);
            // Keeps listening until the test kills it.
            return app.exec();
        }
    }
    // Builds of other developers run this test at the same time: the socket
    // name lives in a temp folder of this run only.
    QTemporaryDir tmp;
    if (!tmp.isValid())
        return 1;
    // The default environment in runSecondStart is read later, so it includes this TMPDIR, and
    // later starts find the runner's socket.
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    // The guard would go to the session's runtime folder first.
    qunsetenv("XDG_RUNTIME_DIR");
    SingleApplication app(argc, argv);
    // If another instance already holds the name, the runner cannot act as the first instance, so
    // the run stops with 1.
    if (app.isRunning)
        return 1;
    tst_SingleApplication test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleapplication.moc"
