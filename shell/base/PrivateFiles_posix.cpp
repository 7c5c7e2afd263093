#include "shell/base/PrivateFiles.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether `path` was a `folder` (or a file) of this user's that others could
// reach and now cannot. Opened without following a link, so that the mode
// changed is that of the file examined.
bool tighten(const QString &path, bool folder)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(),
        O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (folder ? O_DIRECTORY : 0));
    if (descriptor < 0)
        return false;
    struct stat info;
    bool changed = false;
    if (::fstat(descriptor, &info) == 0 && (folder ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode))
        && info.st_uid == ::geteuid() && (info.st_mode & 077) != 0)
        changed = ::fchmod(descriptor, info.st_mode & 07700) == 0;
    ::close(descriptor);
    return changed;
}

} // namespace

void tolvane::makeNewFilesPrivate()
{
    // Folders 0700, files 0600.
    ::umask(077);
}

QStringList tolvane::tightenPrivateFiles(const QStringList &folders, const QStringList &files)
{
    QStringList changed;
    for (const QString &folder : folders) {
        if (tighten(folder, true))
            changed << folder;
    }
    for (const QString &file : files) {
        if (tighten(file, false))
            changed << file;
    }
    return changed;
}
