#include "shell/base/LibraryFile.h"

#include <QDir>
#include <QFileInfo>

QString tolvane::libraryFileName(const QString &name)
{
    return name + QStringLiteral(".dll");
}

QString tolvane::checkLibraryFile(const QString &path, QString *file)
{
    file->clear();
    // Who may write here is set by the access list the installer gives the program's folder.
    const QFileInfo info(path);
    if (!info.isFile())
        return QStringLiteral("%1 is not a file").arg(QDir::toNativeSeparators(path));
    *file = info.absoluteFilePath();
    return QString();
}
