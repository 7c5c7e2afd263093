#ifndef TOLVANE_PICTURERETENTION_H
#define TOLVANE_PICTURERETENTION_H

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

// Removes card photos and face pictures once they have been kept long enough:
// at start, every hour, and, when they are to be kept for no time at all, as
// soon as their reply has gone. They lie in "cardphoto" (the reader's
// "photo.bmp" and one JPEG per card), "gatherPhoto" (the collection's
// attempts) and "facePhoto" (the accepted photo) below the working directory.
class PictureRetention : public QObject
{
    Q_OBJECT

public:
    static constexpr int sweepIntervalMs = 60 * 60 * 1000;

    // `folder`: the working directory that holds the three picture folders.
    explicit PictureRetention(const QString &folder, QObject *parent = nullptr);
    ~PictureRetention() override;

    // Whole days to keep pictures; 0 removes them once their reply has gone.
    void setDays(int days);
    int days() const { return keptDays; }
    // Removes what is due now and every hour from now on.
    void start();

public slots:
    // Removes the pictures older than they may be kept. With 0 days, those
    // not written within the last hour: a collection may be using newer ones.
    void sweep();
    // A card's reply has gone: with 0 days, its photo (at `photoPath`, empty
    // for none) and the reader's bitmap go too.
    void cardAnswered(const QString &photoPath);
    // A face photo has been sent: with 0 days, the face pictures go too.
    void faceAnswered();

private:
    // Removes the files of `folder` last written before `ageMs` ago; 0 for all.
    void removeOlderThan(const QString &folder, qint64 ageMs);
    void removeFile(const QString &path);

    QString root;
    int keptDays = 1;
    QTimer timer;
};

#endif
