#ifndef TOLVANE_FACESTATE_H
#define TOLVANE_FACESTATE_H

#include <QMetaType>

// What the camera and the collection are doing, as the face page shows it.
enum class FaceState
{
    Idle, // camera closed, nothing running
    Opening, // the camera loop is opening the camera
    Previewing, // frames flow, no collection
    Collecting, // frames flow and a collection takes attempts
    Stopping // a loop was told to end and has not yet
};

// How a page's open face request ended. A request opens with the page's
// "ID_FACE_RED" and ends exactly once, by one of these.
enum class FaceRequestEnd
{
    PhotoSent, // the accepted photo went to the page
    WindowClosed, // the window was closed, minimised or sent to the tray
    IdCardPageSelected, // the clerk chose the ID card page
    PageGone, // the asking page disconnected
    Replaced, // another page asked while it was open
    Cancelled, // the asking page cancelled it
    ProgramExit // the program is ending
};

// What the clerk sees happen while a page's face request is open; none of
// these ends it.
enum class FaceNotice
{
    CollectionStarted,
    AttemptRefused, // with the clerk's message
    Stopped, // the clerk stopped the collection
    AttemptsExhausted,
    CameraFailed,
    ServicePaused, // the face services failed in a row: the collection paused
    Guidance, // the local face check's instruction changed; empty once the face is right
};

// How a collection ended, as the clerk is told; a collection stopped (by the
// clerk, a new request, the page leaving the screen) is told nothing.
enum class CollectionEnd
{
    Accepted, // a photo passed
    GaveUp, // the attempt limit
    Paused, // the face services failed in a row
};

namespace tolvane {
const char *faceStateName(FaceState state);
const char *faceRequestEndName(FaceRequestEnd end);
} // namespace tolvane

Q_DECLARE_METATYPE(FaceState)
Q_DECLARE_METATYPE(FaceRequestEnd)
Q_DECLARE_METATYPE(FaceNotice)
Q_DECLARE_METATYPE(CollectionEnd)

#endif
