#include "tests/testlib/ProgramCopy.h"
#include "tests/testlib/RawWsClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// Two users of one machine, each with a copy of the program, sharing one
// temporary folder as two sessions do. Each has a single-instance guard of their
// own, and the second user's copy, finding the ports held by the first one's,
// says so and keeps running; a listener of the second user's where the first
// looks for its guard is passed over. Runs as root, which starts the second
// user's programs under another user id with setpriv.
class tst_TwoUsers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void eachUserHasAGuardAndTheSecondReportsThePorts();
    void listenerOfAnotherUserIsPassedOver_data();
    void listenerOfAnotherUserIsPassedOver();
    void connectionOfAnotherUserIsRefused();
    // Last: it moves this test into a network namespace of its own.
    void connectionFromAnOwnAddressIsJudgedByItsOwner_data();
    void connectionFromAnOwnAddressIsJudgedByItsOwner();
};

// Where the other user's listener stands.
enum class Place
{
    // Under the guard's name of old, in the shared temporary folder itself.
    SharedTempFile,
    // In a folder of theirs named like the guard's folder in the shared temporary folder.
    SharedTempFolder,
    // Under the guard's name in the clerk's private runtime folder (only root
    // puts it there).
    RuntimeFolder
};
Q_DECLARE_METATYPE(Place)

namespace {

// "nobody" on Debian; no account is needed for a user id of its own.
constexpr int secondUser = 65534;

const char listenFlag[] = "--listen";
const char knockFlag[] = "--knock";
const char knockFromFlag[] = "--knock-from";

// Addresses of this machine other than loopback, in the test's own network
// namespace: a documentation IPv4 address and a unique local IPv6 one.
const char ownIpv4[] = "192.0.2.20";
const char ownIpv6[] = "fd00::20";

QStringList asUser(int user)
{
    return {QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(user),
        QStringLiteral("--regid=%1").arg(user), QStringLiteral("--clear-groups"), QStringLiteral("--")};
}

QStringList asSecondUser()
{
    return asUser(secondUser);
}

bool writeSettings(const ProgramCopy &copy)
{
    QFile settings(copy.binDir() + QStringLiteral("/Setup.ini"));
    return settings.open(QIODevice::WriteOnly)
        && settings.write("[base]\nfileUrl=http://127.0.0.1:1/none.json\n") > 0;
}

// A copy of this test program that another user may run, to knock at the
// clerk's ports; it says the answer's first line, or "refused".
class Knocker
{
public:
    Knocker()
    {
        ready = shared.isValid() && ::chmod(QFile::encodeName(shared.path()).constData(), 0755) == 0
            && QFile::copy(QCoreApplication::applicationFilePath(), path())
            && ::chmod(QFile::encodeName(path()).constData(), 0755) == 0;
    }
    bool isValid() const { return ready; }
    QByteArray knock(const QStringList &launcher, const QStringList &arguments) const
    {
        QProcess knocker;
        const QStringList command = launcher + QStringList {path()} + arguments;
        knocker.start(command.first(), command.mid(1));
        if (!knocker.waitForFinished(20000))
            return QByteArray("no end");
        return knocker.readAllStandardOutput().trimmed();
    }

private:
    QString path() const { return shared.path() + QStringLiteral("/knocker"); }

    QTemporaryDir shared;
    bool ready = false;
};

} // namespace

void tst_TwoUsers::initTestCase()
{
#ifndef Q_OS_UNIX
    QSKIP("a second user id is set up with setpriv, on Unix only");
#else
    if (geteuid() != 0)
        QSKIP("runs as root only: it starts a copy of the program as a second user");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("setpriv is not installed (package util-linux)");
#endif
}

void tst_TwoUsers::eachUserHasAGuardAndTheSecondReportsThePorts()
{
#ifdef Q_OS_UNIX
    // The shared temporary folder, world-writable with the sticky bit as /tmp is.
    QTemporaryDir shared;
    QVERIFY(shared.isValid());
    QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 01777) == 0);

    ProgramCopy first;
    QVERIFY(first.isValid());
    QVERIFY(writeSettings(first));
    QProcessEnvironment firstEnv = first.environment();
    firstEnv.insert(QStringLiteral("TMPDIR"), shared.path());
    firstEnv.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    first.start(QString(), {}, firstEnv);
    QVERIFY(first.waitUntilServing());

    ProgramCopy second;
    QVERIFY(second.isValid());
    QVERIFY(writeSettings(second));
    // The second user's own folder, as an installed copy in their home would be.
    QCOMPARE(QProcess::execute(QStringLiteral("chown"),
                 {QStringLiteral("-R"), QStringLiteral("%1:%1").arg(secondUser), second.root()}),
        0);
    QProcessEnvironment secondEnv = second.environment();
    secondEnv.insert(QStringLiteral("TMPDIR"), shared.path());
    secondEnv.insert(QStringLiteral("HOME"), second.root());
    secondEnv.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    second.setLauncher(asSecondUser());
    second.setChannelMode(QProcess::SeparateChannels);
    QProcess *secondProgram = second.start(QString(), {}, secondEnv);

    // The first user's copy does not end the second one's start: it runs, and
    // names both ports it cannot serve.
    QByteArray errors;
    QTRY_VERIFY_WITH_TIMEOUT(
        (errors += secondProgram->readAllStandardError(),
            errors.contains("Port 10080 cannot be served") && errors.contains("Port 10081 cannot be served")),
        20000);
    QCOMPARE(secondProgram->state(), QProcess::Running);
    QVERIFY2(
        second.runLog().contains(QStringLiteral("Port 10080 cannot be served")), qPrintable(second.runLog()));

    // Each user's guard, side by side, each in a folder of its own.
    QVERIFY(QFileInfo::exists(shared.path() + QStringLiteral("/Tolvane-0/Tolvane-0")));
    QVERIFY(QFileInfo::exists(shared.path() + QStringLiteral("/Tolvane-%1/Tolvane-%1").arg(secondUser)));

    // The second user's guard works for that user: a further start ends at once.
    QProcess again;
    again.setProcessEnvironment(secondEnv);
    again.setWorkingDirectory(second.binDir());
    again.setProcessChannelMode(QProcess::ForwardedChannels);
    const QStringList launcher = asSecondUser();
    again.start(launcher.first(), launcher.mid(1) + QStringList {second.programPath()});
    QVERIFY(again.waitForFinished(20000));
    QCOMPARE(again.exitStatus(), QProcess::NormalExit);
    QCOMPARE(again.exitCode(), 0);

    // Both copies still run; the first one never lost its ports.
    QCOMPARE(secondProgram->state(), QProcess::Running);
    QVERIFY(ProgramCopy::waitForPort(10080));
    QVERIFY(!first.runLog().contains(QStringLiteral("cannot be served")));
    QCOMPARE(second.stop(20000), 0);
    QCOMPARE(first.stop(20000), 0);
#endif
}

void tst_TwoUsers::listenerOfAnotherUserIsPassedOver_data()
{
    // Where the listener stands, the user who runs it, the user who owns its
    // socket file, and what the clerk's copy says of it.
    QTest::addColumn<Place>("place");
    QTest::addColumn<int>("listenerUser");
    QTest::addColumn<int>("fileUser");
    QTest::addColumn<QString>("note");

    // The way another user kept the clerk's copy from starting.
    QTest::newRow("under the guard's old name in the shared temp folder")
        << Place::SharedTempFile << secondUser << secondUser
        << QStringLiteral("does not use the folder <shared>/Tolvane-0: it is not a folder");
    QTest::newRow("in another user's folder under the guard folder's name")
        << Place::SharedTempFolder << secondUser << secondUser
        << QStringLiteral("does not use the folder <shared>/Tolvane-0: it belongs to user id 65534");
    QTest::newRow("another user's socket file and listener in the runtime folder")
        << Place::RuntimeFolder << secondUser << secondUser
        << QStringLiteral(
               "socket <runtime>/Tolvane-0 belongs to another user (its file belongs to user id 65534)");
    QTest::newRow("another user's listener behind the clerk's socket file")
        << Place::RuntimeFolder << secondUser << 0
        << QStringLiteral(
               "socket <runtime>/Tolvane-0 belongs to another user (its listener runs as user id 65534)");
    QTest::newRow("the clerk's listener behind another user's socket file")
        << Place::RuntimeFolder << 0 << secondUser
        << QStringLiteral(
               "socket <runtime>/Tolvane-0 belongs to another user (its file belongs to user id 65534)");
}

void tst_TwoUsers::listenerOfAnotherUserIsPassedOver()
{
#ifdef Q_OS_UNIX
    QFETCH(Place, place);
    QFETCH(int, listenerUser);
    QFETCH(int, fileUser);
    QFETCH(QString, note);

    QTemporaryDir shared;
    QVERIFY(shared.isValid());
    QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 01777) == 0);
    // The clerk's own runtime folder, as the session makes it.
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    QVERIFY(::chmod(QFile::encodeName(runtime.path()).constData(), 0700) == 0);

    // This test program listens; a copy of it in the shared folder, so that
    // the other user may run it wherever the build is.
    const QString helper = shared.path() + QStringLiteral("/listener");
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), helper));
    QVERIFY(::chmod(QFile::encodeName(helper).constData(), 0755) == 0);
    const QString listenPath = place == Place::SharedTempFile ? shared.path() + QStringLiteral("/Tolvane-0")
        : place == Place::SharedTempFolder ? shared.path() + QStringLiteral("/Tolvane-0/Tolvane-0")
                                           : shared.path() + QStringLiteral("/theirs/guard");
    QProcess listener;
    const QStringList launcher = asUser(listenerUser);
    listener.start(
        launcher.first(), launcher.mid(1) + QStringList {helper, QLatin1String(listenFlag), listenPath});
    QByteArray heard;
    const auto hear = [&](const QByteArray &what) {
        return QTest::qWaitFor(
            [&] { return (heard += listener.readAllStandardOutput()).contains(what); }, 10000);
    };
    QVERIFY2(hear("listening\n"), qPrintable(QString::fromLocal8Bit(listener.readAllStandardError())));
    if (place == Place::RuntimeFolder) {
        // A second name for the same socket, where the clerk's guard is looked for.
        const QByteArray guard = QFile::encodeName(runtime.path() + QStringLiteral("/Tolvane-0"));
        QVERIFY(::link(QFile::encodeName(listenPath).constData(), guard.constData()) == 0);
        QVERIFY(::chown(guard.constData(), uid_t(fileUser), gid_t(fileUser)) == 0);
    }

    ProgramCopy clerk;
    QVERIFY(clerk.isValid());
    QVERIFY(writeSettings(clerk));
    QProcessEnvironment env = clerk.environment();
    env.insert(QStringLiteral("TMPDIR"), shared.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), clerk.root() + QStringLiteral("/data"));
    if (place == Place::RuntimeFolder)
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    else
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    clerk.setChannelMode(QProcess::SeparateChannels);
    QProcess *program = clerk.start(QString(), {QStringLiteral("for-the-clerk-only")}, env);
    QVERIFY2(clerk.waitUntilServing(), qPrintable(clerk.runLog()));

    // The clerk's own guard works: a later start ends at once.
    QProcess again;
    again.setProcessEnvironment(env);
    again.setWorkingDirectory(clerk.binDir());
    again.setProcessChannelMode(QProcess::ForwardedChannels);
    again.start(clerk.programPath(), {QStringLiteral("for-the-clerk-only")});
    QVERIFY(again.waitForFinished(20000));
    QCOMPARE(again.exitStatus(), QProcess::NormalExit);
    QCOMPARE(again.exitCode(), 0);
    QCOMPARE(program->state(), QProcess::Running);

    // The listener got nothing of the clerk's: what it hears now comes after
    // anything the clerk's starts could have sent it.
    QLocalSocket probe;
    probe.connectToServer(listenPath);
    QVERIFY(probe.waitForConnected(5000));
    probe.write("probe");
    QVERIFY(probe.waitForBytesWritten(5000));
    QVERIFY(hear("probe"));
    QVERIFY2(!heard.contains("for-the-clerk-only"), heard.constData());

    const QString errors = QString::fromLocal8Bit(program->readAllStandardError());
    note.replace(QLatin1String("<shared>"), shared.path())
        .replace(QLatin1String("<runtime>"), runtime.path());
    QVERIFY2(errors.contains(note), qPrintable(errors));
    QVERIFY2(clerk.runLog().contains(note), qPrintable(clerk.runLog()));
    QCOMPARE(clerk.stop(20000), 0);
    listener.kill();
    listener.waitForFinished(5000);
#endif
}

// Another user's program on the clerk's machine asks the clerk's Tolvane for
// the card: its connection is closed before a word; the clerk's browser is
// served.
void tst_TwoUsers::connectionOfAnotherUserIsRefused()
{
#ifdef Q_OS_LINUX
    ProgramCopy clerk;
    QVERIFY(clerk.isValid());
    QVERIFY(writeSettings(clerk));
    clerk.start(QString(), {}, clerk.environment());
    QVERIFY(clerk.waitUntilServing());

    Knocker knocker;
    QVERIFY(knocker.isValid());
    const auto knock = [&knocker](const QStringList &launcher, quint16 port) {
        return knocker.knock(launcher, {QLatin1String(knockFlag), QString::number(port)});
    };

    for (const quint16 port : {quint16(10080), quint16(10081)}) {
        QCOMPARE(knock(asSecondUser(), port), QByteArray("refused"));
        QCOMPARE(knock({}, port), QByteArray("HTTP/1.1 101 Switching Protocols"));
    }
    QTRY_COMPARE(
        clerk.runLog().count(QStringLiteral("it comes from a program of user id %1").arg(secondUser)), 2);
    QCOMPARE(clerk.stop(20000), 0);
#else
    QSKIP("the owners of connections are told on Linux here");
#endif
}

void tst_TwoUsers::connectionFromAnOwnAddressIsJudgedByItsOwner_data()
{
    // Where the knock comes from and goes to, and who knocks.
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("otherUser");
    QTest::addColumn<QByteArray>("answer");

    QTest::newRow("another user from an own IPv4 address to 127.0.0.1")
        << QString::fromLatin1(ownIpv4) << QStringLiteral("127.0.0.1") << true << QByteArray("refused");
    QTest::newRow("another user from an own IPv6 address to ::1")
        << QString::fromLatin1(ownIpv6) << QStringLiteral("::1") << true << QByteArray("refused");
    QTest::newRow("the clerk from an own IPv4 address to 127.0.0.1") << QString::fromLatin1(
        ownIpv4) << QStringLiteral("127.0.0.1") << false << QByteArray("HTTP/1.1 101 Switching Protocols");
    QTest::newRow("the clerk from an own IPv6 address to ::1") << QString::fromLatin1(
        ownIpv6) << QStringLiteral("::1") << false << QByteArray("HTTP/1.1 101 Switching Protocols");
}

// Another user binds a socket to one of the machine's own addresses other
// than loopback and connects to the loopback port: the system's table still
// names the owner, and the connection is refused. The card service goes on.
void tst_TwoUsers::connectionFromAnOwnAddressIsJudgedByItsOwner()
{
#ifdef Q_OS_LINUX
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, otherUser);
    QFETCH(QByteArray, answer);

    // A network namespace of this test's own (the programs it starts share
    // it): its loopback up, and a pair of virtual interfaces holding the
    // machine's own addresses.
    static bool namespaceReady = false;
    if (!namespaceReady) {
        if (::unshare(CLONE_NEWNET) != 0)
            QSKIP("no network namespace of its own can be made here");
        const QList<QStringList> commands {
            {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")},
            {QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("own0"), QStringLiteral("type"),
                QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"),
                QStringLiteral("own1")},
            {QStringLiteral("address"), QStringLiteral("add"),
                QString::fromLatin1(ownIpv4) + QStringLiteral("/24"), QStringLiteral("dev"),
                QStringLiteral("own0")},
            {QStringLiteral("-6"), QStringLiteral("address"), QStringLiteral("add"),
                QString::fromLatin1(ownIpv6) + QStringLiteral("/64"), QStringLiteral("dev"),
                QStringLiteral("own0"), QStringLiteral("nodad")},
            {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("own0"), QStringLiteral("up")},
            {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("own1"), QStringLiteral("up")}};
        for (const QStringList &command : commands)
            QCOMPARE(QProcess::execute(QStringLiteral("ip"), command), 0);
        namespaceReady = true;
    }

    ProgramCopy clerk;
    QVERIFY(clerk.isValid());
    QVERIFY(writeSettings(clerk));
    clerk.start(QString(), {}, clerk.environment());
    QVERIFY(clerk.waitUntilServing());

    Knocker knocker;
    QVERIFY(knocker.isValid());
    QCOMPARE(knocker.knock(otherUser ? asSecondUser() : QStringList(),
                 {QLatin1String(knockFromFlag), from, to, QStringLiteral("10081")}),
        answer);

    if (otherUser)
        QTRY_VERIFY(
            clerk.runLog().contains(QStringLiteral("it comes from a program of user id %1").arg(secondUser)));
    // The clerk's browser is served all the same.
    RawWsClient browser;
    QVERIFY(browser.connectTo(QHostAddress::LocalHost, 10081));
    browser.sendRequest(QStringLiteral("https://platform.example"));
    QVERIFY(browser.waitForAnswer(10000).startsWith("HTTP/1.1 101"));
    QCOMPARE(clerk.stop(20000), 0);
#else
    QSKIP("the owners of connections are told on Linux here");
#endif
}

namespace {

// Connects to `port` of `to` as whoever runs it, from the address `from` of
// this machine unless it is null, asks for a WebSocket and tells the
// answer's first line, or "refused" for a connection closed unanswered.
int knock(int argc, char **argv, const QHostAddress &from, const QHostAddress &to, quint16 port)
{
    QCoreApplication app(argc, argv);
    RawWsClient client;
    if (!(from.isNull() ? client.connectTo(to, port) : client.connectFrom(from, to, port))) {
        std::puts("no connection");
        return 1;
    }
    client.sendRequest(QStringLiteral("https://platform.example"));
    const QByteArray answer = client.waitForAnswer(10000);
    std::puts(answer.isEmpty() ? "refused" : answer.left(answer.indexOf('\r')).constData());
    return 0;
}

// Listens at `path` as whoever runs it, in a folder of theirs made for it when
// missing, and tells on standard output what it hears.
int listenAt(int argc, char **argv, const QString &path)
{
    QCoreApplication app(argc, argv);
    const QString folder = QFileInfo(path).path();
    if (!QFileInfo::exists(folder)
        && !(QDir().mkpath(folder)
            && QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(folder));
        return 1;
    }
    QLocalServer server;
    if (!server.listen(path)) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    QObject::connect(&server, &QLocalServer::newConnection, &server, [&server] {
        while (QLocalSocket *socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
                std::printf("%s\n", socket->readAll().constData());
                std::fflush(stdout);
            });
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    std::puts("listening");
    std::fflush(stdout);
    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], listenFlag) == 0)
        return listenAt(argc, argv, QFile::decodeName(argv[2]));
    if (argc == 3 && qstrcmp(argv[1], knockFlag) == 0)
        return knock(
            argc, argv, QHostAddress(), QHostAddress::LocalHost, quint16(QByteArray(argv[2]).toUInt()));
    if (argc == 5 && qstrcmp(argv[1], knockFromFlag) == 0)
        return knock(argc, argv, QHostAddress(QString::fromLatin1(argv[2])),
            QHostAddress(QString::fromLatin1(argv[3])), quint16(QByteArray(argv[4]).toUInt()));
    QCoreApplication app(argc, argv);
    tst_TwoUsers test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_twousers.moc"
