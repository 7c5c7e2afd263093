/*
 * Opens the file through QFile for reading and appending, creating it when missing.
 */
#include "shell/base/AppendFile.h"

bool tolvane::openForAppending(QFile &file)
{
    return file.open(QIODevice::ReadWrite | QIODevice::Append);
}
