/*
 * Turns a bare library name into its file name: "foo" gives "libfoo.so", or "libfoo.dylib" on
 * Darwin.
 */
#include "shell/base/LibraryFile.h"

QString tolvane::libraryFileName(const QString &name)
{
#ifdef Q_OS_DARWIN
    return QStringLiteral("lib%1.dylib").arg(name);
#else
    return QStringLiteral("lib%1.so").arg(name);
#endif
}
