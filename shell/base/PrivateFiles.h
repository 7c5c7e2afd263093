#ifndef TOLVANE_PRIVATEFILES_H
#define TOLVANE_PRIVATEFILES_H

#include <QStringList>

namespace tolvane {

// Files and folders the program makes from now on are its user's alone: the
// run log, card photos and face pictures hold personal data, Setup.ini the
// access key. Files that exist keep their mode and owner.
void makeNewFilesPrivate();

// The program's own folders and files as an earlier version may have left
// them (folders 0755, files 0644, so that anyone could list the card photos,
// which are named after ID numbers, or read the run log): those of `folders`
// and `files` that this user owns lose every access of group and others.
// A link is not followed and what another user owns is left as it is.
// Returns the paths changed; nothing on Windows, where the profile's access
// list already admits the user alone.
QStringList tightenPrivateFiles(const QStringList &folders, const QStringList &files);

} // namespace tolvane

#endif
