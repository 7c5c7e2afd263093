#ifndef TOLVANE_VALIDREPLY_H
#define TOLVANE_VALIDREPLY_H

#include <QByteArray>
#include <QString>

// The replies of the face validation service, read without any request.

namespace tolvane {

// The token of an authentication reply {"success": true, "data": "<token>"};
// empty, with a warning, for any other body and for a token longer than
// ServiceLimits::tokenBytes in UTF-8.
QString validTokenFromReply(const QByteArray &reply);

// The result code of a detection reply {"code": "<code>", ...}; empty, with a
// warning, for any other body.
QString validCodeFromReply(const QByteArray &reply);

} // namespace tolvane

#endif
