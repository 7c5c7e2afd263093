#include "PreviewPipeline.h"

#include "ProgramDirectory.h"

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
    cv::Mat overlayForFrame; // resized and with the frame's channel count
    cv::Mat masked;
    cv::Mat blended;
    // Two pictures in turn, so that the one the receiver is showing is not
    // the one being filled.
    std::array<QImage, 2> pictures;
    std::size_t nextPicture = 0;
    bool loggedFailure = false;

    void refreshOverlay();
    const cv::Mat &overlayMatching(const cv::Mat &frame);
    QImage pictureOf(const cv::Mat &bgr);
};

void PreviewPipeline::Buffers::refreshOverlay()
{
    const FileStamp stamp = stampOf(overlayPath);
    if (overlayRead && stamp == overlayStamp)
        return;
    overlayRead = true;
    overlayStamp = stamp;
    overlay = stamp.exists ? cv::imread(overlayPath.string(), cv::IMREAD_COLOR) : cv::Mat();
    overlayForFrame.release();
}

const cv::Mat &PreviewPipeline::Buffers::overlayMatching(const cv::Mat &frame)
{
    if (overlayForFrame.size() == frame.size() && overlayForFrame.type() == frame.type())
        return overlayForFrame;
    cv::Mat resized;
    cv::resize(overlay, resized, frame.size(), 0, 0, cv::INTER_LINEAR);
    // A guide of another channel count than the frame's works as the camera's
    // own kind of picture would: grey for grey frames, opaque for BGRA ones.
    switch (frame.channels()) {
    case 1:
        cv::cvtColor(resized, overlayForFrame, cv::COLOR_BGR2GRAY);
        break;
    case 4:
        cv::cvtColor(resized, overlayForFrame, cv::COLOR_BGR2BGRA);
        break;
    default:
        overlayForFrame = resized;
        break;
    }
    return overlayForFrame;
}

QImage PreviewPipeline::Buffers::pictureOf(const cv::Mat &bgr)
{
    const QSize size(bgr.cols, bgr.rows);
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
        *target = QImage(size, QImage::Format_RGB888);
    }
    // A frame too large for a picture (no memory for it) shows nothing.
    if (target->isNull())
        return QImage();
    cv::Mat rgb(bgr.rows, bgr.cols, CV_8UC3, target->bits(), static_cast<size_t>(target->bytesPerLine()));
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    return *target;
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
    const QString besideProgram = programDirectory() + QLatin1Char('/') + name;
    return !QFileInfo::exists(name) && QFileInfo::exists(besideProgram) ? besideProgram : name;
}

QImage PreviewPipeline::process(const cv::Mat &frame)
{
    if (frame.empty() || frame.depth() != CV_8U)
        return toQImage(frame);
    try {
        d->refreshOverlay();
        const cv::Mat *shown = &frame;
        if (!d->overlay.empty()) {
            const cv::Mat &mask = d->overlayMatching(frame);
            d->masked.create(frame.size(), frame.type());
            d->masked.setTo(cv::Scalar::all(0));
            frame.copyTo(d->masked, mask);
            cv::addWeighted(frame, frameWeight, d->masked, maskedWeight, 0.0, d->blended);
            shown = &d->blended;
        }
        if (shown->type() == CV_8UC3)
            return d->pictureOf(*shown);
        return toQImage(*shown);
    } catch (const cv::Exception &error) {
        if (!d->loggedFailure) {
            d->loggedFailure = true;
            qWarning() << "Preview: the face guide could not be laid over the frame, showing it plain:"
                       << error.what();
        }
        return toQImage(frame);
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
