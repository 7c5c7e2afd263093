#ifndef TOLVANE_PERSONALDATA_H
#define TOLVANE_PERSONALDATA_H

// How long a page shows a card's record or a face photo before it clears them:
// a workstation left alone does not keep a citizen's data on screen.
constexpr int personalDataShownMs = 2 * 60 * 1000;

#endif
