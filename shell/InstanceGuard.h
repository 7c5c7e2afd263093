#ifndef TOLVANE_INSTANCEGUARD_H
#define TOLVANE_INSTANCEGUARD_H

#include <QString>
#include <QStringList>

class QLocalSocket;

namespace tolvane {

// Where this user's single-instance guard listens, as QLocalServer and
// QLocalSocket take it. On Unix the full path of a socket in a folder that only
// this user may enter: XDG_RUNTIME_DIR, else "<temp>/<program>-<user>", else
// "<user data folder>/run". On Windows a pipe name that holds the user's SID.
// Each place passed over adds a line to notes. Empty when no private place is
// found: this start then has no guard.
QString instanceGuardName(const QString &programName, QStringList *notes);

// Whether the listener that `socket` reached at `name` is this user's own: on
// Unix both the socket file and the listening process, on Windows the pipe's
// server process. If not, `why` says what gave it away.
bool instanceGuardIsOwn(const QString &name, const QLocalSocket &socket, QString *why);

} // namespace tolvane

#endif
