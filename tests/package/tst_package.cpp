#include "tests/testlib/WsTestClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

#include <unistd.h>

namespace {

const QString builtInCardId = QStringLiteral("99000019900101001X");
const QString windowTitle = QStringLiteral("身份证人脸信息采集程序");
const QString programFolder = QStringLiteral("usr/lib/tolvane");
// The user that runs the unpacked program: nobody.
const char *const userId = "65534";
const char pageFlag[] = "--page";

// A page of whoever runs it: asks Tolvane on 10080 for the card and the
// status and writes the two replies, a line each.
int actAsPage(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    WsTestClient page;
    if (!page.open(10080))
        return 1;
    page.send(QStringLiteral("ID_CARD_RED"));
    if (!page.waitForMessages(1, 15000))
        return 2;
    page.send(QStringLiteral("TOLVANE_STATUS"));
    if (!page.waitForMessages(2, 15000))
        return 3;
    for (const QString &message : page.messages)
        std::printf("%s\n", message.toUtf8().constData());
    return 0;
}

struct Run
{
    int exitCode = -1;
    QString output;
};

Run run(const QString &program, const QStringList &arguments, const QString &workDir = QString(),
    int timeoutMs = 120000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!workDir.isEmpty())
        process.setWorkingDirectory(workDir);
    process.start(program, arguments);
    Run result;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        result.output = QStringLiteral("%1 did not finish").arg(program);
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = QString::fromUtf8(process.readAll());
    return result;
}

bool setMode(const QString &path, QFileDevice::Permissions permissions)
{
    return QFile::setPermissions(path, permissions);
}

const QFileDevice::Permissions openFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner
    | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
    | QFileDevice::ExeOther;

} // namespace

// The package as `make package` builds it, then as a deployer meets it.
class tst_Package : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void holdsTheProgramAndItsEntries();
    void desktopEntries_data();
    void desktopEntries();
    void lintianFindsNoErrorOrWarning();
    void installedProgramRunsForAnUnprivilegedUser();

private:
    QString desktopEntry(const QString &path) const;

    QTemporaryDir work;
    QString deb;
    QString unpacked;
};

void tst_Package::initTestCase()
{
    QVERIFY(work.isValid());
    const Run cpack = run(QStringLiteral(CPACK_EXE),
        {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"),
            work.filePath(QStringLiteral("deb"))},
        QStringLiteral(TOLVANE_BUILD_DIR));
    QVERIFY2(cpack.exitCode == 0, qPrintable(cpack.output));
    const QStringList debs = QDir(work.filePath(QStringLiteral("deb")))
                                 .entryList({QStringLiteral("tolvane_*.deb")}, QDir::Files);
    QCOMPARE(debs.size(), 1);
    deb = work.filePath(QStringLiteral("deb/") + debs.first());

    unpacked = work.filePath(QStringLiteral("root"));
    const Run extract = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb, unpacked});
    QVERIFY2(extract.exitCode == 0, qPrintable(extract.output));
}

void tst_Package::holdsTheProgramAndItsEntries()
{
    const Run listing = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), deb});
    QVERIFY2(listing.exitCode == 0, qPrintable(listing.output));
    QStringList files;
    for (const QString &line : listing.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // "-rwxr-xr-x root/root 654728 2026-01-01 10:00 ./usr/bin/tolvane", a link with " -> target"
        const QStringList columns = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (columns.size() >= 6 && !columns.at(5).endsWith(QLatin1Char('/')))
            files << columns.at(5).mid(2);
        QVERIFY2(columns.value(1) == QLatin1String("root/root"), qPrintable(line));
    }
    for (const char *file : {"usr/bin/tolvane", "usr/lib/tolvane/Tolvane", "usr/lib/tolvane/libPellix.so",
             "usr/lib/tolvane/libTolvaneBase.so", "usr/lib/tolvane/libTolvaneConfig.so",
             "usr/lib/tolvane/libTolvaneHttp.so", "usr/lib/tolvane/libTolvaneFace.so",
             "usr/lib/tolvane/face.png", "usr/lib/tolvane/shape_predictor_5_face_landmarks.dat",
             "usr/lib/tolvane/Setup.ini", "usr/include/tolvane/pellix.h",
             "usr/share/applications/tolvane.desktop", "etc/xdg/autostart/tolvane.desktop",
             "etc/tolvane/Setup.ini", "usr/share/icons/hicolor/256x256/apps/tolvane.png",
             "usr/share/doc/tolvane/copyright", "usr/share/doc/tolvane/changelog.gz",
             "usr/share/man/man1/tolvane.1.gz"})
        QVERIFY2(files.contains(QLatin1String(file)), file);
    // The stand-ins are for trying the build, not for a workstation; the
    // maker's reader library is the deployer's to put beside the program.
    // Nor does it carry the 68-point landmark model, whose training data
    // excludes commercial use.
    for (const QString &file : qAsConst(files))
        QVERIFY2(!file.contains(QRegularExpression(
                     QStringLiteral("SDTAPI|facestandin|facedemo|democlip|68_face_landmarks"))),
            qPrintable(file));

    // The program reads the sample settings under /etc; both are edited
    // there, so an update keeps a deployer's changes.
    QCOMPARE(QFileInfo(unpacked + QStringLiteral("/usr/lib/tolvane/Setup.ini")).symLinkTarget(),
        QStringLiteral("/etc/tolvane/Setup.ini"));
    const Run control
        = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--info"), deb, QStringLiteral("conffiles")});
    QCOMPARE(control.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
        (QStringList {
            QStringLiteral("/etc/tolvane/Setup.ini"), QStringLiteral("/etc/xdg/autostart/tolvane.desktop")}));
    // Its texts are Chinese: a font with the glyphs comes with it.
    const Run depends
        = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), deb, QStringLiteral("Depends")});
    QVERIFY2(
        depends.output.contains(QStringLiteral("fonts-wqy-microhei | fonts-noto-cjk | fonts-wqy-zenhei")),
        qPrintable(depends.output));
    // dlib is inside the face library: no dlib package, which would bring libdlib-data.
    QVERIFY2(!depends.output.contains(QStringLiteral("dlib")), qPrintable(depends.output));
}

QString tst_Package::desktopEntry(const QString &path) const
{
    QFile file(unpacked + QLatin1Char('/') + path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void tst_Package::desktopEntries_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("menu") << "usr/share/applications/tolvane.desktop";
    QTest::newRow("autostart") << "etc/xdg/autostart/tolvane.desktop";
}

void tst_Package::desktopEntries()
{
    QFETCH(QString, path);
    const QStringList lines = desktopEntry(path).split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), QStringLiteral("[Desktop Entry]"));
    // TryExec: once the package is removed, the autostart entry (a conffile
    // that stays until the purge) launches nothing.
    for (const QString &line : {QStringLiteral("Type=Application"),
             QStringLiteral("TryExec=/usr/bin/tolvane"), QStringLiteral("Exec=tolvane"),
             QStringLiteral("Icon=tolvane"), QStringLiteral("Name[zh_CN]=") + windowTitle})
        QVERIFY2(lines.contains(line), qPrintable(line));
    QVERIFY(lines.contains(QStringLiteral("Name=ID Card and Face Information Collection")));
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (!validator.isEmpty()) {
        const Run validation = run(validator, {unpacked + QLatin1Char('/') + path});
        QVERIFY2(
            validation.exitCode == 0 && validation.output.trimmed().isEmpty(), qPrintable(validation.output));
    }
}

void tst_Package::lintianFindsNoErrorOrWarning()
{
    const QString lintian = QStandardPaths::findExecutable(QStringLiteral("lintian"));
    if (lintian.isEmpty())
        QSKIP("lintian is not installed (make test installs it)");
    const Run check = run(lintian, {QStringLiteral("--tag-display-limit"), QStringLiteral("0"), deb});
    QVERIFY2(check.exitCode == 0 || check.exitCode == 2, qPrintable(check.output));
    const QStringList errors
        = check.output.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^[EW]: ")));
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));

#ifdef TOLVANE_WITH_SANITIZERS
    // The sanitizers replace the fortified functions; such a build is not hardened.
    return;
#endif
    // The hardening a Debian package is expected to have, and stripped binaries.
    const Run pedantic = run(lintian,
        {QStringLiteral("--pedantic"), QStringLiteral("-I"), QStringLiteral("--tag-display-limit"),
            QStringLiteral("0"), deb});
    const QStringList missing
        = pedantic.output.split(QLatin1Char('\n'))
              .filter(QRegularExpression(
                  QStringLiteral("hardening-no-bindnow|hardening-no-fortify-functions|hardening-no-relro|"
                                 "binary-has-unneeded-section|unstripped-binary")));
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n'))));
}

// Unpacked into a folder owned by root that nobody else may write to, with
// the reader stand-in beside the program as a deployer puts the maker's
// library, and started by an unprivileged user from that folder: it says
// where it writes, writes there, and serves the card with its photo.
void tst_Package::installedProgramRunsForAnUnprivilegedUser()
{
    if (geteuid() != 0)
        QSKIP("starts the program as another user, which takes root");
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        QSKIP("setpriv (util-linux) is missing");

    const QString folder = unpacked + QLatin1Char('/') + programFolder;
    QVERIFY(QFile::copy(
        QStringLiteral(TOLVANE_BIN_DIR "/libSDTAPI.so"), folder + QStringLiteral("/libSDTAPI.so")));
    const QString home = work.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(home + QStringLiteral("/tmp")));
    QVERIFY(QDir().mkpath(home + QStringLiteral("/.local/share/Tolvane")));
    // The user's own settings are read after the program's: no second port.
    QFile userSettings(home + QStringLiteral("/.local/share/Tolvane/Setup.ini"));
    QVERIFY(userSettings.open(QIODevice::WriteOnly));
    userSettings.write("[base]\nextraPort=0\n");
    userSettings.close();
    for (const QString &path : {home, home + QStringLiteral("/tmp"), home + QStringLiteral("/.local"),
             home + QStringLiteral("/.local/share"), home + QStringLiteral("/.local/share/Tolvane"),
             userSettings.fileName()})
        QVERIFY(
            run(QStringLiteral("chown"), {QStringLiteral("%1:%1").arg(QLatin1String(userId)), path}).exitCode
            == 0);
    // The temporary folder is the owner's alone; the user needs to pass through it.
    QVERIFY(setMode(work.path(), openFolder));
    QVERIFY(setMode(unpacked, openFolder));

    QProcess program;
    program.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("TMPDIR"), home + QStringLiteral("/tmp"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // In sanitizer builds the program needs the suppressions of the test run,
    // from a copy the user can read (the source tree may lie below root's home).
    const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
    for (const char *name :
        {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "OPENCV_VIDEOIO_PRIORITY_GPHOTO2"}) {
        if (!own.contains(QLatin1String(name)))
            continue;
        QString value = own.value(QLatin1String(name));
        const QRegularExpressionMatch suppressions
            = QRegularExpression(QStringLiteral("suppressions=([^:]+)")).match(value);
        if (suppressions.hasMatch()) {
            const QString copy = work.filePath(QStringLiteral("%1.supp").arg(QLatin1String(name)));
            QVERIFY(QFile::copy(suppressions.captured(1), copy));
            QVERIFY(QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::ReadOther));
            value.replace(suppressions.capturedStart(1), suppressions.capturedLength(1), copy);
        }
        env.insert(QLatin1String(name), value);
    }
    program.setProcessEnvironment(env);
    // Started from the unwritable folder itself, as a desktop that ignores
    // the launcher's folder would.
    program.setWorkingDirectory(folder);
    program.start(setpriv,
        {QStringLiteral("--reuid=") + QLatin1String(userId),
            QStringLiteral("--regid=") + QLatin1String(userId), QStringLiteral("--clear-groups"),
            QStringLiteral("--"), folder + QStringLiteral("/Tolvane")});
    QVERIFY(program.waitForStarted());

    const QString dataFolder = home + QStringLiteral("/.local/share/Tolvane");
    const QString runLog = dataFolder + QStringLiteral("/log/RunLog.log");
    auto logText = [&runLog] {
        QFile file(runLog);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    QTRY_VERIFY2_WITH_TIMEOUT(
        logText().contains(QStringLiteral("port is : 10080 ")) || program.state() == QProcess::NotRunning,
        qPrintable(logText()), 15000);
    QVERIFY2(program.state() == QProcess::Running, qPrintable(QString::fromUtf8(program.readAll())));
    QVERIFY2(logText().contains(QStringLiteral("is read-only for this user")), qPrintable(logText()));

    // The page is the user's own (Tolvane serves no other user's programs): a
    // copy of this test program, run as that user, asks and tells the replies.
    const QString pageProgram = work.filePath(QStringLiteral("page"));
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), pageProgram));
    QVERIFY(QFile::setPermissions(pageProgram,
        QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther | QFileDevice::ExeOther));
    QProcess page;
    page.setProcessEnvironment(env);
    page.start(setpriv,
        {QStringLiteral("--reuid=") + QLatin1String(userId),
            QStringLiteral("--regid=") + QLatin1String(userId), QStringLiteral("--clear-groups"),
            QStringLiteral("--"), pageProgram, QLatin1String(pageFlag)});
    QVERIFY(page.waitForFinished(30000));
    QCOMPARE(page.exitCode(), 0);
    const QList<QByteArray> replies = page.readAllStandardOutput().trimmed().split('\n');
    QCOMPARE(replies.size(), 2);
    const QJsonObject card = QJsonDocument::fromJson(replies.first()).object();
    QCOMPARE(card.value(QStringLiteral("IDCard")).toString(), builtInCardId);
    QVERIFY2(!card.value(QStringLiteral("ImgCode")).toString().isEmpty(), "the card came without its photo");
    QVERIFY(QFileInfo::exists(
        dataFolder + QStringLiteral("/cardphoto/") + builtInCardId + QStringLiteral(".jpg")));

    const QJsonObject status = QJsonDocument::fromJson(replies.at(1)).object();
    QCOMPARE(status.value(QStringLiteral("reader")), QJsonValue(true));
    QCOMPARE(status.value(QStringLiteral("ports")).toArray(), QJsonArray {10080});

    program.terminate();
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(logText().contains(QStringLiteral("CardInfo is:")));
    // Nothing was written into the program's folder.
    QDirIterator files(
        folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDirIterator::Subdirectories);
    QStringList written;
    while (files.hasNext())
        written << QFileInfo(files.next()).fileName();
    written.sort();
    QCOMPARE(written,
        (QStringList {QStringLiteral("Setup.ini"), QStringLiteral("Tolvane"), QStringLiteral("face.png"),
            QStringLiteral("libPellix.so"), QStringLiteral("libSDTAPI.so"),
            QStringLiteral("libTolvaneBase.so"), QStringLiteral("libTolvaneConfig.so"),
            QStringLiteral("libTolvaneFace.so"), QStringLiteral("libTolvaneHttp.so"),
            QStringLiteral("shape_predictor_5_face_landmarks.dat")}));
}

int main(int argc, char **argv)
{
    if (argc == 2 && qstrcmp(argv[1], pageFlag) == 0)
        return actAsPage(argc, argv);
    QCoreApplication app(argc, argv);
    tst_Package test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_package.moc"
