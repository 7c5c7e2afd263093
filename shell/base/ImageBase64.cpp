/*
 * Encodes pictures as JPEG then Base64, and reads stored JPEG files, sending a small whole one
 * byte for byte while decoding and re-encoding any other picture.
 */
#include "shell/base/ImageBase64.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>

QByteArray tolvane::imageToJpeg(const QImage &image)
{
    if (image.isNull())
        return QByteArray();
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    // Quality -1 lets the JPEG writer pick its default.
    image.save(&buffer, "jpg", -1);
    return jpeg;
}

QString tolvane::imageToBase64(const QImage &image)
{
    return QString::fromLatin1(imageToJpeg(image).toBase64());
}

namespace {

bool isWholeJpeg(const QByteArray &bytes)
{
    return bytes.startsWith("\xFF\xD8") && bytes.endsWith("\xFF\xD9");
}

// The file's bytes when it is a whole JPEG of at most maxStoredJpegBytes, else nothing.
QByteArray storedJpeg(const QString &path)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly) && file.size() <= tolvane::maxStoredJpegBytes) {
        // Reads one byte beyond the limit, so a file that grew after the size check shows up as
        // too large: a 65536-byte file passes, a 65537-byte one is refused.
        const QByteArray bytes = file.read(tolvane::maxStoredJpegBytes + 1);
        if (bytes.size() <= tolvane::maxStoredJpegBytes && isWholeJpeg(bytes))
            return bytes;
    }
    return QByteArray();
}

} // namespace

bool tolvane::isWholeJpegFile(const QString &path)
{
    return !storedJpeg(path).isEmpty();
}

QString tolvane::imageFileToBase64(const QString &path)
{
    const QByteArray bytes = storedJpeg(path);
    if (!bytes.isEmpty())
        return QString::fromLatin1(bytes.toBase64());
    // Reached for a PNG, a JPEG without its end marker or one over the limit; a file that cannot
    // be decoded gives an empty text.
    QImage image;
    if (!image.load(path))
        return QString();
    return tolvane::imageToBase64(image);
}
