#ifndef TOLVANE_IMAGEBASE64_H
#define TOLVANE_IMAGEBASE64_H

#include <QByteArray>
#include <QImage>
#include <QString>

namespace tolvane {

// The one encoding of every picture sent to a service or to a browser: JPEG at
// the writer's default quality, then standard Base64 without line breaks.
// A null picture gives an empty text.
QString imageToBase64(const QImage &image);
// The same JPEG, before Base64: what a photo is judged and sent as.
QByteArray imageToJpeg(const QImage &image);

// A stored JPEG file this large or smaller is sent as it is.
constexpr qint64 maxStoredJpegBytes = 64 * 1024;

// The picture in the file, in Base64: a whole JPEG file (start and end
// markers) of at most maxStoredJpegBytes as it is stored, with no second
// lossy generation; any other file decoded and encoded as imageToBase64()
// does. Empty when the file cannot be read as a picture.
QString imageFileToBase64(const QString &path);

// Whether the file holds a whole JPEG (start and end markers) of at most
// maxStoredJpegBytes: a write cut short leaves no end marker.
bool isWholeJpegFile(const QString &path);

} // namespace tolvane

#endif
