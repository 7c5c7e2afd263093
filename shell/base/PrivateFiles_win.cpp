#include "shell/base/PrivateFiles.h"

void tolvane::makeNewFilesPrivate()
{
    // The program's files live in the user's profile (or its own folder),
    // whose access list already admits the user alone.
}

QStringList tolvane::tightenPrivateFiles(const QStringList &, const QStringList &)
{
    return QStringList();
}
