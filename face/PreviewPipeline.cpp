#include "face/PreviewPipeline.h"

#include "shell/base/ProgramDirectory.h"

#include <QDebug>
#include <QFileInfo>
#include <QVector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <filesystem>
#include <system_error>

namespace {

// The guide's weights: a lit guide adds the frame once more to its 40 %.
constexpr double frameWeight = 0.4;
constexpr double maskedWeight = 1.0;
// How much green a lit guide adds where it is dark.
constexpr double greenTintWeight = 0.35;

// Identifies one version of the guide file without reading it.
struct FileStamp
{
    bool exists = false;
    std::filesystem::file_time_type modified {};
    std::uintmax_t size = 0;

    bool operator==(const FileStamp &other) const
    {
        return exists == other.exists && modified == other.modified && size == other.size;
    }
    bool operator!=(const FileStamp &other) const { return !(*this == other); }
};

FileStamp stampOf(const std::filesystem::path &path)
{
    FileStamp stamp;
    std::error_code error;
    stamp.modified = std::filesystem::last_write_time(path, error);
    if (error)
        return FileStamp();
    stamp.size = std::filesystem::file_size(path, error);
    if (error)
        return FileStamp();
    stamp.exists = true;
    return stamp;
}

// The frame fitted into the label, at least a pixel each way.
QSize shownSize(const QSize &frame, const QSize &shownIn)
{
    if (shownIn.isEmpty())
        return frame;
    return frame.scaled(shownIn, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

const QVector<QRgb> &greyColourTable()
{
    static const QVector<QRgb> table = [] {
        QVector<QRgb> colours(256);
        for (int i = 0; i < 256; ++i)
            colours[i] = qRgb(i, i, i);
        return colours;
    }();
    return table;
}

} // namespace

struct PreviewPipeline::Buffers
{
    std::filesystem::path overlayPath;
    FileStamp overlayStamp;
    bool overlayRead = false;
    cv::Mat overlay; // as decoded: three channels, or empty for none
    cv::Mat overlayShown; // resized to the shown size, with the picture's channel count
    cv::Mat tint; // green where the guide is dark, for a lit guide; the picture's size and type
    cv::Mat resized;
    cv::Mat opaque;
    cv::Mat masked;
    cv::Mat blended;
    // Two pictures in turn, so that the one the receiver is showing is not
    // the one being filled.
    std::array<QImage, 2> pictures;
    std::size_t nextPicture = 0;
    bool loggedFailure = false;

    void refreshOverlay();
    const cv::Mat &scaled(const cv::Mat &frame, const cv::Size &size);
    const cv::Mat &underGuide(const cv::Mat &picture, bool lit);
    const cv::Mat &overlayMatching(const cv::Mat &picture);
    QImage pictureOf(const cv::Mat &shown);
    void logFailure(const char *what, const cv::Exception &error);
};

void PreviewPipeline::Buffers::refreshOverlay()
{
    const FileStamp stamp = stampOf(overlayPath);
    if (overlayRead && stamp == overlayStamp)
        return;
    overlayRead = true;
    overlayStamp = stamp;
    overlay = stamp.exists ? cv::imread(overlayPath.string(), cv::IMREAD_COLOR) : cv::Mat();
    overlayShown.release();
}

// The frame at the shown size, grey or BGR. Scaled before anything else is
// done, so that the guide and the conversion work on the few pixels shown.
const cv::Mat &PreviewPipeline::Buffers::scaled(const cv::Mat &frame, const cv::Size &size)
{
    const cv::Mat *source = &frame;
    if (frame.size() != size) {
        // Linear: smoother than the nearest pixel for little more; an area
        // average costs more than the camera's decode at sizes that are no
        // whole fraction of the frame.
        cv::resize(frame, resized, size, 0, 0, cv::INTER_LINEAR);
        source = &resized;
    }
    if (source->channels() != 4)
        return *source;
    // A camera's picture is opaque, whatever its alpha says.
    cv::cvtColor(*source, opaque, cv::COLOR_BGRA2BGR);
    return opaque;
}

const cv::Mat &PreviewPipeline::Buffers::underGuide(const cv::Mat &picture, bool lit)
{
    const cv::Mat &mask = overlayMatching(picture);
    masked.create(picture.size(), picture.type());
    masked.setTo(cv::Scalar::all(0));
    picture.copyTo(masked, mask);
    cv::addWeighted(picture, frameWeight, masked, maskedWeight, 0.0, blended);
    // A grey camera's picture stays grey.
    if (lit && picture.channels() == 3) {
        if (tint.size() != picture.size()) {
            cv::Mat dark;
            cv::bitwise_not(mask, dark);
            const cv::Mat zero = cv::Mat::zeros(picture.size(), CV_8UC1);
            cv::Mat channels[3];
            cv::split(dark, channels);
            cv::Mat green;
            channels[1].convertTo(green, CV_8UC1, greenTintWeight);
            const cv::Mat planes[] = {zero, green, zero};
            cv::merge(planes, 3, tint);
        }
        cv::add(blended, tint, blended);
    }
    return blended;
}

const cv::Mat &PreviewPipeline::Buffers::overlayMatching(const cv::Mat &picture)
{
    if (overlayShown.size() == picture.size() && overlayShown.type() == picture.type())
        return overlayShown;
    cv::Mat fitted;
    cv::resize(overlay, fitted, picture.size(), 0, 0, cv::INTER_LINEAR);
    tint.release();
    // A grey frame takes a grey guide, as the camera's own kind of picture.
    if (picture.channels() == 1)
        cv::cvtColor(fitted, overlayShown, cv::COLOR_BGR2GRAY);
    else
        overlayShown = fitted;
    return overlayShown;
}

QImage PreviewPipeline::Buffers::pictureOf(const cv::Mat &shown)
{
    const QSize size(shown.cols, shown.rows);
    QImage *target = nullptr;
    for (std::size_t i = 0; i < pictures.size() && !target; ++i) {
        QImage &candidate = pictures[(nextPicture + i) % pictures.size()];
        if (candidate.size() == size && candidate.isDetached()) {
            target = &candidate;
            nextPicture = (nextPicture + i + 1) % pictures.size();
        }
    }
    if (!target) {
        // Both are still held by their receivers (or the size changed).
        target = &pictures[nextPicture];
        nextPicture = (nextPicture + 1) % pictures.size();
        *target = QImage(size, QImage::Format_RGB32);
    }
    // A picture too large for the memory left shows nothing.
    if (target->isNull())
        return QImage();
    // RGB32 is B, G, R, 255 in memory on a little-endian machine, as OpenCV's
    // BGRA: written in place, in one pass.
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "RGB32 pictures are written as BGRA");
    cv::Mat bgra(
        shown.rows, shown.cols, CV_8UC4, target->bits(), static_cast<size_t>(target->bytesPerLine()));
    cv::cvtColor(shown, bgra, shown.channels() == 1 ? cv::COLOR_GRAY2BGRA : cv::COLOR_BGR2BGRA);
    return *target;
}

void PreviewPipeline::Buffers::logFailure(const char *what, const cv::Exception &error)
{
    if (loggedFailure)
        return;
    loggedFailure = true;
    qWarning() << "Preview:" << what << error.what();
}

PreviewPipeline::PreviewPipeline(const QString &overlayPath)
    : d(new Buffers)
{
    d->overlayPath = std::filesystem::path(overlayPath.toStdWString());
}

PreviewPipeline::~PreviewPipeline() = default;

QString PreviewPipeline::guidePath()
{
    const QString name = QStringLiteral("face.png");
    const QString besideProgram = tolvane::programDirectory() + QLatin1Char('/') + name;
    return !QFileInfo::exists(name) && QFileInfo::exists(besideProgram) ? besideProgram : name;
}

QImage PreviewPipeline::process(const cv::Mat &frame, const QSize &shownIn, bool guideLit)
{
    const int channels = frame.channels();
    if (frame.empty() || frame.dims != 2 || frame.depth() != CV_8U
        || (channels != 1 && channels != 3 && channels != 4))
        return QImage();
    const QSize size = shownSize(QSize(frame.cols, frame.rows), shownIn);
    try {
        const cv::Mat &picture = d->scaled(frame, cv::Size(size.width(), size.height()));
        const cv::Mat *shown = &picture;
        try {
            d->refreshOverlay();
            if (!d->overlay.empty())
                shown = &d->underGuide(picture, guideLit);
        } catch (const cv::Exception &error) {
            d->logFailure("the face guide could not be laid over the frame, showing it plain:", error);
        }
        return d->pictureOf(*shown);
    } catch (const cv::Exception &error) {
        d->logFailure("a frame could not be shown:", error);
        return QImage();
    }
}

QImage PreviewPipeline::toQImage(const cv::Mat &image)
{
    if (image.empty() || image.dims != 2)
        return QImage();
    switch (image.type()) {
    case CV_8UC1: {
        QImage grey(image.cols, image.rows, QImage::Format_Indexed8);
        if (grey.isNull())
            return QImage();
        grey.setColorTable(greyColourTable());
        for (int row = 0; row < image.rows; ++row)
            memcpy(grey.scanLine(row), image.ptr(row), static_cast<size_t>(image.cols));
        return grey;
    }
    case CV_8UC3:
        return QImage(image.data, image.cols, image.rows, static_cast<int>(image.step), QImage::Format_RGB888)
            .rgbSwapped();
    case CV_8UC4:
        return QImage(image.data, image.cols, image.rows, static_cast<int>(image.step), QImage::Format_ARGB32)
            .copy();
    default:
        return QImage();
    }
}
