#include "shell/base/CheckedLibrary.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// As the system follows links: more than this many on one path is a loop.
constexpr int maxLinks = 40;

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Someone else who can write the file or a folder on its way can put their
// own code in our process.
QString ownerRefusal(const QString &kind, const QString &path, const struct stat &info)
{
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("%1 %2 is writable by group or others (mode %3)")
            .arg(kind, path)
            .arg(uint(info.st_mode & 07777), 4, 8, QLatin1Char('0'));
    if (info.st_uid != 0 && info.st_uid != ::geteuid())
        return QStringLiteral("%1 %2 belongs to user %3, neither root nor the running user")
            .arg(kind, path)
            .arg(qulonglong(info.st_uid));
    return QString();
}

// A folder that anyone may add names to but, with the sticky bit, no one may
// rename or remove another's names in (/tmp), and that is root's or ours:
// nothing of ours in it can be swapped, though a name we look for in it
// could be planted. It may stand on the way to the library, not hold it.
bool isStickyAndOurs(const struct stat &info)
{
    return (info.st_mode & S_ISVTX) && (info.st_uid == 0 || info.st_uid == ::geteuid());
}

// Follows the absolute `path` one name at a time, as the system does, and
// checks every folder it passes through and the file it ends at. On success
// `file` is the path with every link resolved and `info` that file's.
QString checkPath(const QString &path, QString *file, struct stat *info)
{
    // Why the folder last passed would be refused, were it to hold the file;
    // empty when it may. Names in it must be root's or ours when it is sticky.
    QString folderRefusal;
    bool sticky = false;
    const auto enterFolder = [&](const QString &folder, const struct stat &folderInfo) {
        folderRefusal = ownerRefusal(QStringLiteral("folder"), folder, folderInfo);
        sticky = !folderRefusal.isEmpty() && isStickyAndOurs(folderInfo);
        return folderRefusal.isEmpty() || sticky;
    };
    if (::stat("/", info) != 0)
        return QStringLiteral("folder / cannot be examined: %1").arg(systemError());
    if (!enterFolder(QStringLiteral("/"), *info))
        return folderRefusal;
    QStringList pending = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current; // a folder already checked; empty for the root
    int links = 0;
    while (!pending.isEmpty()) {
        const QString name = pending.takeFirst();
        if (name == QLatin1String("."))
            continue;
        if (name == QLatin1String("..")) {
            current.truncate(qMax(0, current.lastIndexOf(QLatin1Char('/'))));
            const QString folder = current.isEmpty() ? QStringLiteral("/") : current;
            if (::stat(QFile::encodeName(folder).constData(), info) != 0)
                return QStringLiteral("%1 cannot be examined: %2").arg(folder, systemError());
            if (!enterFolder(folder, *info))
                return folderRefusal;
            continue;
        }
        const QString next = current + QLatin1Char('/') + name;
        const QByteArray encoded = QFile::encodeName(next);
        if (::lstat(encoded.constData(), info) != 0)
            return QStringLiteral("%1 cannot be examined: %2").arg(next, systemError());
        if (sticky && info->st_uid != 0 && info->st_uid != ::geteuid())
            return QStringLiteral("%1 belongs to user %2 in a folder anyone may add to")
                .arg(next)
                .arg(qulonglong(info->st_uid));
        if (S_ISLNK(info->st_mode)) {
            // The link's own folder is checked: no one else can change where it leads.
            if (++links > maxLinks)
                return QStringLiteral("%1 leads through more than %2 links").arg(path).arg(maxLinks);
            QByteArray target(PATH_MAX, '\0');
            const ssize_t length = ::readlink(encoded.constData(), target.data(), size_t(target.size()));
            if (length <= 0 || length >= target.size())
                return QStringLiteral("link %1 cannot be read: %2").arg(next, systemError());
            const QString text = QFile::decodeName(target.left(int(length)));
            if (text.startsWith(QLatin1Char('/'))) {
                current.clear();
                if (::stat("/", info) != 0 || !enterFolder(QStringLiteral("/"), *info))
                    return folderRefusal.isEmpty() ? QStringLiteral("folder / cannot be examined") : folderRefusal;
            }
            pending = text.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
            continue;
        }
        if (pending.isEmpty()) {
            // Anyone could have put a file of this name in its folder.
            if (!folderRefusal.isEmpty())
                return folderRefusal;
            if (!S_ISREG(info->st_mode))
                return QStringLiteral("%1 is not a regular file").arg(next);
            *file = next;
            return ownerRefusal(QStringLiteral("file"), next, *info);
        }
        if (!S_ISDIR(info->st_mode))
            return QStringLiteral("%1 is not a folder").arg(next);
        if (!enterFolder(next, *info))
            return folderRefusal;
        current = next;
    }
    return QStringLiteral("%1 leads to no file").arg(path);
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The device and inode of the file mapped at `address` in this process, from
// the kernel's list of mappings: what the loader mapped, whatever any name
// now leads to.
bool mappedFile(const void *address, struct stat *info)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    const quintptr wanted = quintptr(address);
    // Read whole: the kernel reports the file's size as 0.
    for (const QByteArray &line : maps.readAll().split('\n')) {
        // "start-end perms offset major:minor inode path"
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 5)
            continue;
        const QList<QByteArray> range = fields.at(0).split('-');
        const QList<QByteArray> device = fields.at(3).split(':');
        if (range.size() != 2 || device.size() != 2)
            continue;
        bool ok[5] = {};
        const quintptr start = range.at(0).toULongLong(&ok[0], 16);
        const quintptr end = range.at(1).toULongLong(&ok[1], 16);
        if (!ok[0] || !ok[1] || wanted < start || wanted >= end)
            continue;
        const uint major = device.at(0).toUInt(&ok[2], 16);
        const uint minor = device.at(1).toUInt(&ok[3], 16);
        info->st_ino = ino_t(fields.at(4).toULongLong(&ok[4]));
        info->st_dev = makedev(major, minor);
        return ok[2] && ok[3] && ok[4];
    }
    return false;
}

QString identity(const struct stat &info)
{
    return QStringLiteral("%1:%2 inode %3").arg(major(info.st_dev)).arg(minor(info.st_dev)).arg(info.st_ino);
}

} // namespace

bool CheckedLibrary::load(const QString &path, QString *why)
{
    unload();
    if (!QDir::isAbsolutePath(path)) {
        *why = QStringLiteral("%1 is not an absolute path").arg(path);
        return false;
    }
    QString file;
    struct stat checked;
    *why = checkPath(QDir::cleanPath(path), &file, &checked);
    if (!why->isEmpty())
        return false;
    // Held open until the comparison, so that its inode cannot pass to another file meanwhile.
    const int descriptor = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat held;
    if (descriptor < 0 || ::fstat(descriptor, &held) != 0 || !sameFile(held, checked)) {
        *why = descriptor < 0 ? QStringLiteral("%1 cannot be opened: %2").arg(file, systemError())
                              : QStringLiteral("%1 changed while it was checked").arg(file);
        if (descriptor >= 0)
            ::close(descriptor);
        return false;
    }

    betweenCheckAndLoad(file);
    void *loaded = ::dlopen(QFile::encodeName(file).constData(), RTLD_LAZY | RTLD_LOCAL);
    if (!loaded) {
        const char *error = ::dlerror();
        *why = QStringLiteral("%1 cannot be loaded: %2")
                   .arg(file, QString::fromLocal8Bit(error ? error : "?"));
        ::close(descriptor);
        return false;
    }
    // The library's dynamic section lies in a mapping of the file the loader opened.
    struct link_map *map = nullptr;
    struct stat mapped;
    const bool known = ::dlinfo(loaded, RTLD_DI_LINKMAP, &map) == 0 && map && mappedFile(map->l_ld, &mapped);
    ::close(descriptor);
    if (!known || !sameFile(mapped, held)) {
        ::dlclose(loaded);
        *why = known
            ? QStringLiteral("%1 was replaced between its check and its loading: the file loaded is "
                             "%2, the one checked %3")
                  .arg(file, identity(mapped), identity(held))
            : QStringLiteral("%1 was loaded, but which file was mapped cannot be told; unloaded again")
                  .arg(file);
        return false;
    }
    handle = loaded;
    loadedFile = file;
    return true;
}

QFunctionPointer CheckedLibrary::resolve(const char *symbol) const
{
    return handle ? reinterpret_cast<QFunctionPointer>(::dlsym(handle, symbol)) : nullptr;
}

void CheckedLibrary::unload()
{
    if (handle)
        ::dlclose(handle);
    handle = nullptr;
    loadedFile.clear();
}
