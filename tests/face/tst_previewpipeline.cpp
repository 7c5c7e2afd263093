#include "PreviewPipeline.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

// The preview's per-frame picture, on frames made in memory.
class tst_PreviewPipeline : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void guideBrightness_data();
    void guideBrightness();
    void replacedOrRemovedGuideTakesEffectAtNextFrame();
    void heldPictureIsNeverRefilled();
    void frameSizeChangeResizesGuide();
    void conversionByElementType_data();
    void conversionByElementType();

private:
    QString guidePath() const { return dir.filePath(QStringLiteral("face.png")); }
    void writeGuide(const cv::Scalar &bgr, int width = 64, int height = 48);

    QTemporaryDir dir;
};

namespace {
// One frame colour for every case: blue 60, green 120, red 200.
const cv::Scalar frameColour(60, 120, 200);

cv::Mat frameOf(const cv::Scalar &bgr, int width = 64, int height = 48)
{
    return cv::Mat(height, width, CV_8UC3, bgr);
}
} // namespace

void tst_PreviewPipeline::init()
{
    QFile::remove(guidePath());
}

void tst_PreviewPipeline::writeGuide(const cv::Scalar &bgr, int width, int height)
{
    QVERIFY(cv::imwrite(QFile::encodeName(guidePath()).toStdString(), cv::Mat(height, width, CV_8UC3, bgr)));
}

void tst_PreviewPipeline::guideBrightness_data()
{
    QTest::addColumn<bool>("withGuide");
    QTest::addColumn<int>("guideGrey");
    QTest::addColumn<QColor>("expected");

    QTest::newRow("no guide: the frame as it is") << false << 0 << QColor(200, 120, 60);
    QTest::newRow("black guide: 40 %") << true << 0 << QColor(80, 48, 24);
    QTest::newRow("white guide: 140 %, clipped") << true << 255 << QColor(255, 168, 84);
    // Any lit value lets the frame through the mask.
    QTest::newRow("dim guide counts as lit") << true << 1 << QColor(255, 168, 84);
}

void tst_PreviewPipeline::guideBrightness()
{
    QFETCH(bool, withGuide);
    QFETCH(int, guideGrey);
    QFETCH(QColor, expected);
    if (withGuide)
        writeGuide(cv::Scalar::all(guideGrey), 600, 800);

    PreviewPipeline pipeline(guidePath());
    const QImage picture = pipeline.process(frameOf(frameColour));
    QCOMPARE(picture.size(), QSize(64, 48));
    QCOMPARE(picture.format(), QImage::Format_RGB888);
    QCOMPARE(picture.pixelColor(0, 0), expected);
    QCOMPARE(picture.pixelColor(63, 47), expected);
}

void tst_PreviewPipeline::replacedOrRemovedGuideTakesEffectAtNextFrame()
{
    writeGuide(cv::Scalar::all(0));
    PreviewPipeline pipeline(guidePath());
    const cv::Mat frame = frameOf(frameColour);
    QCOMPARE(pipeline.process(frame).pixelColor(0, 0), QColor(80, 48, 24));
    QCOMPARE(pipeline.process(frame).pixelColor(0, 0), QColor(80, 48, 24));

    // Another size as well, so that the change shows however coarse the clock.
    writeGuide(cv::Scalar::all(255), 32, 24);
    QCOMPARE(pipeline.process(frame).pixelColor(0, 0), QColor(255, 168, 84));

    QVERIFY(QFile::remove(guidePath()));
    QCOMPARE(pipeline.process(frame).pixelColor(0, 0), QColor(200, 120, 60));

    QFile junk(guidePath());
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("not a picture");
    junk.close();
    QCOMPARE(pipeline.process(frame).pixelColor(0, 0), QColor(200, 120, 60));
}

void tst_PreviewPipeline::heldPictureIsNeverRefilled()
{
    PreviewPipeline pipeline(guidePath());
    const QImage first = pipeline.process(frameOf(cv::Scalar(0, 0, 10)));
    const QImage second = pipeline.process(frameOf(cv::Scalar(0, 0, 20)));
    const QImage third = pipeline.process(frameOf(cv::Scalar(0, 0, 30)));
    QCOMPARE(first.pixelColor(0, 0), QColor(10, 0, 0));
    QCOMPARE(second.pixelColor(0, 0), QColor(20, 0, 0));
    QCOMPARE(third.pixelColor(0, 0), QColor(30, 0, 0));

    // A picture dropped by its receiver is filled again instead of a new one.
    const uchar *const thirdPixels = third.constBits();
    QImage fourth = pipeline.process(frameOf(cv::Scalar(0, 0, 40)));
    const uchar *const fourthPixels = fourth.constBits();
    fourth = QImage();
    const QImage fifth = pipeline.process(frameOf(cv::Scalar(0, 0, 50)));
    QCOMPARE(fifth.constBits(), fourthPixels);
    QVERIFY(fifth.constBits() != thirdPixels);
    QCOMPARE(third.pixelColor(0, 0), QColor(30, 0, 0));
    QCOMPARE(fifth.pixelColor(0, 0), QColor(50, 0, 0));
}

void tst_PreviewPipeline::frameSizeChangeResizesGuide()
{
    writeGuide(cv::Scalar::all(0));
    PreviewPipeline pipeline(guidePath());
    QCOMPARE(pipeline.process(frameOf(frameColour, 64, 48)).size(), QSize(64, 48));
    const QImage bigger = pipeline.process(frameOf(frameColour, 128, 96));
    QCOMPARE(bigger.size(), QSize(128, 96));
    QCOMPARE(bigger.pixelColor(127, 95), QColor(80, 48, 24));
}

void tst_PreviewPipeline::conversionByElementType_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("format");
    QTest::addColumn<QColor>("expected");

    QTest::newRow("grey") << CV_8UC1 << int(QImage::Format_Indexed8) << QColor(60, 60, 60);
    QTest::newRow("blue, green, red") << CV_8UC3 << int(QImage::Format_RGB888) << QColor(200, 120, 60);
    QTest::newRow("blue, green, red, alpha") << CV_8UC4 << int(QImage::Format_ARGB32) << QColor(200, 120, 60);
    QTest::newRow("16-bit") << CV_16UC3 << int(QImage::Format_Invalid) << QColor();
    QTest::newRow("float") << CV_32FC1 << int(QImage::Format_Invalid) << QColor();
}

void tst_PreviewPipeline::conversionByElementType()
{
    QFETCH(int, type);
    QFETCH(int, format);
    QFETCH(QColor, expected);

    // Rows with padding: every row is read from its own start.
    cv::Mat padded(5, 9, type, cv::Scalar(60, 120, 200, 255));
    const cv::Mat image = padded(cv::Rect(1, 1, 7, 3));
    QVERIFY(!image.isContinuous());

    const QImage picture = PreviewPipeline::toQImage(image);
    QCOMPARE(int(picture.format()), format);
    if (format == QImage::Format_Invalid) {
        QVERIFY(picture.isNull());
        return;
    }
    QCOMPARE(picture.size(), QSize(7, 3));
    if (format == QImage::Format_Indexed8) {
        QCOMPARE(picture.colorCount(), 256);
        QCOMPARE(picture.color(17), qRgb(17, 17, 17));
    }
    QCOMPARE(picture.pixelColor(6, 2), expected);
    // The picture owns its pixels.
    padded.setTo(cv::Scalar::all(0));
    QCOMPARE(picture.pixelColor(0, 0), expected);
}

QTEST_GUILESS_MAIN(tst_PreviewPipeline)
#include "tst_previewpipeline.moc"
