#ifndef TOLVANE_LOGGEDURL_H
#define TOLVANE_LOGGEDURL_H

#include <QString>

// An address as the log may show it: scheme, host, port and path. The user
// part, query and fragment stay out, since they carry access keys, tokens and
// signatures.
class LoggedUrl
{
public:
    static QString of(const QString &url);

private:
    LoggedUrl() = delete;
};

#endif
