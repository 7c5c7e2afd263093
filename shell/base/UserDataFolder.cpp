#include "shell/base/UserDataFolder.h"

#include "shell/base/ProgramDirectory.h"

#include <QStandardPaths>

QString tolvane::userDataFolder()
{
    // Works before the application object exists: the generic location has no
    // application name in it.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Tolvane");
}

bool tolvane::programFolderIsWritable()
{
    static const bool writable = tolvane::folderTakesNewFiles(tolvane::programDirectory());
    return writable;
}

QString tolvane::writableFolder()
{
    return tolvane::programFolderIsWritable() ? tolvane::programDirectory() : tolvane::userDataFolder();
}
