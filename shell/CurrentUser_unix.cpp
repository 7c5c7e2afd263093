#include "shell/CurrentUser.h"

#include <unistd.h>

QString currentUserKey()
{
    return QString::number(qulonglong(getuid()));
}
