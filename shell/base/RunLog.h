#ifndef TOLVANE_RUNLOG_H
#define TOLVANE_RUNLOG_H

#include <QMutex>
#include <QString>
#include <QtGlobal>

namespace tolvane {

// Serialises every write to the run log, from every thread.
extern QMutex logMutex;

// Qt message handler: one line per message in "log/RunLog.log" of the
// program's folder, or of the user's data folder when the program's folder is
// read-only (see UserDataFolder.h). A line that cannot be written there goes to
// standard error.
void writeRunLog(QtMsgType type, const QMessageLogContext &context, const QString &msg);

// Creates "cardphoto", "log", "gatherPhoto" and "facePhoto" below the current
// directory. When the program's folder is read-only, the user's data folder is
// made the current directory first.
void createWorkingDirectories();

// The run log's full path; known also before the application object exists.
QString runLogPath();

// A run log that has reached runLogMaxBytes is renamed to "RunLog.1.log" before
// the next line is written (the older ones move to .2 and .3; the oldest goes)
// and a new one starts, so the log takes at most about four times that size.
constexpr qint64 runLogMaxBytes = 10 * 1024 * 1024;
constexpr int runLogKept = 3;
// Another size for the rotation (tests); 0 or less restores runLogMaxBytes.
void setRunLogMaxBytes(qint64 bytes);
// "RunLog.<number>.log" beside the run log; number 1 is the newest.
QString rotatedRunLogPath(int number);

// Text from outside (a page's origin, a server's words) as one log item: in
// double quotes, control characters, quotes and backslashes escaped, so that
// it cannot end its line or forge another, and cut to `maxLength` characters.
QString logQuoted(const QString &text, int maxLength = 200);

// One formatted run log line, without its "\r\n".
QString formatRunLogLine(QtMsgType type, const QMessageLogContext &context, const QString &msg);

namespace RunLogDetail {
constexpr const char *baseName(const char *path)
{
    const char *name = path;
    for (const char *p = path; *p; ++p) {
        if (*p == '/' || *p == '\\')
            name = p + 1;
    }
    return name;
}
} // namespace RunLogDetail

} // namespace tolvane

// The first two items of a manager's log statement: source file name and line.
#define TOLVANE_SOURCE tolvane::RunLogDetail::baseName(__FILE__) << __LINE__
// The same as the start of a text: "file line ".
#define TOLVANE_SOURCE_TEXT                                                                                  \
    (QString::fromLatin1(tolvane::RunLogDetail::baseName(__FILE__)) + QLatin1Char(' ')                       \
        + QString::number(__LINE__) + QLatin1Char(' '))

#endif
