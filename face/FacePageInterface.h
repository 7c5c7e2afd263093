#ifndef TOLVANE_FACEPAGEINTERFACE_H
#define TOLVANE_FACEPAGEINTERFACE_H

#include "face/FaceState.h"

#include <QByteArray>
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
// window's thread. Requests are named by the bridge's numbers only: which page
// asked is the bridge's to know.
class FacePageHost
{
public:
    // The page is done with the window: a photo went out, or its page cancelled.
    virtual void hideWindow() = 0;
    // Request `number` ended, for `end`.
    virtual void requestEnded(quint64 number, FaceRequestEnd end) = 0;
    // What the clerk sees while request `number` is open.
    virtual void requestNotice(quint64 number, FaceNotice notice, const QString &message) = 0;
    // A photo was accepted under request `number` (0 when none was open):
    // the JPEG the face services judged.
    virtual void photoAccepted(quint64 number, const QByteArray &jpeg) = 0;

protected:
    ~FacePageHost() = default;
};

// The face page, as the library hands it to the window. It belongs to its
// widget, which the window's page stack owns: it goes when the widget goes.
class FacePage
{
public:
    virtual QWidget *widget() = 0;
    // Serve request `number`, a page's or the clerk's own; `site` is where
    // the photo goes as the clerk is shown it, empty for the clerk's own. The
    // preview starts. A request that is open ends as another opens.
    virtual void open(quint64 number, const QString &site) = 0;
    // The page of request `number` went away.
    virtual void close(quint64 number) = 0;
    // The page of request `number` cancelled it.
    virtual void cancel(quint64 number) = 0;
    // The page is on screen for the clerk: the preview starts.
    virtual void startPreview() = 0;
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
constexpr int interfaceNumber = 2;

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
