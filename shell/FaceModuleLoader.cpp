/*
 * Opens the face library on first demand and creates pages from the entry description it
 * publishes. createPage() runs load() once. load() checks that the file exists, loads it through
 * CheckedLibrary, resolves the entry function, and accepts its description only when both the
 * interface number and the version string equal the program's. The first failing step is recorded
 * through fail(). setProgramFolder() replaces the program folder for the whole process.
 */
#include "shell/FaceModuleLoader.h"

#include "face/FacePageInterface.h"
#include "shell/base/ProgramDirectory.h"
#include "shell/base/Version.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <cstring>

namespace {

QString &programFolderOverride()
{
    static QString folder;
    return folder;
}

} // namespace

QString FaceModuleLoader::programFolder()
{
    // An empty override, even one set on purpose, means the program's own directory.
    return programFolderOverride().isEmpty() ? tolvane::programDirectory() : programFolderOverride();
}

void FaceModuleLoader::setProgramFolder(const QString &folder)
{
    programFolderOverride() = folder;
}

FaceModuleLoader::FaceModuleLoader(const QString &libraryFolder, const QString &libraryFileName)
    : folder(libraryFolder)
    , fileName(libraryFileName)
{
}

// The library is never unloaded: its code may still run in threads the
// process ends around.
FaceModuleLoader::~FaceModuleLoader() = default;

QString FaceModuleLoader::path() const
{
    return QDir(folder).absoluteFilePath(fileName);
}

FacePage *FaceModuleLoader::createPage(QWidget *parent, FacePageHost *host)
{
    // tried is set at the start of load(), so a failed load is not attempted again on later calls.
    if (!tried)
        load();
    if (!entry)
        return nullptr;
    return static_cast<const FaceModule::Entry *>(entry)->createPage(parent, host);
}

void FaceModuleLoader::fail(Failure failure, const QString &why)
{
    failed = failure;
    reason = why;
    qWarning().noquote() << QStringLiteral("Face library unusable, the face page cannot work: %1").arg(why);
}

void FaceModuleLoader::load()
{
    tried = true;
    const QString wanted = path();
    if (!QFileInfo::exists(wanted)) {
        fail(Failure::Unusable, QStringLiteral("%1 is missing").arg(wanted));
        return;
    }
    QString why;
    if (!library.load(wanted, &why)) {
        fail(Failure::Unusable, why);
        return;
    }
    const QString file = library.fileName();
    // The resolved symbol is taken to be the module's entry function; a missing symbol gives null.
    auto entryFunction = reinterpret_cast<FaceModule::EntryFunction>(library.resolve(FaceModule::entryName));
    if (!entryFunction) {
        fail(Failure::Unusable,
            QStringLiteral("%1 has no %2").arg(file, QLatin1String(FaceModule::entryName)));
        return;
    }
    const FaceModule::Entry *const description = entryFunction();
    // A null description is reported as interface -1 in the message.
    if (!description || description->interfaceNumber != FaceModule::interfaceNumber) {
        fail(Failure::Mismatch,
            QStringLiteral("%1 has interface %2, the program %3")
                .arg(file)
                .arg(description ? description->interfaceNumber : -1)
                .arg(FaceModule::interfaceNumber));
        return;
    }
    // The versions must match exactly as strings, so a library from another build is refused even
    // when its interface number is the same.
    if (!description->version || std::strcmp(description->version, TOLVANE_VERSION) != 0) {
        fail(Failure::Mismatch,
            QStringLiteral("%1 is of version %2, the program of version %3")
                .arg(file, QString::fromUtf8(description->version ? description->version : "?"),
                    QStringLiteral(TOLVANE_VERSION)));
        return;
    }
    // entry is set only after every check passed; isLoaded() and createPage() treat null as "no
    // library".
    entry = description;
    qInfo().noquote() << QStringLiteral("Face library loaded: %1").arg(file);
}
