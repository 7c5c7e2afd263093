#include "shell/base/LibraryFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Someone else who can write the file or folder can put their own code in our process.
QString ownerRefusal(const QString &kind, const QString &path, const struct stat &info)
{
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("%1 %2 is writable by group or others (mode %3)")
            .arg(kind, path)
            .arg(uint(info.st_mode & 07777), 4, 8, QLatin1Char('0'));
    if (info.st_uid != 0 && info.st_uid != geteuid())
        return QStringLiteral("%1 %2 belongs to user %3, neither root nor the running user")
            .arg(kind, path)
            .arg(qulonglong(info.st_uid));
    return QString();
}

QString folderRefusal(const QString &folder)
{
    struct stat info;
    if (stat(QFile::encodeName(folder).constData(), &info) != 0)
        return QStringLiteral("folder %1 cannot be examined: %2").arg(folder, systemError());
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("%1 is not a folder").arg(folder);
    return ownerRefusal(QStringLiteral("folder"), folder, info);
}

} // namespace

QString tolvane::libraryFileName(const QString &name)
{
#ifdef Q_OS_DARWIN
    return QStringLiteral("lib%1.dylib").arg(name);
#else
    return QStringLiteral("lib%1.so").arg(name);
#endif
}

QString tolvane::checkLibraryFile(const QString &path, QString *file)
{
    file->clear();
    // The folder holding the name decides where a link leads.
    QString refusal = folderRefusal(QFileInfo(path).absolutePath());
    if (!refusal.isEmpty())
        return refusal;

    // A link (a versioned file beside it, or a maker's folder) is followed, and the file it
    // leads to is the one checked and loaded, so that no link is read again at loading.
    const QString target = QFileInfo(path).canonicalFilePath();
    if (target.isEmpty())
        return QStringLiteral("%1 leads to no file").arg(path);
    struct stat info;
    if (stat(QFile::encodeName(target).constData(), &info) != 0)
        return QStringLiteral("%1 cannot be examined: %2").arg(target, systemError());
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("%1 is not a regular file").arg(target);
    refusal = ownerRefusal(QStringLiteral("file"), target, info);
    if (refusal.isEmpty() && target != path)
        refusal = folderRefusal(QFileInfo(target).absolutePath());
    if (refusal.isEmpty())
        *file = target;
    return refusal;
}
