#include "face/FaceStateMachine.h"

FaceStateMachine::FaceStateMachine(Driver &owner)
    : driver(owner)
{
}

void FaceStateMachine::wishPreview(bool on)
{
    previewWish = on && !ending;
    if (!previewWish)
        collectWish = false;
    advance();
}

void FaceStateMachine::wishCollection(bool on)
{
    collectWish = on && previewWish;
    advance();
}

void FaceStateMachine::setPageVisible(bool shown)
{
    visible = shown;
    advance();
}

void FaceStateMachine::shutDown()
{
    ending = true;
    previewWish = false;
    collectWish = false;
    advance();
}

void FaceStateMachine::cameraOpened()
{
    if (camera == Camera::Opening)
        camera = Camera::Open;
    advance();
}

void FaceStateMachine::cameraEnded(bool failed)
{
    // An end nobody asked for is the camera's failure; one asked for may still
    // report a failed open, which concerns a wish already given up.
    const bool unasked = camera != Camera::Closing;
    camera = Camera::Closed;
    if (failed && unasked) {
        previewWish = false;
        collectWish = false;
    }
    advance();
}

void FaceStateMachine::collectionEnded(bool accepted)
{
    const bool unasked = collection != Collection::Ending;
    collection = Collection::None;
    if (unasked || accepted) {
        // The attempts ran out, the photo was kept or the preview ended under it.
        collectWish = false;
        if (accepted)
            previewWish = false;
    }
    advance();
}

FaceState FaceStateMachine::state() const
{
    if (camera == Camera::Closing || collection == Collection::Ending)
        return FaceState::Stopping;
    switch (camera) {
    case Camera::Closed:
        return FaceState::Idle;
    case Camera::Opening:
        return FaceState::Opening;
    default:
        return collection == Collection::Running ? FaceState::Collecting : FaceState::Previewing;
    }
}

bool FaceStateMachine::isSettled() const
{
    return camera != Camera::Opening && camera != Camera::Closing && collection != Collection::Ending;
}

void FaceStateMachine::advance()
{
    const bool cameraWanted = previewWish && visible && !ending;
    if (collection == Collection::Running && (!collectWish || !cameraWanted || camera != Camera::Open)) {
        collection = Collection::Ending;
        driver.stopCollection();
    }
    if (!cameraWanted && (camera == Camera::Opening || camera == Camera::Open)) {
        camera = Camera::Closing;
        driver.closeCamera();
    }
    // One camera loop at a time, and a new one only once the old collection,
    // which still waits on the old loop's frames, has ended.
    if (cameraWanted && camera == Camera::Closed && collection == Collection::None) {
        camera = Camera::Opening;
        driver.openCamera();
    }
    if (cameraWanted && collectWish && camera == Camera::Open && collection == Collection::None) {
        collection = Collection::Running;
        driver.startCollection();
    }
}
