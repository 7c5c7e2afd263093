/*
 * Tests PreviewPipeline, which turns a camera frame into an opaque RGB32 picture for the screen,
 * fitted into a shown size and lit or darkened by a guide read from face.png. A pixel under a lit
 * guide becomes 140 % of the frame's, clipped at 255, and under a black one 40 %: red 200 gives
 * 255 or 80, green 120 gives 168 or 48, blue 60 gives 84 or 24. Each test writes its guide (if
 * any) into the temporary directory, builds a pipeline on that path and calls process(),
 * optionally with the size the label shows. The guide file is read again as it changes, and the
 * pictures handed out reuse buffers their receivers have dropped. toQImage(), the plain conversion
 * by element type, is tested on its own.
 */
#include "face/PreviewPipeline.h"

#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

// The preview's per-frame picture, on frames made in memory.
class tst_PreviewPipeline : public QObject
{
    Q_OBJECT

private slots:
    // Removes the guide before every test, so no case sees one written by an earlier one.
    void init();
    void guideBrightness_data();
    void guideBrightness();
    void replacedOrRemovedGuideTakesEffectAtNextFrame();
    void heldPictureIsNeverRefilled();
    void frameSizeChangeResizesGuide();
    void fittedIntoTheShownSize_data();
    void fittedIntoTheShownSize();
    void guideAtTheShownSize();
    void screenTakesThePictureAsItIs();
    void frameKinds_data();
    void frameKinds();
    void conversionByElementType_data();
    void conversionByElementType();

private:
    // Every pipeline and writer here uses this one path inside the temporary directory.
    QString guidePath() const { return dir.filePath(QStringLiteral("face.png")); }
    void writeGuide(const cv::Scalar &bgr, int width = 64, int height = 48);
    // As "face.png" is: black, with a lit ellipse in the middle.
    void writeFaceGuide();

    QTemporaryDir dir;
};

namespace {
// One frame colour for every case: blue 60, green 120, red 200.
const cv::Scalar frameColour(60, 120, 200);

// Colours are given in OpenCV's blue, green, red order; the default size is 64 x 48.
cv::Mat frameOf(const cv::Scalar &bgr, int width = 64, int height = 48)
{
    return cv::Mat(height, width, CV_8UC3, bgr);
}

// The pixel as stored: RGB32 keeps 0xff in its alpha byte, which pixel() hides.
QRgb storedPixel(const QImage &picture, int x, int y)
{
    // Rows are reached through constScanLine, so padding at a row's end never shifts the pixel
    // read.
    return reinterpret_cast<const QRgb *>(picture.constScanLine(y))[x];
}
} // namespace

void tst_PreviewPipeline::init()
{
    QFile::remove(guidePath());
}

void tst_PreviewPipeline::writeGuide(const cv::Scalar &bgr, int width, int height)
{
    // encodeName gives the path in the local 8-bit encoding that imwrite takes.
    QVERIFY(cv::imwrite(QFile::encodeName(guidePath()).toStdString(), cv::Mat(height, width, CV_8UC3, bgr)));
}

void tst_PreviewPipeline::writeFaceGuide()
{
    cv::Mat guide(800, 600, CV_8UC3, cv::Scalar::all(0));
    // Centre 300, 400 with half-axes 200 and 280: the lit ellipse spans x 100 to 500 and y 120 to
    // 680 of the 600 x 800 guide.
    cv::ellipse(guide, cv::Point(300, 400), cv::Size(200, 280), 0, 0, 360, cv::Scalar::all(255), cv::FILLED);
    QVERIFY(cv::imwrite(QFile::encodeName(guidePath()).toStdString(), guide));
}

void tst_PreviewPipeline::guideBrightness_data()
{
    QTest::addColumn<bool>("withGuide");
    QTest::addColumn<int>("guideGrey");
    QTest::addColumn<QColor>("expected");

    QTest::newRow("no guide: the frame as it is") << false << 0 << QColor(200, 120, 60);
    QTest::newRow("black guide: 40 %") << true << 0 << QColor(80, 48, 24);
    // 200 * 1.4 = 280 clips to 255; 120 gives 168 and 60 gives 84.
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
    QCOMPARE(picture.format(), QImage::Format_RGB32);
    QCOMPARE(picture.pixelColor(0, 0), expected);
    QCOMPARE(picture.pixelColor(63, 47), expected);
}

void tst_PreviewPipeline::replacedOrRemovedGuideTakesEffectAtNextFrame()
{
    writeGuide(cv::Scalar::all(0));
    PreviewPipeline pipeline(guidePath());
    const cv::Mat frame = frameOf(frameColour);
    // Processed twice: the guide read for the first frame stays in use for the next.
    QCOMPARE(pipeline.process(frame).pixelColor(0, 0), QColor(80, 48, 24));
    QCOMPARE(pipeline.process(frame).pixelColor(0, 0), QColor(80, 48, 24));

    // Another size as well, so that the change shows however coarse the clock.
    writeGuide(cv::Scalar::all(255), 32, 24);
    // Written at 32 x 24 so the new file differs in size as well as in content and time.
    QCOMPARE(pipeline.process(frame).pixelColor(0, 0), QColor(255, 168, 84));

    QVERIFY(QFile::remove(guidePath()));
    // With the guide gone the frame shows as it is.
    QCOMPARE(pipeline.process(frame).pixelColor(0, 0), QColor(200, 120, 60));

    QFile junk(guidePath());
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("not a picture");
    junk.close();
    // A guide that cannot be read counts as no guide.
    QCOMPARE(pipeline.process(frame).pixelColor(0, 0), QColor(200, 120, 60));
}

void tst_PreviewPipeline::heldPictureIsNeverRefilled()
{
    PreviewPipeline pipeline(guidePath());
    // Scalar(0, 0, 10) is red 10 in blue, green, red order.
    const QImage first = pipeline.process(frameOf(cv::Scalar(0, 0, 10)));
    const QImage second = pipeline.process(frameOf(cv::Scalar(0, 0, 20)));
    const QImage third = pipeline.process(frameOf(cv::Scalar(0, 0, 30)));
    QCOMPARE(first.pixelColor(0, 0), QColor(10, 0, 0));
    QCOMPARE(second.pixelColor(0, 0), QColor(20, 0, 0));
    QCOMPARE(third.pixelColor(0, 0), QColor(30, 0, 0));

    // A picture dropped by its receiver is filled again instead of a new one.
    const uchar *const thirdPixels = third.constBits();
    // `third` is still held, so its buffer must not be used again; `fourth`'s is dropped below and
    // may be.
    QImage fourth = pipeline.process(frameOf(cv::Scalar(0, 0, 40)));
    const uchar *const fourthPixels = fourth.constBits();
    fourth = QImage();
    const QImage fifth = pipeline.process(frameOf(cv::Scalar(0, 0, 50)));
    // The fifth picture is written into the buffer the fourth one let go.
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
    // The far corner of the larger frame is still darkened, so the guide was stretched to the new
    // size.
    QCOMPARE(bigger.pixelColor(127, 95), QColor(80, 48, 24));
}

void tst_PreviewPipeline::fittedIntoTheShownSize_data()
{
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QSize>("shownIn");
    QTest::addColumn<QSize>("expected");

    QTest::newRow("no size: the frame's own") << QSize(64, 48) << QSize() << QSize(64, 48);
    QTest::newRow("an empty label: the frame's own") << QSize(64, 48) << QSize(0, 300) << QSize(64, 48);
    // 1280 x 720 into 440 x 300: width is the limit, and 720 * 440 / 1280 = 247.5 gives 247.
    QTest::newRow("the page's label, 1280x720") << QSize(1280, 720) << QSize(440, 300) << QSize(440, 247);
    // 640 x 480 into 440 x 300: height is the limit, and 480 scaled to 300 is 0.625, so 640
    // becomes 400.
    QTest::newRow("the page's label, 640x480") << QSize(640, 480) << QSize(440, 300) << QSize(400, 300);
    // 64 x 48 into 60 x 20: 20 / 48 of 64 is 26.7, giving 26.
    QTest::newRow("a wide label") << QSize(64, 48) << QSize(60, 20) << QSize(26, 20);
    QTest::newRow("a larger label: scaled up") << QSize(64, 48) << QSize(640, 640) << QSize(640, 480);
    QTest::newRow("the label's own proportions") << QSize(64, 48) << QSize(32, 24) << QSize(32, 24);
    // 4 * 100 / 4096 rounds to 0, yet the picture keeps one row.
    QTest::newRow("a sliver keeps a pixel") << QSize(4096, 4) << QSize(100, 100) << QSize(100, 1);
}

// The whole frame, scaled and not cut, with its proportions; the left half
// of the frame is orange, the right half blue.
void tst_PreviewPipeline::fittedIntoTheShownSize()
{
    QFETCH(QSize, frame);
    QFETCH(QSize, shownIn);
    QFETCH(QSize, expected);

    cv::Mat halves(frame.height(), frame.width(), CV_8UC3, frameColour);
    // Scalar(255, 0, 0) is blue in OpenCV's order; the right half starts at the middle column.
    halves.colRange(frame.width() / 2, frame.width()).setTo(cv::Scalar(255, 0, 0));
    PreviewPipeline pipeline(guidePath());
    const QImage picture = pipeline.process(halves, shownIn);
    QCOMPARE(picture.size(), expected);
    QCOMPARE(picture.format(), QImage::Format_RGB32);
    const int middle = expected.height() / 2;
    QCOMPARE(storedPixel(picture, 0, middle), qRgb(200, 120, 60));
    QCOMPARE(storedPixel(picture, expected.width() - 1, middle), qRgb(0, 0, 255));
}

// The guide is stretched over the picture at the size it is shown at, and
// again at the next size: the frame's corner is darkened, its middle lit.
void tst_PreviewPipeline::guideAtTheShownSize()
{
    writeFaceGuide();
    PreviewPipeline pipeline(guidePath());
    const cv::Mat frame = frameOf(frameColour, 1280, 720);
    const QColor dark(80, 48, 24);
    const QColor lit(255, 168, 84);
    // 440 x 300 comes again last, so the guide is checked when a size returns after others.
    for (const QSize &label : {QSize(440, 300), QSize(220, 150), QSize(640, 480), QSize(440, 300)}) {
        const QImage picture = pipeline.process(frame, label);
        // For the 440 x 300 label this is 440 x 247.
        const QSize size = QSize(1280, 720).scaled(label, Qt::KeepAspectRatio);
        QCOMPARE(picture.size(), size);
        QCOMPARE(picture.pixelColor(2, 2), dark);
        QCOMPARE(picture.pixelColor(size.width() - 3, size.height() - 3), dark);
        // Just outside the ellipse's side, a tenth of the width from its edge.
        QCOMPARE(picture.pixelColor(size.width() / 10, size.height() / 2), dark);
        QCOMPARE(picture.pixelColor(size.width() / 2, size.height() / 2), lit);
        // A fifth of the way down the guide is y 160, inside the ellipse's top at 120.
        QCOMPARE(picture.pixelColor(size.width() / 2, size.height() / 5), lit);
    }
}

// The screen's format: QPixmap::fromImage shares the picture's pixels instead
// of converting them, so the GUI thread does no work per pixel.
void tst_PreviewPipeline::screenTakesThePictureAsItIs()
{
    writeFaceGuide();
    PreviewPipeline pipeline(guidePath());
    // 1280 x 720 in a 640 x 480 label is shown at 640 x 360.
    const QImage picture = pipeline.process(frameOf(frameColour, 1280, 720), QSize(640, 480));
    const QPixmap pixmap = QPixmap::fromImage(picture);
    QCOMPARE(pixmap.size(), QSize(640, 360));
    // The same pixel address means the pixmap took the picture without conversion.
    QCOMPARE(pixmap.toImage().constBits(), picture.constBits());
}

void tst_PreviewPipeline::frameKinds_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("withGuide");
    QTest::addColumn<QRgb>("expected"); // 0: no picture

    // Every frame's blue 60, green 120, red 200 and alpha 0; a grey one is 60.
    QTest::newRow("grey") << CV_8UC1 << false << qRgb(60, 60, 60);
    // The grey frame takes only the scalar's first value, 60; 60 * 1.4 = 84.
    QTest::newRow("grey under a lit guide") << CV_8UC1 << true << qRgb(84, 84, 84);
    // Alpha 0 in the frame still gives an opaque picture.
    QTest::newRow("transparent BGRA shows opaque") << CV_8UC4 << false << qRgb(200, 120, 60);
    QTest::newRow("transparent BGRA under a lit guide") << CV_8UC4 << true << qRgb(255, 168, 84);
    // Two channels, 16 bits and float yield no picture, marked by 0 in the expected column.
    QTest::newRow("two channels") << CV_8UC2 << false << QRgb(0);
    QTest::newRow("16-bit") << CV_16UC3 << true << QRgb(0);
    QTest::newRow("float") << CV_32FC1 << false << QRgb(0);
}

// Whatever the camera's kind of frame, the picture is opaque RGB32 at the
// shown size.
void tst_PreviewPipeline::frameKinds()
{
    QFETCH(int, type);
    QFETCH(bool, withGuide);
    QFETCH(QRgb, expected);
    if (withGuide)
        writeGuide(cv::Scalar::all(255));

    PreviewPipeline pipeline(guidePath());
    const QImage picture
        = pipeline.process(cv::Mat(48, 64, type, cv::Scalar(60, 120, 200, 0)), QSize(32, 32));
    if (!expected) {
        QVERIFY(picture.isNull());
        return;
    }
    // 64 x 48 fitted into 32 x 32 is 32 x 24.
    QCOMPARE(picture.size(), QSize(32, 24));
    QCOMPARE(picture.format(), QImage::Format_RGB32);
    QCOMPARE(storedPixel(picture, 0, 0), expected);
    QCOMPARE(storedPixel(picture, 31, 23), expected);
    // An empty frame yields a null picture as well.
    QVERIFY(pipeline.process(cv::Mat(), QSize(32, 32)).isNull());
}

void tst_PreviewPipeline::conversionByElementType_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("format");
    QTest::addColumn<QColor>("expected");

    // Grey becomes an indexed picture with a palette; blue, green, red becomes RGB888 with red
    // first; four channels become ARGB32.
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
    // A 7 x 3 view inside a 9 x 5 matrix, so each row ends two elements before the next begins.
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
        // Palette entry i is the grey of value i.
        QCOMPARE(picture.color(17), qRgb(17, 17, 17));
    }
    QCOMPARE(picture.pixelColor(6, 2), expected);
    // The picture owns its pixels.
    padded.setTo(cv::Scalar::all(0));
    // Clearing the source leaves the picture unchanged, so toQImage copied the pixels.
    QCOMPARE(picture.pixelColor(0, 0), expected);
}

// A GUI application: the screen's pixmaps need one.
QTEST_MAIN(tst_PreviewPipeline)
#include "tst_previewpipeline.moc"
