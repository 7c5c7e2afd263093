/*
 * Turns a bare library name into its Windows file name: "foo" gives "foo.dll".
 */
#include "shell/base/LibraryFile.h"

QString tolvane::libraryFileName(const QString &name)
{
    return name + QStringLiteral(".dll");
}
