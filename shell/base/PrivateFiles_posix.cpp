#include "shell/base/PrivateFiles.h"

#include <sys/stat.h>

void tolvane::makeNewFilesPrivate()
{
    // Folders 0700, files 0600.
    ::umask(077);
}
