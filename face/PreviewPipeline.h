#ifndef TOLVANE_PREVIEWPIPELINE_H
#define TOLVANE_PREVIEWPIPELINE_H

#include <QImage>
#include <QSize>
#include <QString>

#include <memory>

namespace cv {
class Mat;
}

// What the preview shows for one camera frame: the frame scaled to the size
// it is shown at, under the face guide "face.png" stretched to that size,
// darkened to 40 % where the guide is black and brightened to 140 % where it
// is lit, as an opaque picture in the screen's format (RGB32, which
// QPixmap::fromImage takes as it is) that owns its pixels.
//
// Made for a frame loop: the guide is decoded again only when its file
// changed (modification time or size; a removed or replaced file takes effect
// at the next frame), it is resized only when the shown size changes, and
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

    // The frame fitted into `shownIn` with its proportions kept, as the page's
    // label shows it, larger or smaller; the frame's own size when `shownIn`
    // is empty. Grey frames show grey, the alpha of BGRA ones is ignored. A
    // null picture for an empty frame or one that is not 8-bit with 1, 3 or 4
    // channels. `guideLit` shows the guide green around the face: the face
    // is right.
    QImage process(const cv::Mat &frame, const QSize &shownIn = QSize(), bool guideLit = false);

    // The frame's own picture without the guide, by its element type: grey
    // through a 256-entry grey colour table, BGR as RGB888, BGRA as ARGB32;
    // a null picture for anything else.
    static QImage toQImage(const cv::Mat &image);

private:
    struct Buffers;
    std::unique_ptr<Buffers> d;
};

#endif
