/*
 * Loads a library on Windows and proves the loaded module is the file that was opened. load()
 * holds the file with a handle that shares only reading and records its volume and file index. It
 * then loads the file by its full path, reopens the name the loader reports and compares the two
 * identities, freeing the module when they differ. resolve() and unload() work on the stored
 * module handle, and unload() also clears the file name.
 */
#include "shell/base/CheckedLibrary.h"

#include <QDir>

#include <windows.h>

#include <vector>

namespace {

// The calling thread's last error code as a number, so it must be taken before any other call can
// change that code.
QString windowsError()
{
    return QStringLiteral("error %1").arg(GetLastError());
}

bool sameFile(const BY_HANDLE_FILE_INFORMATION &a, const BY_HANDLE_FILE_INFORMATION &b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh
        && a.nFileIndexLow == b.nFileIndexLow;
}

// The volume and file index of the file `path` names now.
bool fileIdentity(const std::wstring &path, BY_HANDLE_FILE_INFORMATION *info)
{
    // Asks for no read or write access and shares everything, so this open is not refused by the
    // handle load() keeps open on the same file.
    const HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool known = GetFileInformationByHandle(file, info) != 0;
    CloseHandle(file);
    return known;
}

} // namespace

bool CheckedLibrary::load(const QString &path, QString *why)
{
    unload();
    if (!QDir::isAbsolutePath(path)) {
        *why = QStringLiteral("%1 is not an absolute path").arg(QDir::toNativeSeparators(path));
        return false;
    }
    const QString native = QDir::toNativeSeparators(QDir::cleanPath(path));
    const std::wstring name = native.toStdWString();
    // Held open from here on, sharing neither write nor delete: no one can
    // change, rename or replace the file until it is loaded.
    const HANDLE held = CreateFileW(
        name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        *why = QStringLiteral("%1 cannot be opened: %2").arg(native, windowsError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION checked {};
    if (!GetFileInformationByHandle(held, &checked)
        || (checked.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *why = QStringLiteral("%1 is not a file").arg(native);
        CloseHandle(held);
        return false;
    }

    betweenCheckAndLoad(path);
    // By the full path; what it needs comes from its own folder and the
    // system's, never from the working directory or PATH.
    const HMODULE module = LoadLibraryExW(
        name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!module) {
        *why = QStringLiteral("%1 cannot be loaded: %2").arg(native, windowsError());
        CloseHandle(held);
        return false;
    }
    // 32768 wide characters fit the longest extended path; a name that fills the buffer comes back
    // cut short with length equal to the size, and the check below then treats the loaded file as
    // unknown.
    std::vector<wchar_t> loadedName(32768);
    const DWORD length = GetModuleFileNameW(module, loadedName.data(), DWORD(loadedName.size()));
    BY_HANDLE_FILE_INFORMATION loaded {};
    const bool known = length > 0 && length < loadedName.size()
        && fileIdentity(std::wstring(loadedName.data(), length), &loaded);
    // Closed only after the loaded file's identity is taken, so the file could not be renamed or
    // replaced until then.
    CloseHandle(held);
    if (!known || !sameFile(loaded, checked)) {
        FreeLibrary(module);
        *why = known
            ? QStringLiteral("%1 was replaced between its check and its loading").arg(native)
            : QStringLiteral("%1 was loaded, but which file was loaded cannot be told; unloaded again")
                  .arg(native);
        return false;
    }
    handle = module;
    // Stored with forward slashes, as the name the loader reported.
    loadedFile = QDir::fromNativeSeparators(QString::fromWCharArray(loadedName.data(), int(length)));
    return true;
}

QFunctionPointer CheckedLibrary::resolve(const char *symbol) const
{
    return handle ? reinterpret_cast<QFunctionPointer>(GetProcAddress(static_cast<HMODULE>(handle), symbol))
                  : nullptr;
}

void CheckedLibrary::unload()
{
    if (handle)
        FreeLibrary(static_cast<HMODULE>(handle));
    handle = nullptr;
    loadedFile.clear();
}
