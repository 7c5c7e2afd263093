#ifndef TOLVANE_FACESTATEMACHINE_H
#define TOLVANE_FACESTATEMACHINE_H

#include "face/FaceState.h"

// The one owner of the face state: what the clerk and the pages wish (a
// preview, a collection, the page on screen) against what the camera loop and
// the collection really do. Events come in one at a time on one thread, wishes
// and the loops' reports alike; after each the machine asks its driver for
// whatever brings reality closer to the wishes. A wish is only recorded, never
// refused: the last one wins once the loops it waits for have ended.
//
// Plain logic without threads or timers; the camera worker feeds it.
class FaceStateMachine
{
public:
    // What the machine asks of the loops. Each call returns at once; the
    // loops report back through the machine's report events.
    class Driver
    {
    public:
        virtual ~Driver() = default;
        virtual void openCamera() = 0;
        virtual void closeCamera() = 0;
        virtual void startCollection() = 0;
        virtual void stopCollection() = 0;
    };

    explicit FaceStateMachine(Driver &driver);

    // Wishes.
    void wishPreview(bool on);
    // A collection is only wished for while a preview is: without one it is
    // ignored, and ending the preview ends the wish.
    void wishCollection(bool on);
    void setPageVisible(bool visible);
    // For good: everything is stopped and nothing starts again.
    void shutDown();

    // Reports of the loops.
    void cameraOpened();
    // The camera loop ended; `failed` when the camera could not be opened or
    // was lost, which ends the wishes for a preview and a collection.
    void cameraEnded(bool failed);
    // The collection ended; `accepted` when it kept a photo, which ends the
    // preview as well.
    void collectionEnded(bool accepted);

    FaceState state() const;
    // What the page's buttons show: a collection wished for, running or about to.
    bool collectionWished() const { return collectWish; }
    bool previewWished() const { return previewWish; }
    bool pageVisible() const { return visible; }
    bool cameraRunning() const { return camera == Camera::Opening || camera == Camera::Open; }
    bool cameraOpen() const { return camera == Camera::Open; }
    bool collectionRunning() const { return collection == Collection::Running; }
    // Nothing waits for a loop to open or to end.
    bool isSettled() const;

private:
    enum class Camera
    {
        Closed,
        Opening,
        Open,
        Closing
    };
    enum class Collection
    {
        None,
        Running,
        Ending
    };

    void advance();

    Driver &driver;
    Camera camera = Camera::Closed;
    Collection collection = Collection::None;
    bool previewWish = false;
    bool collectWish = false;
    bool visible = true;
    bool ending = false;
};

#endif
