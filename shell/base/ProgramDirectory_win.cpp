/*
 * Finds the executable's folder from the running module's path. A folder counts as writable only
 * when a hidden temporary probe file can actually be created in it.
 */
#include "shell/base/ProgramDirectory.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

QString tolvane::programDirectory()
{
    wchar_t buffer[32768];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, DWORD(sizeof buffer / sizeof buffer[0]));
    // A length equal to the buffer size means the path was cut short, so it is not used.
    if (length == 0 || length >= sizeof buffer / sizeof buffer[0])
        return QStringLiteral(".");
    return QFileInfo(QString::fromWCharArray(buffer, int(length))).absolutePath();
}

bool tolvane::folderTakesNewFiles(const QString &folder)
{
    // The process ID in the name keeps two copies started at once from colliding on CREATE_NEW.
    const QString probe = QDir::toNativeSeparators(
        QDir(folder).filePath(QStringLiteral(".tolvane-write-test-%1").arg(GetCurrentProcessId())));
    // Removed by the system as it is closed, whatever happens to the program.
    const HANDLE file
        = CreateFileW(reinterpret_cast<const wchar_t *>(probe.utf16()), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
            FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}
