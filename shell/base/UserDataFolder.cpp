#include "shell/base/UserDataFolder.h"

#include "shell/base/ProgramDirectory.h"

#include <QFileInfo>
#include <QStandardPaths>

QString userDataFolder()
{
    // Works before the application object exists: the generic location has no
    // application name in it.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Tolvane");
}

bool programFolderIsWritable()
{
    static const bool writable = QFileInfo(programDirectory()).isWritable();
    return writable;
}

QString writableFolder()
{
    return programFolderIsWritable() ? programDirectory() : userDataFolder();
}
