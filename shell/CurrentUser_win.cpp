#include "shell/CurrentUser.h"

#include <windows.h>

QString tolvane::currentUserKey()
{
    wchar_t buffer[256 + 1];
    DWORD length = DWORD(sizeof buffer / sizeof buffer[0]);
    if (!GetUserNameW(buffer, &length) || length == 0)
        return QStringLiteral("unknown");
    // length counts the terminating NUL.
    QString name = QString::fromWCharArray(buffer, int(length) - 1);
    // Pipe names take no backslash.
    return name.replace(QLatin1Char('\\'), QLatin1Char('_'));
}
