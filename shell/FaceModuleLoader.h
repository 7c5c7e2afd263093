#ifndef TOLVANE_FACEMODULELOADER_H
#define TOLVANE_FACEMODULELOADER_H

#include "shell/base/CheckedLibrary.h"

#include <QString>

class FacePage;
class FacePageHost;
class QWidget;

// Loads the face library from the program's folder, by absolute path only and
// from the file that was checked (CheckedLibrary), once the face page is first needed, and creates the page
// from it. A library that is missing, cannot be loaded, or comes from another build of the program (an old
// copy still running after an upgrade sees the new one) gives no page but a reason. It stays loaded until the
// process ends.
class FaceModuleLoader
{
public:
    enum class Failure
    {
        None,
        Unusable, // missing, refused or not loadable
        Mismatch, // another build's: the program must be started again
    };

    // `folder` holds the library; `fileName` is its name there.
    FaceModuleLoader(const QString &folder, const QString &fileName);
    ~FaceModuleLoader();

    // The program's folder, where the window looks for the library; a test
    // running the window in its own process names the build's.
    static QString programFolder();
    static void setProgramFolder(const QString &folder);

    // The page, or null with failure() and problem() saying why. Loads the
    // library at the first call only; a failed load is not tried again.
    FacePage *createPage(QWidget *parent, FacePageHost *host);

    bool isLoaded() const { return entry != nullptr; }
    Failure failure() const { return failed; }
    // Why there is no page, for the run log.
    QString problem() const { return reason; }
    // The library's path, absolute.
    QString path() const;

private:
    void load();
    void fail(Failure failure, const QString &why);

    QString folder;
    QString fileName;
    CheckedLibrary library;
    const void *entry = nullptr; // FaceModule::Entry once loaded
    bool tried = false;
    Failure failed = Failure::None;
    QString reason;
};

#endif
