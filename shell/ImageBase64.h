#ifndef TOLVANE_IMAGEBASE64_H
#define TOLVANE_IMAGEBASE64_H

#include <QImage>
#include <QString>

// The one encoding of every picture sent to a service or to a browser: JPEG at
// the writer's default quality, then standard Base64 without line breaks.
// A null picture gives an empty text.
QString imageToBase64(const QImage &image);

// The picture in the file as imageToBase64() encodes it; empty when the file
// cannot be read as a picture.
QString imageFileToBase64(const QString &path);

#endif
