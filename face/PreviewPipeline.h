#ifndef TOLVANE_PREVIEWPIPELINE_H
#define TOLVANE_PREVIEWPIPELINE_H

#include <QImage>
#include <QString>

#include <memory>

namespace cv {
class Mat;
}

// What the preview shows for one camera frame: the frame under the face guide
// "face.png", darkened to 40 % where the guide is black and brightened to
// 140 % where it is lit, as a picture that owns its pixels.
//
// Made for a frame loop: the guide is decoded again only when its file
// changed (modification time or size; a removed or replaced file takes effect
// at the next frame), it is resized only when the frame size changes, and
// every buffer is kept from frame to frame. A returned picture that the
// receiver still holds is never written to again: the next frame goes into
// another one.
class PreviewPipeline
{
public:
    // `overlayPath` is read relative to the working directory at every frame.
    explicit PreviewPipeline(const QString &overlayPath = QStringLiteral("face.png"));
    ~PreviewPipeline();
    PreviewPipeline(const PreviewPipeline &) = delete;
    PreviewPipeline &operator=(const PreviewPipeline &) = delete;

    // The face guide of a preview: "face.png" in the working directory, else
    // the one beside the program (an installed program's working directory is
    // the user's data folder, which has none unless the user puts one there).
    static QString guidePath();

    // A null picture for an empty frame or one that is not 8-bit with 1, 3 or
    // 4 channels.
    QImage process(const cv::Mat &frame);

    // The frame's own picture without the guide, by its element type: grey
    // through a 256-entry grey colour table, BGR as RGB888, BGRA as ARGB32;
    // a null picture for anything else.
    static QImage toQImage(const cv::Mat &image);

private:
    struct Buffers;
    std::unique_ptr<Buffers> d;
};

#endif
