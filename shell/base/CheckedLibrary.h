#ifndef TOLVANE_CHECKEDLIBRARY_H
#define TOLVANE_CHECKEDLIBRARY_H

#include <QString>
#include <QtGlobal>

#include <functional>

// A library loaded from the very file that was checked. On Linux the file and
// every folder on the way to it, from the root and through every link, must
// belong to root or the running user and be writable by neither group nor
// others: then no one else can put code there. The file is held open from
// its check, loaded by its full path (links resolved, so that a maker's
// library finds the companions beside it through $ORIGIN), and refused and
// unloaded again unless the file loaded is the one held (device and inode).
// On Windows the file is held open without sharing write or delete, loaded
// with the safe search flags, and compared by volume and file index; who may
// write there is the installer's access list's business.
class CheckedLibrary
{
public:
    CheckedLibrary() = default;
    // Leaves the library loaded: its code may still run in threads the
    // process ends around.
    ~CheckedLibrary() = default;
    CheckedLibrary(const CheckedLibrary &) = delete;
    CheckedLibrary &operator=(const CheckedLibrary &) = delete;

    // Checks and loads the existing file `path` (absolute); false, with the
    // reason in `why`, when it is refused or cannot be loaded.
    bool load(const QString &path, QString *why);
    bool isLoaded() const { return handle != nullptr; }
    // The file loaded, every link resolved; empty when none is.
    QString fileName() const { return loadedFile; }
    QFunctionPointer resolve(const char *symbol) const;
    void unload();

    // For tests: called between the check and the load with the file that
    // was checked, so that a test can swap it there; null for none.
    using TestHook = std::function<void(const QString &checkedFile)>;
    static void setBetweenCheckAndLoad(const TestHook &hook);

private:
    static void betweenCheckAndLoad(const QString &checkedFile);

    void *handle = nullptr;
    QString loadedFile;
};

#endif
