#ifndef TOLVANE_LIBRARYFILE_H
#define TOLVANE_LIBRARYFILE_H

#include <QString>

namespace tolvane {

// The platform's file name of the library called `name`: "libNAME.so", "NAME.dll".
QString libraryFileName(const QString &name);

// The file to load for the existing library file `path` (absolute), after checking
// that no one but root and the running user can have put it or its folder there.
// On refusal `file` stays empty and the result says why; otherwise the result is empty.
QString checkLibraryFile(const QString &path, QString *file);

} // namespace tolvane

#endif
