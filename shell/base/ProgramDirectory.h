#ifndef TOLVANE_PROGRAMDIRECTORY_H
#define TOLVANE_PROGRAMDIRECTORY_H

#include <QString>

namespace tolvane {

// Folder of the running executable, without a trailing separator. Unlike
// QCoreApplication::applicationDirPath() it works before the application object
// exists, which the run log needs for the messages of start-up.
QString programDirectory();

// Whether this user may create files in `folder`. On Windows by creating one:
// the read-only attribute that Qt reads means nothing on folders, and what
// keeps a user out of Program Files is the folder's access list.
bool folderTakesNewFiles(const QString &folder);

} // namespace tolvane

#endif
