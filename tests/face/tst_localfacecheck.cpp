/*
 * Tests that LocalFaceCheck, loaded once from the face model, gives each camera frame a verdict
 * whose guidance is the first measure that fails, and that its measured face box, its refusals and
 * its reading of the demo clip come out right. initTestCase must run first: it loads the settings,
 * the portrait and the model into the one shared `check`. Each test then builds a frame with
 * placed() (optionally darkened, turned, blurred or doubled), hands it to judge(), and compares
 * the guidance or measures. describe() writes all of a verdict's measures into the failure
 * message.
 */
#include "config/Settings.h"
#include "face/FaceGuidance.h"
#include "face/LocalFaceCheck.h"
#include "tools/democlip/PortraitFrame.h"

#include <QDebug>
#include <QDir>
#include <QTemporaryFile>
#include <QTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <memory>

// Pictures made from the demo portrait, placed, turned, lit and blurred as a
// person in front of the camera would be, each with the instruction the local
// check must give first. The face thresholds are the face services' defaults.
class tst_LocalFaceCheck : public QObject
{
    Q_OBJECT

private slots:
    // Fails the whole run when the portrait or model cannot be read; with no second path given to
    // load(), the check must also say it does not judge eyes and mouth.
    void initTestCase();
    void firstFailingMeasure_data();
    void firstFailingMeasure();
    void boxMatchesTheServicesBox_data();
    void boxMatchesTheServicesBox();
    void demoClipIsRightOnlyOnceTheFaceMovedIn();
    void unusableFramesFindNoFace();
    void unreadableModelIsRefused();

private:
    // The portrait's face `side` wide with its box's corner at `left`, `top`.
    cv::Mat placed(double side, double left, double top) const;
    static QString describe(const LocalFaceVerdict &verdict);

    cv::Mat portrait;
    // One check shared by every test, so a test never loads the model itself.
    LocalFaceCheck check;
};

void tst_LocalFaceCheck::initTestCase()
{
    Settings::loadSettings();
    // IMREAD_COLOR gives three-channel BGR whatever the file stores, which placed() and the
    // changes below rely on.
    portrait = cv::imread(TOLVANE_PORTRAIT, cv::IMREAD_COLOR);
    QVERIFY2(!portrait.empty(), TOLVANE_PORTRAIT);
    QString error;
    QVERIFY2(check.load(TOLVANE_FACE_MODEL, QString(), &error), qPrintable(error));
    QVERIFY(!check.judgesEyesAndMouth());
}

cv::Mat tst_LocalFaceCheck::placed(double side, double left, double top) const
{
    return PortraitFrame::compose(portrait, side, cv::Point2d(left, top));
}

QString tst_LocalFaceCheck::describe(const LocalFaceVerdict &verdict)
{
    const LocalFaceMeasures &m = verdict.measures;
    // Box figures are rounded to whole pixels, roll to one decimal and the rest to two, enough to
    // see which threshold a frame missed.
    return QStringLiteral("%1: %2 faces, box %3,%4 %5 wide, roll %6, yaw %7, pitch %8, luminance %9, "
                          "under %10, over %11, uneven %12, blur %13")
        .arg(QLatin1String(tolvane::guidanceName(verdict.guidance)))
        .arg(m.faces)
        .arg(m.faceBox.left(), 0, 'f', 0)
        .arg(m.faceBox.top(), 0, 'f', 0)
        .arg(m.faceBox.width(), 0, 'f', 0)
        .arg(m.roll, 0, 'f', 1)
        .arg(m.yaw, 0, 'f', 2)
        .arg(m.pitch, 0, 'f', 2)
        .arg(m.luminance, 0, 'f', 0)
        .arg(m.underExposed, 0, 'f', 2)
        .arg(m.overExposed, 0, 'f', 2)
        .arg(m.unevenness, 0, 'f', 2)
        .arg(m.blur, 0, 'f', 2);
}

void tst_LocalFaceCheck::firstFailingMeasure_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<double>("side");
    QTest::addColumn<double>("left");
    QTest::addColumn<double>("top");
    QTest::addColumn<FaceGuidance>("expected");

    // Inside the guide at the size the services accept (180 to 300 wide,
    // left 200 to 300, top 160 to 300).
    QTest::newRow("right") << "" << 220.0 << 250.0 << 200.0 << FaceGuidance::Ready;
    // "none" replaces the frame with a flat grey 640 x 480 picture, so this row's placement
    // numbers go unused.
    QTest::newRow("no face") << "none" << 220.0 << 250.0 << 200.0 << FaceGuidance::NoFace;
    // A 150-wide face at left 60 spans 60 to 210; its copy at 360 spans 360 to 510, so each face
    // lies whole in its own half of the frame.
    QTest::newRow("two faces") << "two" << 150.0 << 60.0 << 150.0 << FaceGuidance::OnlyOnePerson;
    QTest::newRow("too small") << "" << 120.0 << 260.0 << 220.0 << FaceGuidance::MoveCloser;
    // Both the size (330 is over 300) and the top (130 is under 160) fail here; MoveBack being
    // expected means size is judged before position.
    QTest::newRow("too large") << "" << 330.0 << 210.0 << 130.0 << FaceGuidance::MoveBack;
    QTest::newRow("off-centre") << "" << 200.0 << 60.0 << 40.0 << FaceGuidance::IntoGuide;
    // Size 190 is accepted but left 340 is past 300.
    QTest::newRow("too far right") << "" << 190.0 << 340.0 << 200.0 << FaceGuidance::IntoGuide;
    QTest::newRow("turned") << "rotate 15" << 220.0 << 250.0 << 200.0 << FaceGuidance::FaceCamera;
    QTest::newRow("turned the other way")
        << "rotate -15" << 220.0 << 250.0 << 200.0 << FaceGuidance::FaceCamera;
    QTest::newRow("dark") << "scale 0.25" << 220.0 << 250.0 << 200.0 << FaceGuidance::TooDark;
    QTest::newRow("bright") << "add 100" << 220.0 << 250.0 << 200.0 << FaceGuidance::TooBright;
    // Everything left of x = 250 + 110 = 360 is scaled to 35 %.
    QTest::newRow("lit from one side") << "half 0.35" << 220.0 << 250.0 << 200.0 << FaceGuidance::UnevenLight;
    QTest::newRow("blurred") << "blur 6" << 220.0 << 250.0 << 200.0 << FaceGuidance::HoldStill;
}

void tst_LocalFaceCheck::firstFailingMeasure()
{
    QFETCH(QString, change);
    QFETCH(double, side);
    QFETCH(double, left);
    QFETCH(double, top);
    QFETCH(FaceGuidance, expected);

    cv::Mat frame = placed(side, left, top);
    // An empty change splits into one empty word, which matches no branch and leaves the frame as
    // placed; value(1) then gives an empty string and an amount of 0.
    const QStringList words = change.split(QLatin1Char(' '));
    const double amount = words.value(1).toDouble();
    if (words[0] == QLatin1String("none")) {
        frame = cv::Mat(480, 640, CV_8UC3, cv::Scalar(128, 128, 128));
    } else if (words[0] == QLatin1String("two")) {
        // A second person beside the first.
        const cv::Mat other = placed(side, left + 300, top);
        // Only the right half, x 320 to 640, of the second picture is copied over the first.
        other(cv::Rect(320, 0, 320, 480)).copyTo(frame(cv::Rect(320, 0, 320, 480)));
    } else if (words[0] == QLatin1String("rotate")) {
        // Turning about the face box's centre keeps the face where it was placed; BORDER_REPLICATE
        // fills the uncovered corners with edge pixels rather than black.
        const cv::Point2f centre(float(left + side / 2), float(top + side / 2));
        cv::warpAffine(frame, frame, cv::getRotationMatrix2D(centre, amount, 1.0), frame.size(),
            cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    } else if (words[0] == QLatin1String("scale")) {
        // Type -1 keeps CV_8UC3, so values are scaled and saturated to 0..255.
        frame.convertTo(frame, -1, amount, 0);
    } else if (words[0] == QLatin1String("add")) {
        frame.convertTo(frame, -1, 1.0, amount);
    } else if (words[0] == QLatin1String("half")) {
        // The picture's left half, where the face's left half is, in shadow.
        cv::Mat shaded = frame(cv::Rect(0, 0, int(left + side / 2), frame.rows));
        shaded.convertTo(shaded, -1, amount, 0);
    } else if (words[0] == QLatin1String("blur")) {
        // An empty size lets OpenCV choose the kernel from sigma.
        cv::GaussianBlur(frame, frame, cv::Size(), amount);
    }

    const LocalFaceVerdict verdict = check.judge(frame);
    QVERIFY2(verdict.guidance == expected,
        qPrintable(QStringLiteral("expected %1, got %2")
                       .arg(QLatin1String(tolvane::guidanceName(expected)), describe(verdict))));
    // Only Ready passes, and only Ready has no text to show.
    QCOMPARE(verdict.passed(), expected == FaceGuidance::Ready);
    QCOMPARE(tolvane::guidanceText(verdict.guidance).isEmpty(), expected == FaceGuidance::Ready);
}

void tst_LocalFaceCheck::boxMatchesTheServicesBox_data()
{
    QTest::addColumn<double>("side");
    QTest::addColumn<double>("left");
    QTest::addColumn<double>("top");

    QTest::newRow("small") << 120.0 << 100.0 << 80.0;
    QTest::newRow("the demo's") << 200.0 << 250.0 << 205.0;
    QTest::newRow("large") << 300.0 << 300.0 << 150.0;
}

// The box reckoned from the eyes lands where the services' face detector
// puts it (PortraitFrame places that box), within a few pixels.
void tst_LocalFaceCheck::boxMatchesTheServicesBox()
{
    QFETCH(double, side);
    QFETCH(double, left);
    QFETCH(double, top);

    const LocalFaceVerdict verdict = check.judge(placed(side, left, top));
    QCOMPARE(verdict.measures.faces, 1);
    const QRectF box = verdict.measures.faceBox;
    // Five per cent of the side: 6 pixels for the 120 face, 15 for the 300 one.
    const double tolerance = 0.05 * side;
    QVERIFY2(qAbs(box.width() - side) <= tolerance && qAbs(box.left() - left) <= tolerance
            && qAbs(box.top() - top) <= tolerance,
        qPrintable(describe(verdict)));
}

// The demo clip: the face is too small and too far up and left for seven
// seconds, moves in until nine, then stays inside the guide.
void tst_LocalFaceCheck::demoClipIsRightOnlyOnceTheFaceMovedIn()
{
    // Forces OpenCV's own MJPEG reader rather than whatever backend the platform would choose.
    cv::VideoCapture clip(TOLVANE_DEMO_CLIP, cv::CAP_OPENCV_MJPEG);
    QVERIFY2(clip.isOpened(), TOLVANE_DEMO_CLIP);
    const double framesPerSecond = clip.get(cv::CAP_PROP_FPS);
    QVERIFY(framesPerSecond > 0);
    cv::Mat frame;
    int right = 0;
    int judgedAfterNine = 0;
    for (int index = 0; clip.read(frame); ++index) {
        // At 25 frames a second, frame 75 is at 3 s.
        const double seconds = index / framesPerSecond;
        // Every third frame: as many as the check judges live.
        if (index % 3 != 0 || (seconds > 6.5 && seconds < 9.5))
            continue;
        const LocalFaceVerdict verdict = check.judge(frame);
        if (seconds <= 6.5) {
            // Before 6.5 s the face may be too small to find at all, so NoFace is accepted as
            // well.
            QVERIFY2(verdict.guidance == FaceGuidance::MoveCloser || verdict.guidance == FaceGuidance::NoFace,
                qPrintable(QStringLiteral("at %1 s: %2").arg(seconds).arg(describe(verdict))));
        } else {
            ++judgedAfterNine;
            right += verdict.passed() ? 1 : 0;
            if (!verdict.passed())
                qInfo().noquote() << "at" << seconds << "s:" << describe(verdict);
        }
    }
    QVERIFY(judgedAfterNine > 20);
    // Integer arithmetic: with 25 frames judged, 25 * 9 / 10 = 22 must pass.
    QVERIFY2(right >= judgedAfterNine * 9 / 10,
        qPrintable(QStringLiteral("%1 of %2").arg(right).arg(judgedAfterNine)));
}

void tst_LocalFaceCheck::unusableFramesFindNoFace()
{
    const cv::Mat face = placed(220, 250, 200);
    cv::Mat wide;
    // convertTo without a scale keeps the values 0..255 in 16-bit elements.
    face.convertTo(wide, CV_16UC3);
    // An empty frame, a 16-bit one and a two-channel one, none of which the check reads.
    const cv::Mat kinds[] = {cv::Mat(), wide, cv::Mat(480, 640, CV_8UC2, cv::Scalar(0, 0))};
    for (const cv::Mat &frame : kinds)
        QCOMPARE(check.judge(frame).guidance, FaceGuidance::NoFace);
    // Grey and BGRA frames are judged as the camera gives them.
    cv::Mat grey, bgra;
    cv::cvtColor(face, grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(face, bgra, cv::COLOR_BGR2BGRA);
    QCOMPARE(check.judge(grey).guidance, FaceGuidance::Ready);
    QCOMPARE(check.judge(bgra).guidance, FaceGuidance::Ready);
    // A 1280 x 960 camera: found on the frame scaled down, measured in its own pixels.
    cv::Mat large;
    cv::resize(face, large, cv::Size(1280, 960));
    const LocalFaceVerdict verdict = check.judge(large);
    QCOMPARE(verdict.measures.faces, 1);
    // The expected width, 440, is 220 doubled, and 22 is five per cent of it.
    QVERIFY2(qAbs(verdict.measures.faceBox.width() - 440) < 22, qPrintable(describe(verdict)));
}

void tst_LocalFaceCheck::unreadableModelIsRefused()
{
    const QByteArray garbage(4096, 'x');
    QTemporaryFile notAModel;
    QVERIFY(notAModel.open());
    notAModel.write(garbage);
    notAModel.close();
    const QString paths[]
        = {QStringLiteral("/nonexistent/model.dat"), notAModel.fileName(), QDir::tempPath()};
    for (const QString &path : paths) {
        LocalFaceCheck other;
        QString error;
        QVERIFY(!other.load(path, QString(), &error));
        QVERIFY2(error.contains(path), qPrintable(error));
        QVERIFY(!other.isLoaded());
        // A check that never loaded still judges, reporting no face rather than failing.
        QCOMPARE(other.judge(placed(220, 250, 200)).guidance, FaceGuidance::NoFace);
    }
}

QTEST_GUILESS_MAIN(tst_LocalFaceCheck)
#include "tst_localfacecheck.moc"
