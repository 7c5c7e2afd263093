#ifndef TOLVANE_PERSONALDATA_H
#define TOLVANE_PERSONALDATA_H

#include <QString>

// How long a page shows a card's record or a face photo before it clears them:
// a workstation left alone does not keep a citizen's data on screen.
constexpr int personalDataShownMs = 2 * 60 * 1000;

namespace tolvane {

// An ID number as the run log keeps it: its last four characters. The rest
// holds the place of registration and the birth date.
QString maskedIdNumber(const QString &idNumber);

// A picture's path as the run log names it. A card photo is named after the
// card's ID number ("cardphoto/<ID number>.jpg", and the temporary files
// beside it while it is written), so a name with a digit in it is shown
// masked; every other path is shown as it is.
QString loggedPicturePath(const QString &path);

} // namespace tolvane

#endif
