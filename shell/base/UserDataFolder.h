#ifndef TOLVANE_USERDATAFOLDER_H
#define TOLVANE_USERDATAFOLDER_H

#include <QString>

// An installed program's folder is read-only for the clerk who runs it. Then
// what the program writes (run log, settings changes, card and face pictures)
// goes to the clerk's own data folder; a copy in a folder the user may write
// to keeps everything in its own folder.

namespace tolvane {

// "$XDG_DATA_HOME/Tolvane" ("~/.local/share/Tolvane" without it),
// "%LOCALAPPDATA%\Tolvane" on Windows.
QString userDataFolder();

// Whether this user may write into the program's folder; decided once.
bool programFolderIsWritable();

// The program's folder when it is writable, otherwise userDataFolder().
QString writableFolder();

} // namespace tolvane

#endif
