/*
 * Qt message handler that appends each formatted line to the run log under logMutex, opening and
 * closing the file for every line. Once the log reaches the size limit, rotate() shifts the
 * numbered copies down by one and a new log starts. logQuoted() escapes outside text before it is
 * logged. createWorkingDirectories() chooses the working directory, makes the picture and log
 * folders, and tightens the modes of folders and logs an earlier version left open.
 */
#include "shell/base/RunLog.h"

#include "shell/base/AppendFile.h"

#include "shell/base/PrivateFiles.h"
#include "shell/base/ProgramDirectory.h"
#include "shell/base/UserDataFolder.h"

#include <QAtomicInteger>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTextStream>

#include <cstdio>

QMutex tolvane::logMutex;

namespace {

// Prefix of each line by message type; info and any unlisted type share the default.
const char *typeWord(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "Debug:";
    case QtWarningMsg:
        return "Warning:";
    case QtCriticalMsg:
        return "Critical:";
    case QtFatalMsg:
        return "Fatal:";
    default:
        return "InFo:";
    }
}

// A message raised while a line is being written (by Qt itself, on this thread)
// would lock logMutex again; it is dropped instead.
thread_local bool insideHandler = false;

// Atomic because setRunLogMaxBytes() stores it without logMutex while writeRunLog() reads it under
// the lock.
QAtomicInteger<qint64> maxBytes(tolvane::runLogMaxBytes);

// Called with logMutex held and the log closed.
void rotate()
{
    // With runLogKept 3, .3 is removed, .2 becomes .3 and .1 becomes .2, then the live log becomes
    // .1. Removing first frees the name that the rename to .3 needs.
    QFile::remove(tolvane::rotatedRunLogPath(tolvane::runLogKept));
    for (int number = tolvane::runLogKept - 1; number >= 1; --number)
        QFile::rename(tolvane::rotatedRunLogPath(number), tolvane::rotatedRunLogPath(number + 1));
    QFile::rename(tolvane::runLogPath(), tolvane::rotatedRunLogPath(1));
}

} // namespace

void tolvane::setRunLogMaxBytes(qint64 bytes)
{
    maxBytes.storeRelaxed(bytes > 0 ? bytes : tolvane::runLogMaxBytes);
}

QString tolvane::rotatedRunLogPath(int number)
{
    QString path = tolvane::runLogPath();
    // Inserts before the ".log" suffix: ".../RunLog.log" with 2 gives ".../RunLog.2.log".
    path.insert(path.size() - int(qstrlen(".log")), QLatin1Char('.') + QString::number(number));
    return path;
}

QString tolvane::runLogPath()
{
    // Fixed at first use, so a later change of the current directory does not move the log.
    static const QString path = tolvane::writableFolder() + QStringLiteral("/log/RunLog.log");
    return path;
}

QString tolvane::logQuoted(const QString &text, int maxLength)
{
    QString quoted;
    quoted.reserve(qMin(text.size(), maxLength) + 8);
    quoted += QLatin1Char('"');
    int shown = 0;
    for (const QChar c : text) {
        // The check comes before a character is taken, so exactly maxLength UTF-16 units are kept:
        // "abcd" with maxLength 3 gives "abc…" in quotes.
        if (shown == maxLength) {
            quoted += QStringLiteral("…");
            break;
        }
        ++shown;
        const ushort code = c.unicode();
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\') + QString(c);
        else if (code < 0x20 || (code >= 0x7f && code < 0xa0) || c.category() == QChar::Separator_Line
            || c.category() == QChar::Separator_Paragraph)
            quoted += QStringLiteral("\\u%1").arg(code, 4, 16, QLatin1Char('0'));
        else
            quoted += c;
    }
    quoted += QLatin1Char('"');
    return quoted;
}

QString tolvane::formatRunLogLine(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss ddd"));
    return QStringLiteral("Type:%1 Message:%2 File:%3  Line:%4  Function:%5  DateTime:%6")
        .arg(QLatin1String(typeWord(type)), msg, QString::fromUtf8(context.file),
            QString::number(context.line), QString::fromUtf8(context.function), now);
}

void tolvane::writeRunLog(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    if (insideHandler)
        return;
    insideHandler = true;
    {
        QMutexLocker locker(&tolvane::logMutex);
        const QString line = tolvane::formatRunLogLine(type, context, msg);
        QFile file(tolvane::runLogPath());
        if (!tolvane::openForAppending(file)) {
            // First start from another working directory: the program's own
            // "log" folder may not exist yet.
            QDir().mkpath(QFileInfo(file.fileName()).absolutePath());
            tolvane::openForAppending(file);
        }
        // The size is checked before writing, so the line that crosses the limit still goes to the
        // old file and the next line triggers rotation.
        if (file.isOpen() && file.size() >= maxBytes.loadRelaxed()) {
            file.close();
            rotate();
            // A file opened by its handle does not keep its name once closed.
            file.setFileName(tolvane::runLogPath());
            tolvane::openForAppending(file);
        }
        if (file.isOpen()) {
            QTextStream out(&file);
            out << line << "\r\n";
            out.flush();
            // Closing after each line leaves no handle open between messages while rotation
            // renames the files.
            file.close();
        } else {
            // Not lost without a word: whoever started the program sees it.
            std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
            std::fflush(stderr);
        }
    }
    insideHandler = false;
}

void tolvane::createWorkingDirectories()
{
    // Decided once per run; changing the process's current directory here redirects every relative
    // path written later.
    if (!tolvane::programFolderIsWritable()) {
        // Installed for all users: everything this user's copy writes below
        // the working directory goes to their own folder.
        const QString folder = tolvane::userDataFolder();
        if (QDir().mkpath(folder) && QDir::setCurrent(folder))
            qInfo() << "The program's folder" << tolvane::programDirectory()
                    << "is read-only for this user; the run log, settings changes and working folders are in"
                    << folder;
        else
            qWarning() << "The program's folder" << tolvane::programDirectory()
                       << "is read-only and the user's data folder" << folder
                       << "cannot be made; working folders stay in" << QDir::currentPath();
    }
    const QString base = QDir::currentPath();
    QStringList folders;
    for (const char *name : {"cardphoto", "log", "gatherPhoto", "facePhoto"}) {
        const QString path = base + QLatin1Char('/') + QLatin1String(name);
        if (!QDir(path).exists())
            QDir().mkpath(path);
        folders << path;
    }
    // Made by an earlier version, they may still be open to every user.
    const QString logFolder = QFileInfo(tolvane::runLogPath()).absolutePath();
    // The run log's folder follows writableFolder(), which differs from the current directory when
    // setCurrent failed, so it is added only if not already listed.
    if (!folders.contains(logFolder))
        folders << logFolder;
    // The user's data folder itself is tightened only when it is the working directory; canonical
    // paths keep links or separators from hiding a match.
    if (QFileInfo(base).canonicalFilePath() == QFileInfo(tolvane::userDataFolder()).canonicalFilePath())
        folders.prepend(base);
    // The live log and every rotated copy, whether or not it exists; a missing one fails to open
    // and is skipped.
    QStringList logs {tolvane::runLogPath()};
    for (int number = 1; number <= tolvane::runLogKept; ++number)
        logs << tolvane::rotatedRunLogPath(number);
    const QStringList tightened = tolvane::tightenPrivateFiles(folders, logs);
    if (!tightened.isEmpty())
        qInfo().noquote() << QStringLiteral(
            "Made this user's alone (folders 0700, files 0600), as an earlier "
            "version had left them open to other users: %1")
                                 .arg(tightened.join(QStringLiteral(", ")));
}
