#ifndef TOLVANE_LIBRARYFILE_H
#define TOLVANE_LIBRARYFILE_H

#include <QString>

namespace tolvane {

// The platform's file name of the library called `name`: "libNAME.so", "NAME.dll".
QString libraryFileName(const QString &name);

} // namespace tolvane

#endif
