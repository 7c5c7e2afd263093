#ifndef TOLVANE_APPENDFILE_H
#define TOLVANE_APPENDFILE_H

#include <QFile>

namespace tolvane {

// Opens `file` (created when missing) as one writer among several processes:
// every write lands at the end of the file as it is at that moment, never over
// a line another process has appended since. POSIX's O_APPEND does so; on
// Windows only a handle that may append and not write does.
bool openForAppending(QFile &file);

} // namespace tolvane

#endif
