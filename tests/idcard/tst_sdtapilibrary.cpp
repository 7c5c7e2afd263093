#include "idcard/IdCardHelper.h"
#include "idcard/SdtApiLibrary.h"
#include "shell/base/CheckedLibrary.h"
#include "shell/base/LibraryFile.h"
#include "shell/base/SharedRecords.h"
#include "tests/idcard/ReaderFixture.h"

#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const char childFolderVariable[] = "TST_SDTAPI_CHILD_FOLDER";

QString standInFile()
{
    return QStringLiteral(TOLVANE_BIN_DIR "/") + tolvane::libraryFileName(QStringLiteral("SDTAPI"));
}

#ifdef Q_OS_UNIX
// Whether the process has the file mapped, that is, loaded it (known on Linux only).
bool isMapped(const QString &file)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(QFile::encodeName(file));
}

// Under `root`: the program folder "program" and the folder "maker". The library's name in
// the program folder is the stand-in itself ("in place", also "under a folder others may
// write to", `root` then mode 0757), a link to "libSDTAPI.so.1" beside
// it ("link beside") or a link to the stand-in in "maker" ("link to maker"). The file linked
// to and its folder get the modes and owners given (an owner of -1 is left as created).
QString layOut(
    const QString &root, const QString &layout, int fileMode, int folderMode, int fileOwner, int folderOwner)
{
    const QString program = root + QStringLiteral("/program");
    const QString maker = root + QStringLiteral("/maker");
    if (!QDir().mkpath(program) || !QDir().mkpath(maker) || ::chmod(QFile::encodeName(program), 0755) != 0)
        return QString();
    const QString name = program + QStringLiteral("/libSDTAPI.so");
    QString real = name;
    if (layout == QLatin1String("link beside"))
        real = program + QStringLiteral("/libSDTAPI.so.1");
    else if (layout == QLatin1String("link to maker"))
        real = maker + QStringLiteral("/libSDTAPI.so");
    if (!QFile::copy(standInFile(), real) || (real != name && !QFile::link(real, name)))
        return QString();
    const QByteArray realFile = QFile::encodeName(real);
    const QByteArray realFolder = QFile::encodeName(QFileInfo(real).absolutePath());
    if (::chmod(realFile, mode_t(fileMode)) != 0 || ::chmod(realFolder, mode_t(folderMode)) != 0)
        return QString();
    // The folder above the program's: whoever may write there may swap the program's folder.
    if (layout == QLatin1String("under a folder others may write to")
        && ::chmod(QFile::encodeName(root).constData(), 0757) != 0)
        return QString();
    if (fileOwner >= 0 && ::chown(realFile, uid_t(fileOwner), gid_t(-1)) != 0)
        return QString();
    if (folderOwner >= 0 && ::chown(realFolder, uid_t(folderOwner), gid_t(-1)) != 0)
        return QString();
    return real;
}
#endif

} // namespace

class tst_SdtApiLibrary : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void missingLibrary();
    void everyReadReportsTheReaderAbsentWithoutLibrary();
    void missingFunctions();
    void loadsFromTheGivenFolder();
    void findsNoCopyOutsideTheProgramFolder_data();
    void findsNoCopyOutsideTheProgramFolder();
    void refusesFilesOthersCanChange_data();
    void refusesFilesOthersCanChange();
    void acceptsFilesOnlyRootOrTheUserCanChange_data();
    void acceptsFilesOnlyRootOrTheUserCanChange();
    void libraryPutInPlaceLaterIsTaken_data();
    void libraryPutInPlaceLaterIsTaken();
    void fileSwappedBetweenCheckAndLoadIsRefused_data();
    void fileSwappedBetweenCheckAndLoadIsRefused();
    void companionBesideTheLibraryIsFound_data();
    void companionBesideTheLibraryIsFound();

private:
    QTemporaryDir emptyFolder;
};

void tst_SdtApiLibrary::initTestCase()
{
    tolvane::registerSharedRecords();
    QVERIFY(emptyFolder.isValid());
}

void tst_SdtApiLibrary::loadsFromTheGivenFolder()
{
    LogCapture log;
    SdtApiLibrary library(QStringLiteral(TOLVANE_BIN_DIR));
    QVERIFY2(library.isUsable(), qPrintable(library.problem()));
    QCOMPARE(QFileInfo(library.fileName()).absolutePath(), QFileInfo(TOLVANE_BIN_DIR).canonicalFilePath());
    QCOMPARE(library.problem(), QString());
    QCOMPARE(log.linesWith("Card reader library").size(), 1);

    // The functions are the stand-in's: its built-in reader answers.
    ReaderFixture fixture;
    QVERIFY(fixture.isValid());
    QCOMPARE(library.initComm(1001), 1);
    QCOMPARE(library.authenticate(), 1);
    QCOMPARE(library.closeComm(), 1);
}

void tst_SdtApiLibrary::missingLibrary()
{
    LogCapture log;
    SdtApiLibrary library(emptyFolder.path());
    QVERIFY(!library.isUsable());
    QCOMPARE(library.fileName(), QString());
    QVERIFY2(library.problem().startsWith("SDTAPI not found"), qPrintable(library.problem()));
    const QStringList lines = log.linesWith("Card reader library");
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains("SDTAPI not found"), qPrintable(lines.first()));
    QCOMPARE(library.initComm(1001), 0);
    QCOMPARE(library.authenticate(), 0);
    int length = 0;
    QCOMPARE(library.readBaseMsgPhoto(nullptr, &length, nullptr), 0);
    QCOMPARE(library.closeComm(), 0);
}

void tst_SdtApiLibrary::missingFunctions()
{
    LogCapture log;
    SdtApiLibrary library(QStringLiteral(PARTIAL_SDTAPI_DIR));
    QVERIFY(!library.isUsable());
    QVERIFY2(
        library.problem().endsWith("lacks Authenticate, ReadBaseMsgPhoto"), qPrintable(library.problem()));
    const QStringList lines = log.linesWith("Card reader library");
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains("lacks Authenticate, ReadBaseMsgPhoto"), qPrintable(lines.first()));
    // What it has is not used either: the reader counts as absent.
    QCOMPARE(library.initComm(1001), 0);
    QCOMPARE(library.closeComm(), 0);
}

void tst_SdtApiLibrary::everyReadReportsTheReaderAbsentWithoutLibrary()
{
    // The process's own library, from a program folder without it.
    SdtApiLibrary::setProgramFolder(emptyFolder.path());
    LogCapture log;
    ReaderFixture fixture;
    QVERIFY(fixture.isValid());
    {
        IdCardHelper helper;
        QCOMPARE(log.linesWith("Card reader library").size(), 1);
        for (int i = 0; i < 2; ++i) {
            const ReaderFixture::Result page = ReaderFixture::readCard(helper);
            QCOMPARE(page.emissions, 1);
            QCOMPARE(page.type, 3);
            const ReaderFixture::Result client = ReaderFixture::readCardForClient(helper, "127.0.0.1", 5555);
            QCOMPARE(client.emissions, 1);
            QCOMPARE(client.type, 3);
            QCOMPARE(client.record.ip, QStringLiteral("127.0.0.1"));
            QCOMPARE(client.record.port, 5555);
        }
    }
    // Loaded once: a second reader object logs nothing new.
    IdCardHelper second;
    QCOMPARE(ReaderFixture::readCard(second).type, 3);
    QCOMPARE(log.linesWith("Card reader library").size(), 1);
}

// A copy on the library search path or in the working directory is never taken: the
// child process starts with both holding the stand-in.
void tst_SdtApiLibrary::findsNoCopyOutsideTheProgramFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("problem");

    QTest::newRow("program folder without it") << QString("<empty>") << QString("SDTAPI not found: no file");
    QTest::newRow("working directory") << QString(".") << QString("is not an absolute path");
    QTest::newRow("no folder") << QString("") << QString("is not an absolute path");
}

void tst_SdtApiLibrary::findsNoCopyOutsideTheProgramFolder()
{
    QFETCH(QString, folder);
    QFETCH(QString, problem);
    folder.replace(QLatin1String("<empty>"), emptyFolder.path());

    QTemporaryDir planted;
    QVERIFY(planted.isValid());
    QVERIFY(QFile::copy(standInFile(), planted.filePath(tolvane::libraryFileName(QStringLiteral("SDTAPI")))));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
#ifdef Q_OS_WIN
    const QString searchPath = QStringLiteral("PATH");
    const QChar separator = QLatin1Char(';');
#else
    const QString searchPath = QStringLiteral("LD_LIBRARY_PATH");
    const QChar separator = QLatin1Char(':');
#endif
    environment.insert(
        searchPath, QDir::toNativeSeparators(planted.path()) + separator + environment.value(searchPath));
    environment.insert(
        QLatin1String(childFolderVariable), folder.isEmpty() ? QStringLiteral("<none>") : folder);

    QProcess child;
    child.setProcessEnvironment(environment);
    child.setWorkingDirectory(planted.path());
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY2(child.waitForFinished(60000), qPrintable(child.errorString()));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    const QString log = QString::fromUtf8(child.readAllStandardError());
    QCOMPARE(child.exitCode(), 0);
    // The copy is there to be found: a load by name alone takes it.
    QVERIFY2(output.contains("search finds 1"), qPrintable(output));
    QVERIFY2(output.contains("usable 0"), qPrintable(output));
    QVERIFY2(output.contains(problem), qPrintable(output));
    QVERIFY2(log.contains("Card reader library unusable") && log.contains(problem), qPrintable(log));
}

// What group or others can change, or a third user owns, could be anyone's code: refused
// before loading, with the reason in the log.
void tst_SdtApiLibrary::refusesFilesOthersCanChange_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("fileOwner");
    QTest::addColumn<int>("folderOwner");
    QTest::addColumn<QString>("reason");

    QTest::newRow("library writable by all")
        << QString("in place") << 0777 << 0755 << -1 << -1
        << QString("file <file> is writable by group or others (mode 0777)");
    QTest::newRow("library writable by group")
        << QString("in place") << 0775 << 0755 << -1 << -1
        << QString("file <file> is writable by group or others (mode 0775)");
    QTest::newRow("folder writable by others")
        << QString("in place") << 0755 << 0757 << -1 << -1
        << QString("folder <folder> is writable by group or others (mode 0757)");
    QTest::newRow("folder writable by all, sticky")
        << QString("in place") << 0755 << 01777 << -1 << -1
        << QString("folder <folder> is writable by group or others (mode 1777)");
    QTest::newRow("library of another user")
        << QString("in place") << 0755 << 0755 << 65534 << -1
        << QString("file <file> belongs to user 65534, neither root nor the running user");
    QTest::newRow("folder of another user")
        << QString("in place") << 0755 << 0755 << -1 << 65534
        << QString("folder <folder> belongs to user 65534, neither root nor the running user");
    QTest::newRow("link to a file beside it writable by all")
        << QString("link beside") << 0777 << 0755 << -1 << -1
        << QString("file <file> is writable by group or others (mode 0777)");
    QTest::newRow("link into a folder writable by others")
        << QString("link to maker") << 0755 << 0757 << -1 << -1
        << QString("folder <folder> is writable by group or others (mode 0757)");
    QTest::newRow("link to a file of another user")
        << QString("link to maker") << 0755 << 0755 << 65534 << -1
        << QString("file <file> belongs to user 65534, neither root nor the running user");
    QTest::newRow("folder above the program's writable by others")
        << QString("under a folder others may write to") << 0755 << 0755 << -1 << -1
        << QString("folder <root> is writable by group or others (mode 0757)");
}

void tst_SdtApiLibrary::refusesFilesOthersCanChange()
{
#ifndef Q_OS_UNIX
    QSKIP("File modes and owners are POSIX's");
#else
    QFETCH(QString, layout);
    QFETCH(int, fileMode);
    QFETCH(int, folderMode);
    QFETCH(int, fileOwner);
    QFETCH(int, folderOwner);
    QFETCH(QString, reason);
    if ((fileOwner >= 0 || folderOwner >= 0) && geteuid() != 0)
        QSKIP("Giving a file to another user needs root");

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString real = layOut(root.path(), layout, fileMode, folderMode, fileOwner, folderOwner);
    QVERIFY(!real.isEmpty());
    reason.replace(QLatin1String("<file>"), real);
    reason.replace(QLatin1String("<folder>"), QFileInfo(real).absolutePath());
    reason.replace(QLatin1String("<root>"), root.path());

    LogCapture log;
    SdtApiLibrary library(root.filePath(QStringLiteral("program")));
    QVERIFY(!library.isUsable());
    QCOMPARE(library.fileName(), QString());
    QCOMPARE(library.problem(), QStringLiteral("SDTAPI refused: ") + reason);
    const QStringList lines = log.linesWith("Card reader library");
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(reason), qPrintable(lines.first()));
    // Refused before loading: its start-up code never ran.
    QVERIFY(!isMapped(real));
    QCOMPARE(library.initComm(1001), 0);
#endif
}

// A versioned file beside the name, or a maker's folder that only root or the user can
// change, is as good as the file in place; what is loaded is the file the link leads to.
void tst_SdtApiLibrary::acceptsFilesOnlyRootOrTheUserCanChange_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("fileMode");

    QTest::newRow("library of the running user") << QString("in place") << 0755;
    QTest::newRow("read-only library") << QString("in place") << 0444;
    QTest::newRow("link to a file beside it") << QString("link beside") << 0755;
    QTest::newRow("link to a maker's folder") << QString("link to maker") << 0755;
}

void tst_SdtApiLibrary::acceptsFilesOnlyRootOrTheUserCanChange()
{
#ifndef Q_OS_UNIX
    QSKIP("File modes and owners are POSIX's");
#else
    QFETCH(QString, layout);
    QFETCH(int, fileMode);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString real = layOut(root.path(), layout, fileMode, 0755, -1, -1);
    QVERIFY(!real.isEmpty());

    LogCapture log;
    SdtApiLibrary library(root.filePath(QStringLiteral("program")));
    QVERIFY2(library.isUsable(), qPrintable(library.problem()));
    QCOMPARE(library.fileName(), QFileInfo(real).canonicalFilePath());
    QCOMPARE(library.problem(), QString());
    QCOMPARE(log.linesWith("Card reader library loaded").size(), 1);
    QVERIFY(isMapped(library.fileName()) || !QFile::exists(QStringLiteral("/proc/self/maps")));
#endif
}

void tst_SdtApiLibrary::libraryPutInPlaceLaterIsTaken_data()
{
    QTest::addColumn<int>("retryIntervalMs");
    QTest::addColumn<bool>("takenAtOnce");

    QTest::newRow("the last try long enough ago") << 0 << true;
    QTest::newRow("the last try a moment ago") << 3600 * 1000 << false;
}

// The deployer puts the maker's library beside the running program: the next
// read takes it, unless the last try was only a moment ago.
void tst_SdtApiLibrary::libraryPutInPlaceLaterIsTaken()
{
    QFETCH(int, retryIntervalMs);
    QFETCH(bool, takenAtOnce);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    SdtApiLibrary library(folder.path(), retryIntervalMs);
    QVERIFY(!library.isUsable());
    const QString before = library.problem();
    LogCapture log;
    // Without the file a try changes nothing and says nothing new.
    QVERIFY(!library.loadIfMissing());
    QVERIFY(log.linesWith(QStringLiteral("Card reader library")).isEmpty());

    const QString placed = folder.filePath(QFileInfo(standInFile()).fileName());
    QVERIFY(QFile::copy(standInFile(), placed));
    QCOMPARE(library.loadIfMissing(), takenAtOnce);
    QCOMPARE(library.isUsable(), takenAtOnce);
    if (!takenAtOnce) {
        QCOMPARE(library.problem(), before);
        return;
    }
    QCOMPARE(library.problem(), QString());
    QCOMPARE(library.initComm(1001), 1);
    QCOMPARE(log.linesWith(QStringLiteral("Card reader library loaded")).size(), 1);
}

void tst_SdtApiLibrary::fileSwappedBetweenCheckAndLoadIsRefused_data()
{
    QTest::addColumn<QString>("swap");

    QTest::newRow("another library renamed over the file") << QString("file");
    QTest::newRow("a link to another library in the file's place") << QString("link");
    QTest::newRow("the program folder swapped for a link") << QString("folder");
}

// Someone who could write where the library lies swaps it after its check:
// what is loaded is not the file checked, so it is unloaded and refused, and
// every read reports the reader absent. The library swapped in works: taken,
// it would pass for the reader.
void tst_SdtApiLibrary::fileSwappedBetweenCheckAndLoadIsRefused()
{
#ifndef Q_OS_LINUX
    QSKIP("Device and inode of the mapped file are Linux's");
#else
    QFETCH(QString, swap);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString program = root.filePath(QStringLiteral("program"));
    const QString other = root.filePath(QStringLiteral("other"));
    const QString file = program + QStringLiteral("/libSDTAPI.so");
    const QString otherFile = other + QStringLiteral("/libSDTAPI.so");
    QVERIFY(QDir().mkpath(program) && QDir().mkpath(other));
    QVERIFY(QFile::copy(standInFile(), file) && QFile::copy(standInFile(), otherFile));

    QStringList swapped;
    CheckedLibrary::setBetweenCheckAndLoad([&](const QString &checked) {
        swapped << checked;
        if (swap == QLatin1String("file"))
            QVERIFY(::rename(QFile::encodeName(otherFile), QFile::encodeName(checked)) == 0);
        else if (swap == QLatin1String("link"))
            QVERIFY(QFile::remove(checked) && QFile::link(otherFile, checked));
        else
            QVERIFY(
                QDir().rename(program, program + QStringLiteral(".checked")) && QFile::link(other, program));
    });
    LogCapture log;
    SdtApiLibrary library(program);
    CheckedLibrary::setBetweenCheckAndLoad(nullptr);

    QCOMPARE(swapped, QStringList {file});
    QVERIFY(!library.isUsable());
    QCOMPARE(library.fileName(), QString());
    QVERIFY2(
        library.problem().startsWith(
            QStringLiteral("SDTAPI refused: %1 was replaced between its check and its loading").arg(file)),
        qPrintable(library.problem()));
    const QStringList lines = log.linesWith("Card reader library unusable");
    QCOMPARE(lines.size(), 1);
    QVERIFY2(
        lines.first().contains("was replaced between its check and its loading"), qPrintable(lines.first()));
    // Unloaded again, and the card service answers as without a reader.
    QVERIFY(!isMapped(root.path()));
    QCOMPARE(library.initComm(1001), 0);
    QCOMPARE(library.authenticate(), 0);
#endif
}

void tst_SdtApiLibrary::companionBesideTheLibraryIsFound_data()
{
    QTest::addColumn<QString>("layout");

    QTest::newRow("in the program folder") << QString("in place");
    QTest::newRow("linked to a maker's folder") << QString("link to maker");
}

// A maker's library that loads its companion from beside itself ($ORIGIN)
// keeps working: it is loaded by its own full path, links resolved.
void tst_SdtApiLibrary::companionBesideTheLibraryIsFound()
{
#ifndef ORIGIN_SDTAPI_DIR
    QSKIP("$ORIGIN is the ELF loader's");
#else
    QFETCH(QString, layout);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString program = root.filePath(QStringLiteral("program"));
    const QString maker
        = layout == QLatin1String("in place") ? program : root.filePath(QStringLiteral("maker"));
    QVERIFY(QDir().mkpath(program) && QDir().mkpath(maker));
    for (const QString &name : {QStringLiteral("libSDTAPI.so"), QStringLiteral("libSdtCompanion.so")})
        QVERIFY(QFile::copy(QStringLiteral(ORIGIN_SDTAPI_DIR "/") + name, maker + QLatin1Char('/') + name));
    if (maker != program)
        QVERIFY(
            QFile::link(maker + QStringLiteral("/libSDTAPI.so"), program + QStringLiteral("/libSDTAPI.so")));

    // In a process of its own: a companion an earlier row loaded would be taken again by its name.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(childFolderVariable), program);
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY2(child.waitForFinished(60000), qPrintable(child.errorString()));
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    QCOMPARE(child.exitCode(), 0);
    QVERIFY2(output.contains("usable 1"), qPrintable(output));
    // The companion's answer, from the companion beside the library.
    QVERIFY2(output.contains("initComm 7"), qPrintable(output));
    QVERIFY2(output.contains("companion " + maker + "/libSdtCompanion.so"), qPrintable(output));
#endif
}

// The child process of findsNoCopyOutsideTheProgramFolder: loads from the folder named and
// says what it got.
static int loadInChild(const QString &folder)
{
    SdtApiLibrary library(folder == QLatin1String("<none>") ? QString() : folder);
    QLibrary bySearch(QStringLiteral("SDTAPI"));
    const bool found = bySearch.load();
    QTextStream out(stdout);
    out << "usable " << int(library.isUsable()) << "\nproblem " << library.problem() << "\nsearch finds "
        << int(found) << "\ninitComm " << library.initComm(1001) << '\n';
    // Where the companion of companionBesideTheLibraryIsFound came from.
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (maps.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : maps.readAll().split('\n')) {
            if (line.endsWith("/libSdtCompanion.so"))
                out << "companion " << line.mid(line.indexOf('/')) << '\n';
        }
    }
    return 0;
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString childFolder = qEnvironmentVariable(childFolderVariable);
    if (!childFolder.isEmpty())
        return loadInChild(childFolder);
    tst_SdtApiLibrary test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sdtapilibrary.moc"
