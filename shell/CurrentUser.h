#ifndef TOLVANE_CURRENTUSER_H
#define TOLVANE_CURRENTUSER_H

#include <QString>

namespace tolvane {

// A short text that tells the users of this machine apart (the numeric user id
// on Unix, the account name on Windows), fit for a local socket name.
QString currentUserKey();

} // namespace tolvane

#endif
