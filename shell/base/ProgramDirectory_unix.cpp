/*
 * Finds the executable's folder through the /proc/self/exe link, or gives "." when the link cannot
 * be read. Whether a folder is writable is judged from its permission bits.
 */
#include "shell/base/ProgramDirectory.h"

#include <QFileInfo>

#include <climits>
#include <unistd.h>

QString tolvane::programDirectory()
{
    char buffer[PATH_MAX + 1];
    // readlink writes no terminating null, so the returned length alone bounds the path that is
    // converted.
    const ssize_t length = readlink("/proc/self/exe", buffer, PATH_MAX);
    if (length <= 0)
        return QStringLiteral(".");
    return QFileInfo(QString::fromLocal8Bit(buffer, int(length))).absolutePath();
}

bool tolvane::folderTakesNewFiles(const QString &folder)
{
    return QFileInfo(folder).isWritable();
}
