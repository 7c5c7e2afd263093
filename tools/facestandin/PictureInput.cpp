/*
 * Turns Base64 text into a BGR picture in three checked steps: strict Base64 decoding, a size read
 * through Qt's image reader, and OpenCV decoding of the same bytes. Each failed step sets its own
 * error text.
 */
#include "tools/facestandin/PictureInput.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <opencv2/imgcodecs.hpp>

bool PictureInput::decode(const std::string &base64, cv::Mat *picture, std::string *error)
{
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        QByteArray::fromStdString(base64), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty()) {
        *error = "image is not Base64";
        return false;
    }
    QByteArray bytes = decoded.decoded;
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    // The size comes from the picture's header, so an oversize picture is refused before its
    // pixels are decoded; an unknown format gives an invalid size.
    const QSize size = reader.size();
    if (!size.isValid()) {
        *error = "image is not a picture";
        return false;
    }
    if (size.width() > maxSide || size.height() > maxSide) {
        *error = "image is larger than " + std::to_string(maxSide) + " pixels a side";
        return false;
    }
    // The Mat wraps the bytes without copying them, so bytes must stay alive until imdecode
    // returns.
    const cv::Mat raw(1, bytes.size(), CV_8UC1, bytes.data());
    *picture = cv::imdecode(raw, cv::IMREAD_COLOR);
    if (picture->empty()) {
        *error = "image cannot be decoded";
        return false;
    }
    return true;
}
