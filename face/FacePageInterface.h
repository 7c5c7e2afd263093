#ifndef TOLVANE_FACEPAGEINTERFACE_H
#define TOLVANE_FACEPAGEINTERFACE_H

#include "face/FaceState.h"
#include "shell/base/FaceReadData.h"

#include <QString>
#include <QtGlobal>

#include <functional>

class QWidget;

// The face page as the window knows it. The page, its camera worker, the face
// judgement and the face service clients live in the face library, which the
// program loads when the face page is first needed; the program itself links
// none of OpenCV, libcurl or jsoncpp. The two sides meet only through the
// virtual functions below: the window needs no symbol of the library, and the
// library takes the settings, the run log and the exit deadline from the
// shared libraries both link.

// What the face page tells the window; the window implements it. Called on the
// window's thread.
class FacePageHost
{
public:
    // The page is done with the window: a photo went out, or its page cancelled.
    virtual void hideWindow() = 0;
    // Request `serial` of the page at ip:port ended, for `end`.
    virtual void faceRequestEnded(const QString &ip, int port, quint64 serial, FaceRequestEnd end) = 0;
    // What the clerk sees while request `serial` is open.
    virtual void faceRequestNotice(
        const QString &ip, int port, quint64 serial, FaceNotice notice, const QString &message)
        = 0;
    // A photo was accepted for the page at data's address.
    virtual void facePhotoAccepted(int type, FaceReadData &data) = 0;

protected:
    ~FacePageHost() = default;
};

// The face page, as the library hands it to the window. It belongs to its
// widget, which the window's page stack owns: it goes when the widget goes.
class FacePage
{
public:
    virtual QWidget *widget() = 0;
    // A page's face request (ip set), or the clerk's 人脸采集 (ip empty, port 1).
    virtual void startWork(const QString &ip, int port) = 0;
    // The bridge's request `serial` comes next, from `origin`.
    virtual void requesterOrigin(const QString &ip, int port, const QString &origin, quint64 serial) = 0;
    virtual void requesterGone(const QString &ip, int port) = 0;
    virtual void requestCancelled(const QString &ip, int port, quint64 serial) = 0;
    virtual void stopPreview() = 0;
    virtual void clearResults() = 0;
    // The program is ending: every loop is told to stop, without waiting.
    virtual void shutDown() = 0;
    // Whether a collection runs, for other threads; valid as long as they hold it.
    virtual std::function<bool()> collectingProbe() const = 0;

protected:
    ~FacePage() = default;
};

namespace FaceModule {

// Raised whenever FacePage, FacePageHost, FaceModuleEntry or a type they pass
// changes, so that a library of another build is refused rather than called.
constexpr int interfaceNumber = 1;

// The library's one exported function, of type EntryFunction.
constexpr char entryName[] = "tolvaneFaceModule";

// The library's description of itself. The first two members keep their place
// in every build: they are read before anything else is trusted.
struct Entry
{
    int interfaceNumber;
    const char *version; // TOLVANE_VERSION of the library's build
    // The page, created as a child of `parent`; it reports to `host`, which
    // outlives it.
    FacePage *(*createPage)(QWidget *parent, FacePageHost *host);
};

using EntryFunction = const Entry *(*)();

} // namespace FaceModule

#endif
