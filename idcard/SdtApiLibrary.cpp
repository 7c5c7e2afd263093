/*
 * Loads the reader library by full path from one absolute folder, resolves its four functions and
 * forwards calls to them only while the atomic usable flag is set. The constructor makes the first
 * attempt, and loadIfMissing retries from the reading thread no more often than retryIntervalMs,
 * timed by lastAttempt. Each failed step writes its reason into missing under problemMutex, so
 * problem() can be read from any thread, and a successful load clears it. instance() builds one
 * function-local object from programFolder(), so setProgramFolder only counts when it is called
 * before the first instance().
 */
#include "idcard/SdtApiLibrary.h"

#include "shell/base/LibraryFile.h"
#include "shell/base/ProgramDirectory.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

const char libraryName[] = "SDTAPI";

// An empty override means none was set, and programFolder falls back to the application's own
// folder.
QString &programFolderOverride()
{
    static QString folder;
    return folder;
}

QString programFolder()
{
    if (!programFolderOverride().isEmpty())
        return programFolderOverride();
    // The bridge worker may create the reader before the application object exists.
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                        : tolvane::programDirectory();
}

} // namespace

SdtApiLibrary::SdtApiLibrary(const QString &libraryFolder, int retryMs)
    : folder(libraryFolder)
    , retryIntervalMs(retryMs)
{
    lastAttempt.start();
    const bool loaded = load(libraryFolder);
    usable.store(loaded, std::memory_order_release);
    if (loaded)
        qInfo() << "Card reader library loaded:" << library.fileName();
    else
        qWarning() << "Card reader library unusable, every card read reports the reader absent:" << problem();
}

// With the default 3000 ms interval, a read 1 s after a failed attempt returns false without
// touching the disk, while one at 3.5 s restarts the timer and loads again.
bool SdtApiLibrary::loadIfMissing()
{
    if (isUsable())
        return true;
    if (lastAttempt.elapsed() < retryIntervalMs)
        return false;
    lastAttempt.restart();
    // The reason from before the attempt, compared afterwards so that an unchanged reason is not
    // logged a second time.
    const QString before = problem();
    if (!load(folder)) {
        // Said once for each new reason, not at every read.
        if (problem() != before)
            qWarning() << "Card reader library still unusable:" << problem();
        return false;
    }
    // The release store pairs with the acquire load in isUsable, so a thread that sees true also
    // sees the resolved function pointers.
    usable.store(true, std::memory_order_release);
    qInfo() << "Card reader library loaded:" << library.fileName();
    return true;
}

QString SdtApiLibrary::problem() const
{
    QMutexLocker locker(&problemMutex);
    return missing;
}

SdtApiLibrary::~SdtApiLibrary() = default;

SdtApiLibrary &SdtApiLibrary::instance()
{
    static SdtApiLibrary library(programFolder());
    return library;
}

void SdtApiLibrary::setProgramFolder(const QString &folder)
{
    programFolderOverride() = folder;
}

QString SdtApiLibrary::fileName() const
{
    return library.isLoaded() ? library.fileName() : QString();
}

bool SdtApiLibrary::load(const QString &libraryFolder)
{
    const QString name = QLatin1String(libraryName);
    // Stores the reason under the mutex and yields false, so each early return both fails the load
    // and explains why.
    const auto refuse = [this](const QString &why) {
        QMutexLocker locker(&problemMutex);
        missing = why;
        return false;
    };
    // A relative libraryFolder would be the working directory's, which anyone may choose.
    if (libraryFolder.isEmpty() || !QDir::isAbsolutePath(libraryFolder)) {
        return refuse(
            QStringLiteral("%1 not loaded: the program libraryFolder \"%2\" is not an absolute path")
                .arg(name, libraryFolder));
    }
    const QString path
        = QDir::cleanPath(QDir(libraryFolder).absoluteFilePath(tolvane::libraryFileName(name)));
    if (!QFileInfo::exists(path)) {
        return refuse(QStringLiteral("%1 not found: no file %2 (no other place is searched)")
                          .arg(name, QDir::toNativeSeparators(path)));
    }
    // Checked before loading: loading already runs the library's own start-up code.
    QString why;
    if (!library.load(path, &why))
        return refuse(QStringLiteral("%1 refused: %2").arg(name, why));
    // resolveFunctions writes its own reason and unloads the file, so refuse is not called here.
    if (!resolveFunctions())
        return false;
    QMutexLocker locker(&problemMutex);
    missing.clear();
    return true;
}

bool SdtApiLibrary::resolveFunctions()
{
    QStringList absent;
    // Collects every name that is not found, so one message lists all absent functions, for
    // example "lacks InitComm, CloseComm".
    auto resolve = [&](const char *name) {
        const QFunctionPointer function = library.resolve(name);
        if (!function)
            absent << QLatin1String(name);
        return function;
    };
    initCommFunction = reinterpret_cast<InitCommFunction>(resolve("InitComm"));
    authenticateFunction = reinterpret_cast<AuthenticateFunction>(resolve("Authenticate"));
    readBaseMsgPhotoFunction = reinterpret_cast<ReadBaseMsgPhotoFunction>(resolve("ReadBaseMsgPhoto"));
    closeCommFunction = reinterpret_cast<CloseCommFunction>(resolve("CloseComm"));
    if (absent.isEmpty())
        return true;

    {
        QMutexLocker locker(&problemMutex);
        missing = QStringLiteral("%1 lacks %2").arg(library.fileName(), absent.join(QStringLiteral(", ")));
    }
    // All four pointers are cleared and the library is unloaded, so a partly resolved set never
    // remains and usable stays false.
    initCommFunction = nullptr;
    authenticateFunction = nullptr;
    readBaseMsgPhotoFunction = nullptr;
    closeCommFunction = nullptr;
    library.unload();
    return false;
}

// Checks usable before each call, so no forwarder calls through a null pointer; without the
// library each reports 0.
int SdtApiLibrary::initComm(int port) const
{
    return usable ? initCommFunction(port) : 0;
}

int SdtApiLibrary::authenticate() const
{
    return usable ? authenticateFunction() : 0;
}

int SdtApiLibrary::readBaseMsgPhoto(unsigned char *message, int *length, char *directory) const
{
    return usable ? readBaseMsgPhotoFunction(message, length, directory) : 0;
}

int SdtApiLibrary::closeComm() const
{
    return usable ? closeCommFunction() : 0;
}
