/*
 * Gives the names under which face states and request ends are logged.
 */
#include "face/FaceState.h"

const char *tolvane::faceStateName(FaceState state)
{
    // Each switch lists every enumerator without a default case.
    switch (state) {
    case FaceState::Idle:
        return "idle";
    case FaceState::Opening:
        return "opening";
    case FaceState::Previewing:
        return "previewing";
    case FaceState::Collecting:
        return "collecting";
    case FaceState::Stopping:
        return "stopping";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return "?";
}

const char *tolvane::faceRequestEndName(FaceRequestEnd end)
{
    switch (end) {
    case FaceRequestEnd::PhotoSent:
        return "photo sent";
    case FaceRequestEnd::WindowClosed:
        return "window closed";
    case FaceRequestEnd::IdCardPageSelected:
        return "ID card page selected";
    case FaceRequestEnd::PageGone:
        return "page gone";
    case FaceRequestEnd::Replaced:
        return "replaced by another request";
    case FaceRequestEnd::Cancelled:
        return "cancelled by its page";
    case FaceRequestEnd::ProgramExit:
        return "program exit";
    }
    return "?";
}
