/*
 * The real user id, as decimal text, keys per-user names on Unix.
 */
#include "shell/CurrentUser.h"

#include <unistd.h>

QString tolvane::currentUserKey()
{
    return QString::number(qulonglong(getuid()));
}
