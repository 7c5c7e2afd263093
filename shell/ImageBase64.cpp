/*
 * Encodes pictures as an in-memory JPEG turned into Base64.
 */
#include "ImageBase64.h"

#include <QBuffer>
#include <QByteArray>

QString imageToBase64(const QImage &image)
{
    if (image.isNull())
        return QString();
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    // A quality of -1 leaves the choice to the JPEG writer's default.
    image.save(&buffer, "jpg", -1);
    return QString::fromLatin1(jpeg.toBase64());
}

QString imageFileToBase64(const QString &path)
{
    QImage image;
    if (!image.load(path))
        return QString();
    return imageToBase64(image);
}
