#ifndef TOLVANE_SERVICEFAULT_H
#define TOLVANE_SERVICEFAULT_H

#include "shell/base/MsgResult.h"

#include <QString>

// A face service that gave no reply of its own: it could not be reached,
// answered with an HTTP error, or sent something that is not its reply (a
// token over the limit included). That says nothing about the photo, so the
// clerk is told the service is unavailable rather than a face message, and the
// cause goes to the run log.
//
// The clients name the cause in a QString that stays null while the service
// answers; a cause never holds a key, secret, token or query.
class ServiceFault
{
public:
    // What the face page shows for any such fault.
    static QString message();
    static MsgResult verdict();

    // The cause of a failed HttpClient request (its NetworkError), e.g.
    // "the request failed (InternalServerError)".
    static QString ofNetworkError(int error);

    // Sets *fault, when asked for, to `cause`.
    static void report(QString *fault, const QString &cause);

private:
    ServiceFault() = delete;
};

#endif
