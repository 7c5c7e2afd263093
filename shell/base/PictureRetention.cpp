/*
 * Deletes card photos and face pictures below a root folder according to their age. start() and
 * the hourly timer both run sweep(), which applies one age limit to "cardphoto" and to both face
 * folders. cardAnswered() and faceAnswered() delete at once, but only when keptDays is 0. Every
 * deletion goes through removeFile(), which warns with a masked path when a removal fails.
 */
#include "shell/base/PictureRetention.h"

#include "shell/base/PersonalData.h"
#include "shell/base/RunLog.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

constexpr qint64 dayMs = 24LL * 60 * 60 * 1000;
// With no days to keep them, a sweep leaves what a running collection may still use.
constexpr qint64 inUseMs = 60LL * 60 * 1000;

const QString cardFolder = QStringLiteral("cardphoto");
const QStringList faceFolders {QStringLiteral("gatherPhoto"), QStringLiteral("facePhoto")};

} // namespace

PictureRetention::PictureRetention(const QString &folder, QObject *parent)
    : QObject(parent)
    , root(folder)
{
    timer.setInterval(sweepIntervalMs);
    connect(&timer, &QTimer::timeout, this, &PictureRetention::sweep);
}

PictureRetention::~PictureRetention() = default;

void PictureRetention::setDays(int days)
{
    keptDays = qMax(0, days);
}

void PictureRetention::start()
{
    sweep();
    timer.start();
}

void PictureRetention::sweep()
{
    // With keptDays 0 the limit is one hour (inUseMs); with 2 days it is 2 × 86 400 000 = 172 800
    // 000 ms.
    const qint64 ageMs = keptDays == 0 ? inUseMs : keptDays * dayMs;
    removeOlderThan(cardFolder, ageMs);
    for (const QString &folder : faceFolders)
        removeOlderThan(folder, ageMs);
}

void PictureRetention::cardAnswered(const QString &photoPath)
{
    if (keptDays != 0)
        return;
    // The reader's bitmap has a fixed name, so it is removed by its path rather than by its age.
    removeFile(root + QLatin1Char('/') + cardFolder + QStringLiteral("/photo.bmp"));
    if (!photoPath.isEmpty())
        removeFile(photoPath);
}

void PictureRetention::faceAnswered()
{
    if (keptDays != 0)
        return;
    for (const QString &folder : faceFolders)
        removeOlderThan(folder, 0);
}

void PictureRetention::removeOlderThan(const QString &folder, qint64 ageMs)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QFileInfoList files
        = QDir(root + QLatin1Char('/') + folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &file : files) {
        // Times are compared in UTC; an age of 0 takes every file, whatever its time.
        if (ageMs == 0 || file.lastModified().toUTC().msecsTo(now) >= ageMs)
            removeFile(file.filePath());
    }
}

void PictureRetention::removeFile(const QString &path)
{
    QFile file(path);
    // A file that is already gone is not an error; a failed removal is logged with the card
    // photo's ID number masked.
    if (file.exists() && !file.remove())
        qWarning().noquote() << QStringLiteral("Cannot remove the kept picture %1: %2")
                                    .arg(tolvane::logQuoted(tolvane::loggedPicturePath(path)),
                                        file.errorString());
}
