#include "tests/shell/FaceWindow.h"
#include "tests/testlib/ProgramCopy.h"
#include "tests/testlib/WsTestClient.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The reader stand-in's built-in card.
const QString builtInNumber = QStringLiteral("99000019900101001X");
const QString builtInBirthday = QStringLiteral("19900101");

// The permission bits of `path`, as the system keeps them.
int modeOf(const QString &path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// What the program keeps of a citizen, for whom and how long: the program as a
// process, from a private copy of its folder, reading the stand-in's card.
class tst_PrivateData : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void filesAreTheUsersAlone();
    void modesOfAnEarlierVersionAreTightened_data();
    void modesOfAnEarlierVersionAreTightened();
    void cardLineIsMaskedUnlessTold_data();
    void cardLineIsMaskedUnlessTold();
    void picturesAreKeptForTheirDays();
    void picturesKeptForNoDaysGoWithTheReply();
    void unreadableSetupIsAStartProblem_data();
    void unreadableSetupIsAStartProblem();

private:
    // Starts the copy and reads the card once; false when that failed.
    bool startAndReadCard(QString *reply = nullptr);

    QScopedPointer<ProgramCopy> copy;
    mode_t previousMask = 0;
};

void tst_PrivateData::initTestCase()
{
#ifndef Q_OS_LINUX
    QSKIP("POSIX file modes only");
#endif
}

void tst_PrivateData::init()
{
    // What a desktop session usually gives its programs: files readable by all.
    previousMask = ::umask(022);
    copy.reset(new ProgramCopy);
    QVERIFY(copy->isValid());
}

void tst_PrivateData::cleanup()
{
    if (copy && copy->process())
        QCOMPARE(copy->stop(15000), 0);
    copy.reset();
    ::umask(previousMask);
}

bool tst_PrivateData::startAndReadCard(QString *reply)
{
    copy->start();
    if (!copy->waitUntilServing(20000))
        return false;
    WsTestClient page;
    if (!page.open(10080))
        return false;
    page.send(QStringLiteral("ID_CARD_RED"));
    if (!page.waitForMessages(1, 15000) || !page.messages.first().contains(builtInNumber))
        return false;
    if (reply)
        *reply = page.messages.first();
    return true;
}

// Under umask 022 the program still makes its folders 0700 and its files
// 0600; a file that was there keeps its mode.
void tst_PrivateData::filesAreTheUsersAlone()
{
    const QString bin = copy->binDir();
    QVERIFY(FaceWindow::writeSetup(*copy, {{QStringLiteral("extraPort"), QStringLiteral("0")}}));
    QVERIFY(QFile::setPermissions(bin + QStringLiteral("/Setup.ini"),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    QVERIFY(startAndReadCard());

    for (const char *folder : {"log", "cardphoto", "gatherPhoto", "facePhoto"})
        QCOMPARE(modeOf(bin + QLatin1Char('/') + QLatin1String(folder)), 0700);
    QCOMPARE(modeOf(bin + QStringLiteral("/log/RunLog.log")), 0600);
    QTRY_COMPARE(modeOf(bin + QStringLiteral("/cardphoto/") + builtInNumber + QStringLiteral(".jpg")), 0600);
    QCOMPARE(modeOf(bin + QStringLiteral("/Setup.ini")), 0644);
}

void tst_PrivateData::modesOfAnEarlierVersionAreTightened_data()
{
    QTest::addColumn<QString>("path"); // below the program's folder; a trailing "/" for a folder
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    QTest::addColumn<int>("owner"); // -1: the running user

    QTest::newRow("card photo folder anyone may list") << "cardphoto/" << 0755 << 0700 << -1;
    QTest::newRow("log folder") << "log/" << 0755 << 0700 << -1;
    QTest::newRow("attempts folder anyone may write to") << "gatherPhoto/" << 0777 << 0700 << -1;
    QTest::newRow("face photo folder of the group") << "facePhoto/" << 0750 << 0700 << -1;
    QTest::newRow("run log anyone may read") << "log/RunLog.log" << 0644 << 0600 << -1;
    QTest::newRow("older run log") << "log/RunLog.1.log" << 0644 << 0600 << -1;
    QTest::newRow("oldest run log anyone may write to") << "log/RunLog.3.log" << 0666 << 0600 << -1;
    QTest::newRow("card photo keeps its name and mode")
        << "cardphoto/99000019800101003X.jpg" << 0644 << 0644 << -1;
    QTest::newRow("folder of another user") << "gatherPhoto/" << 0755 << 0755 << 65534;
    QTest::newRow("run log of another user") << "log/RunLog.log" << 0644 << 0644 << 65534;
}

// Folders and logs an earlier version made open to all lose the access of
// group and others at start, with one line that says so; what belongs to
// someone else is left as it is, and the card is served all the same.
void tst_PrivateData::modesOfAnEarlierVersionAreTightened()
{
    QFETCH(QString, path);
    QFETCH(int, before);
    QFETCH(int, after);
    QFETCH(int, owner);
    if (owner >= 0 && geteuid() != 0)
        QSKIP("Giving a file to another user needs root");

    const QString bin = copy->binDir();
    const QString full = bin + QLatin1Char('/') + path;
    const bool folder = path.endsWith(QLatin1Char('/'));
    QVERIFY(QDir().mkpath(folder ? full : QFileInfo(full).path()));
    if (!folder)
        QVERIFY(writeFile(full, "a line of an older run\r\n"));
    QVERIFY(::chmod(QFile::encodeName(full).constData(), mode_t(before)) == 0);
    if (owner >= 0)
        QVERIFY(::chown(QFile::encodeName(full).constData(), uid_t(owner), gid_t(-1)) == 0);
    QVERIFY(FaceWindow::writeSetup(*copy, {{QStringLiteral("extraPort"), QStringLiteral("0")}}));

    QVERIFY(startAndReadCard());
    QCOMPARE(modeOf(full), after);
    // The folders the test made for a file came out 0755 as well; the one line names them too.
    const QStringList said
        = copy->runLog().split(QLatin1Char('\n')).filter(QStringLiteral("earlier version"));
    QVERIFY(said.size() <= 1);
    const QStringList named = said.isEmpty() ? QStringList()
                                             : said.first()
                                                   .section(QStringLiteral("other users: "), 1)
                                                   .section(QStringLiteral(" File:"), 0, 0)
                                                   .split(QStringLiteral(", "));
    QCOMPARE(named.contains(QDir::cleanPath(full)), before != after);

    // Once tight, a second start has nothing to say.
    QCOMPARE(copy->stop(15000), 0);
    QVERIFY(startAndReadCard());
    QCOMPARE(copy->runLog().count(QStringLiteral("earlier version")), said.size());
}

void tst_PrivateData::cardLineIsMaskedUnlessTold_data()
{
    QTest::addColumn<QString>("logPersonalData");
    QTest::addColumn<bool>("inFull");

    QTest::newRow("by default") << QString() << false;
    QTest::newRow("logPersonalData=0") << "0" << false;
    QTest::newRow("a mistake") << "yes" << false;
    QTest::newRow("logPersonalData=1") << "1" << true;
}

// The masked line names neither the card's number nor its birth date, which
// is part of the number.
void tst_PrivateData::cardLineIsMaskedUnlessTold()
{
    QFETCH(QString, logPersonalData);
    QFETCH(bool, inFull);

    QList<QPair<QString, QString>> setup {{QStringLiteral("extraPort"), QStringLiteral("0")}};
    if (!logPersonalData.isNull())
        setup << qMakePair(QStringLiteral("logPersonalData"), logPersonalData);
    QVERIFY(FaceWindow::writeSetup(*copy, setup));
    QString reply;
    QVERIFY(startAndReadCard(&reply));
    QVERIFY(reply.contains(builtInNumber));

    QString line;
    QTRY_VERIFY(!(
        line = copy->runLog().section(QStringLiteral("CardInfo is:"), 1, 1).section(QLatin1Char('\n'), 0, 0))
                     .isEmpty());
    QCOMPARE(line.contains(builtInNumber), inFull);
    QCOMPARE(line.contains(builtInBirthday), inFull);
    QVERIFY(line.contains(QStringLiteral("001X")));
    QCOMPARE(copy->runLog().contains(builtInNumber), inFull);
}

// At start, pictures older than their days go; newer ones stay.
void tst_PrivateData::picturesAreKeptForTheirDays()
{
    const QString bin = copy->binDir();
    QVERIFY(FaceWindow::writeSetup(*copy,
        {{QStringLiteral("extraPort"), QStringLiteral("0")},
            {QStringLiteral("pictureRetentionDays"), QStringLiteral("2")}}));
    const QDateTime now = QDateTime::currentDateTime();
    struct Picture
    {
        QString path;
        int daysOld;
        bool kept;
    };
    const QList<Picture> pictures {{bin + QStringLiteral("/cardphoto/99000019800101003X.jpg"), 3, false},
        {bin + QStringLiteral("/cardphoto/photo.bmp"), 3, false},
        {bin + QStringLiteral("/gatherPhoto/show_1.jpg"), 3, false},
        {bin + QStringLiteral("/facePhoto/faceImage_upload.jpg"), 5, false},
        {bin + QStringLiteral("/gatherPhoto/show_2.jpg"), 1, true},
        {bin + QStringLiteral("/facePhoto/faceImage_other.jpg"), 0, true}};
    for (const Picture &picture : pictures) {
        QVERIFY(QDir().mkpath(QFileInfo(picture.path).path()));
        QVERIFY(writeFile(picture.path, "picture"));
        QFile file(picture.path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(now.addDays(-picture.daysOld), QFileDevice::FileModificationTime));
    }
    copy->start();
    QVERIFY(copy->waitUntilServing(20000));
    for (const Picture &picture : pictures)
        QVERIFY2(QFileInfo::exists(picture.path) == picture.kept, qPrintable(picture.path));
}

// pictureRetentionDays=0: the card's photo and the reader's bitmap go once the
// reply has been sent (and the ID card page has shown it).
void tst_PrivateData::picturesKeptForNoDaysGoWithTheReply()
{
    const QString bin = copy->binDir();
    QVERIFY(FaceWindow::writeSetup(*copy,
        {{QStringLiteral("extraPort"), QStringLiteral("0")},
            {QStringLiteral("pictureRetentionDays"), QStringLiteral("0")}}));
    QString reply;
    QVERIFY(startAndReadCard(&reply));
    QVERIFY2(!reply.contains(QStringLiteral("\"ImgCode\":\"\"")), "the reply came without the photo");
    QTRY_VERIFY(
        !QFileInfo::exists(bin + QStringLiteral("/cardphoto/") + builtInNumber + QStringLiteral(".jpg")));
    QVERIFY(!QFileInfo::exists(bin + QStringLiteral("/cardphoto/photo.bmp")));
}

void tst_PrivateData::unreadableSetupIsAStartProblem_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a folder in its place") << "folder";
    QTest::newRow("far too large") << "large";
}

// A Setup.ini that cannot be read is said on standard error and in the run
// log; the card is served with the built-in settings, and the file stays.
void tst_PrivateData::unreadableSetupIsAStartProblem()
{
    QFETCH(QString, kind);
    const QString setup = copy->binDir() + QStringLiteral("/Setup.ini");
    QFile::remove(setup);
    if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(setup));
    else
        QVERIFY(writeFile(setup, "[base]\n" + QByteArray(5 * 1024 * 1024, ';')));
    const qint64 size = QFileInfo(setup).size();

    copy->setChannelMode(QProcess::SeparateChannels);
    QVERIFY(startAndReadCard());
    QString errors;
    QTRY_VERIFY((errors += QString::fromLocal8Bit(copy->process()->readAllStandardError()))
                    .contains(QStringLiteral("built-in settings are used")));
    QVERIFY2(errors.contains(QStringLiteral("Setup.ini")), qPrintable(errors));
    QVERIFY(copy->runLog().contains(QStringLiteral("built-in settings are used")));
    QCOMPARE(QFileInfo(setup).size(), size);
}

QTEST_GUILESS_MAIN(tst_PrivateData)
#include "tst_privatedata.moc"
