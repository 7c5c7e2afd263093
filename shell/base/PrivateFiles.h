#ifndef TOLVANE_PRIVATEFILES_H
#define TOLVANE_PRIVATEFILES_H

namespace tolvane {

// Files and folders the program makes from now on are its user's alone: the
// run log, card photos and face pictures hold personal data, Setup.ini the
// access key. Files that exist keep their mode and owner.
void makeNewFilesPrivate();

} // namespace tolvane

#endif
