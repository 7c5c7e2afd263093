#ifndef TOLVANE_SDTAPILIBRARY_H
#define TOLVANE_SDTAPILIBRARY_H

#include "idcard/SdtApiCall.h"
#include "shell/base/CheckedLibrary.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QString>

#include <atomic>

// The card reader maker's library "SDTAPI", loaded at run time by its full path in the
// program's own folder and nowhere else: a copy on the library search path or in the
// working directory could be anyone's. It is loaded from the file that was checked
// (CheckedLibrary). The four functions are resolved by name; without
// the library or any of them the reader counts as absent, and one log line at loading
// names what is missing or why the file was refused.
//
// A library put into the folder while the program runs is taken at the next
// read: without a usable library, a read tries loading again, at most once
// every retryIntervalMs.
class SdtApiLibrary
{
public:
    static constexpr int defaultRetryIntervalMs = 3000;

    // Loads the library from `folder`, which must be an absolute path.
    explicit SdtApiLibrary(const QString &folder, int retryIntervalMs = defaultRetryIntervalMs);
    ~SdtApiLibrary();

    SdtApiLibrary(const SdtApiLibrary &) = delete;
    SdtApiLibrary &operator=(const SdtApiLibrary &) = delete;

    // The one library of the process, loaded at the first call from the program's
    // folder (or the folder given to setProgramFolder).
    static SdtApiLibrary &instance();

    // For a process that is not the program (a test) but loads the program's
    // library: the folder that takes the place of its own. Only before instance().
    static void setProgramFolder(const QString &folder);

    // All four functions are there; from any thread.
    bool isUsable() const { return usable.load(std::memory_order_acquire); }
    // The file that was loaded, empty when none was.
    QString fileName() const;
    // What is missing or why the file was refused, empty when the library is
    // usable; from any thread.
    QString problem() const;

    // Without a usable library, loads it again unless the last attempt was
    // less than the retry interval ago; whether the library is usable now.
    // On the thread that reads cards.
    bool loadIfMissing();

    // The library's functions; without a usable library each returns 0.
    int initComm(int port) const;
    int authenticate() const;
    int readBaseMsgPhoto(unsigned char *message, int *length, char *directory) const;
    int closeComm() const;

private:
    using InitCommFunction = int(SDTAPI_CALL *)(int);
    using AuthenticateFunction = int(SDTAPI_CALL *)();
    using ReadBaseMsgPhotoFunction = int(SDTAPI_CALL *)(unsigned char *, int *, char *);
    using CloseCommFunction = int(SDTAPI_CALL *)();

    bool load(const QString &libraryFolder);
    bool resolveFunctions();

    const QString folder;
    const int retryIntervalMs;
    QElapsedTimer lastAttempt;
    CheckedLibrary library;
    InitCommFunction initCommFunction = nullptr;
    AuthenticateFunction authenticateFunction = nullptr;
    ReadBaseMsgPhotoFunction readBaseMsgPhotoFunction = nullptr;
    CloseCommFunction closeCommFunction = nullptr;
    // Set once the functions are resolved; they are not changed afterwards.
    std::atomic<bool> usable {false};
    mutable QMutex problemMutex;
    QString missing;
};

#endif
