#include "config/Settings.h"
#include "face/FaceGuidance.h"
#include "face/LocalCheckLoop.h"
#include "face/LocalFaceCheck.h"
#include "face/QtFaceCollect.h"
#include "shell/base/SharedRecords.h"
#include "tests/face/FaceFixture.h"
#include "tests/face/FaceHost.h"
#include "tests/testlib/LocalHttpServer.h"
#include "tools/democlip/PortraitFrame.h"

#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>

// A collection with the local face check, on clips made from the demo
// portrait, against face services that accept the first photo they see and
// count their calls: the photo a page receives shows which frame the
// services were called for. While the face is wrong nothing is called; once
// it is right, one detection and one validation, and the photo.
class tst_LocalCheckCollection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void servicesCalledOnlyForARightFace_data();
    void servicesCalledOnlyForARightFace();
    void guidanceReachesThePageAsItChanges();

private:
    // A 15 frames a second clip of `phases`: each so many seconds of a frame.
    QString writeClip(const QString &name, const QList<QPair<double, cv::Mat>> &phases);
    cv::Mat face(double side, double left, double top) const;
    // The calls of `path` since the test function started.
    int calls(const QByteArray &path) const;

    QTemporaryDir dir;
    LocalHttpServer services;
    cv::Mat portrait;
    LocalFaceCheck check;
    QScopedPointer<FaceHost> host;
    int requestsBefore = 0;
};

void tst_LocalCheckCollection::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(QDir::setCurrent(dir.path()));
    for (const char *folder : {"gatherPhoto", "facePhoto"})
        QVERIFY(QDir().mkpath(dir.filePath(QLatin1String(folder))));
    Settings::setSettingsFilePath(dir.filePath(QStringLiteral("Setup.ini")));
    Settings::loadSettings();
    tolvane::registerSharedRecords();
    portrait = cv::imread(TOLVANE_PORTRAIT, cv::IMREAD_COLOR);
    QVERIFY2(!portrait.empty(), TOLVANE_PORTRAIT);
    QString error;
    QVERIFY2(check.load(TOLVANE_FACE_MODEL, QString(), &error), qPrintable(error));
    QVERIFY(services.listen());
    useFaceServices(services);
    serveAcceptingFaceServices(services);
}

void tst_LocalCheckCollection::init()
{
    requestsBefore = services.requests().size();
}

void tst_LocalCheckCollection::cleanup()
{
    host.reset();
    QCOMPARE(LocalCheckLoop::liveLoops(), 0);
}

cv::Mat tst_LocalCheckCollection::face(double side, double left, double top) const
{
    return PortraitFrame::compose(portrait, side, cv::Point2d(left, top));
}

QString tst_LocalCheckCollection::writeClip(const QString &name, const QList<QPair<double, cv::Mat>> &phases)
{
    const QString path = dir.filePath(name + QStringLiteral(".avi"));
    const double framesPerSecond = 15;
    cv::VideoWriter writer(QFile::encodeName(path).toStdString(), cv::CAP_OPENCV_MJPEG,
        cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), framesPerSecond, cv::Size(640, 480));
    if (!writer.isOpened())
        return QString();
    for (const auto &phase : phases) {
        for (int i = 0; i < int(phase.first * framesPerSecond); ++i)
            writer.write(phase.second);
    }
    return path;
}

int tst_LocalCheckCollection::calls(const QByteArray &path) const
{
    const QList<LocalHttpRequest> requests = services.requests();
    int count = 0;
    for (int i = requestsBefore; i < requests.size(); ++i)
        count += requests[i].path() == path ? 1 : 0;
    return count;
}

void tst_LocalCheckCollection::servicesCalledOnlyForARightFace_data()
{
    QTest::addColumn<int>("localCheck");
    QTest::addColumn<int>("autoCapture");
    QTest::addColumn<QString>("wrong"); // what the clip shows first
    QTest::addColumn<double>("wrongSeconds");
    QTest::addColumn<bool>("photoRight"); // whether the photo sent shows a right face

    QTest::newRow("click, too small first") << 1 << 0 << "small" << 2.0 << true;
    QTest::newRow("no click (autoCapture), off-centre first") << 1 << 1 << "off-centre" << 2.0 << true;
    QTest::newRow("click, no face for longer than the rule's ten seconds")
        << 1 << 0 << "none" << 11.0 << true;
    // Never stricter than the services: one face refused for ten seconds
    // goes to them once, and they decide.
    QTest::newRow("click, turned throughout") << 1 << 0 << "turned" << 0.0 << false;
    // Without the local check, the first frame goes at once.
    QTest::newRow("localCheck 0, too small first") << 0 << 0 << "small" << 4.0 << false;
}

void tst_LocalCheckCollection::servicesCalledOnlyForARightFace()
{
    QFETCH(int, localCheck);
    QFETCH(int, autoCapture);
    QFETCH(QString, wrong);
    QFETCH(double, wrongSeconds);
    QFETCH(bool, photoRight);

    const cv::Mat right = face(220, 250, 200);
    cv::Mat first;
    if (wrong == QLatin1String("small"))
        first = face(100, 280, 230);
    else if (wrong == QLatin1String("off-centre"))
        first = face(200, 40, 40);
    else if (wrong == QLatin1String("none"))
        first = cv::Mat(480, 640, CV_8UC3, cv::Scalar(90, 110, 130));
    else if (wrong == QLatin1String("turned"))
        cv::warpAffine(right, first, cv::getRotationMatrix2D(cv::Point2f(360, 310), 15, 1.0), right.size(),
            cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    QList<QPair<double, cv::Mat>> phases {{wrongSeconds, first}};
    // A clip that never turns right.
    if (wrong == QLatin1String("turned"))
        phases = {{3.0, first}};
    else
        phases << qMakePair(3.0, right);
    const QString clip = writeClip(QString::fromLatin1(QTest::currentDataTag())
                                       .replace(QLatin1Char(' '), QLatin1Char('_'))
                                       .remove(QLatin1Char(',')),
        phases);
    QVERIFY(!clip.isEmpty());

    Settings::videoSource.set(clip);
    Settings::verifyType.set(1);
    Settings::collectTimer.set(1);
    Settings::localCheck.set(localCheck);
    Settings::autoCapture.set(autoCapture);
    Settings::localSteadyMs.set(300);
    host.reset(new FaceHost);
    QSignalSpy photos(host->page(), &QtFaceCollect::signal_photoAccepted);
    QSignalSpy notices(host->page(), &QtFaceCollect::signal_requestNotice);
    host->request(1);
    if (!autoCapture) {
        QTRY_VERIFY(host->beginButton()->isEnabled());
        QTest::mouseClick(host->beginButton(), Qt::LeftButton);
    }
    QTRY_COMPARE_WITH_TIMEOUT(photos.count(), 1, 40000);
    QCOMPARE(photos.at(0).at(0).toULongLong(), quint64(1));
    QCOMPARE(calls("/rest/2.0/face/v3/detect"), 1);
    QCOMPARE(calls("/valid/detect"), 1);

    const QByteArray jpeg = photos.at(0).at(1).toByteArray();
    const cv::Mat photo = cv::imdecode(std::vector<uchar>(jpeg.begin(), jpeg.end()), cv::IMREAD_COLOR);
    QVERIFY(!photo.empty());
    const LocalFaceVerdict verdict = check.judge(photo);
    QVERIFY2(verdict.passed() == photoRight, tolvane::guidanceName(verdict.guidance));
    // Without the check, no instruction either.
    const bool guided = std::any_of(notices.begin(), notices.end(), [](const QList<QVariant> &notice) {
        return notice.at(1).value<FaceNotice>() == FaceNotice::Guidance;
    });
    QCOMPARE(guided, localCheck == 1);
}

// Version 2 pages hear the instruction over the live picture as it changes:
// a page that asks while the face is too small hears "请靠近一点", then an
// empty instruction once the face is right, and never the same one twice
// in a row.
void tst_LocalCheckCollection::guidanceReachesThePageAsItChanges()
{
    const QString clip
        = writeClip(QStringLiteral("guidance"), {{2.0, face(100, 280, 230)}, {2.0, face(220, 250, 200)}});
    QVERIFY(!clip.isEmpty());
    Settings::videoSource.set(clip);
    Settings::localCheck.set(1);
    Settings::autoCapture.set(0);
    host.reset(new FaceHost);
    QSignalSpy notices(host->page(), &QtFaceCollect::signal_requestNotice);
    host->request(7);
    const auto guidance = [&notices] {
        QStringList texts;
        for (const QList<QVariant> &notice : notices) {
            if (notice.at(1).value<FaceNotice>() == FaceNotice::Guidance && notice.at(0).toULongLong() == 7)
                texts << notice.at(2).toString();
        }
        return texts;
    };
    const QString closer = tolvane::guidanceText(FaceGuidance::MoveCloser);
    QTRY_VERIFY_WITH_TIMEOUT(guidance().contains(closer), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(guidance().contains(QString()), 20000);
    QTRY_VERIFY(host->child<QLabel>("lab_guidance")->isHidden());
    const QStringList heard = guidance();
    for (int i = 1; i < heard.size(); ++i)
        QVERIFY2(heard[i] != heard[i - 1], qPrintable(heard.join(QLatin1Char('|'))));
    // Off screen, the live instruction goes with the picture.
    host->window()->hide();
    QVERIFY(host->child<QLabel>("lab_guidance")->isHidden());
    QVERIFY(host->child<QLabel>("lab_guidance")->text().isEmpty());
}

QTEST_MAIN(tst_LocalCheckCollection)
#include "tst_localcheckcollection.moc"
