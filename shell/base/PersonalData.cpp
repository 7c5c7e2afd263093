#include "shell/base/PersonalData.h"

#include <QRegularExpression>

QString tolvane::maskedIdNumber(const QString &idNumber)
{
    return idNumber.right(4);
}

QString tolvane::loggedPicturePath(const QString &path)
{
    // "<folder>/cardphoto/" "<stem>" "<suffix>": the stem is the ID number when
    // it holds a digit (the reader's "photo.bmp" has none), the suffix is what
    // follows its first dot (".jpg", ".jpg.XXXXXX").
    static const QRegularExpression cardPhoto(
        QStringLiteral("^(.*[/\\\\]cardphoto[/\\\\])([^./\\\\]*[0-9][^./\\\\]*)([^/\\\\]*)$"));
    const QRegularExpressionMatch match = cardPhoto.match(path);
    if (!match.hasMatch())
        return path;
    return match.captured(1) + QStringLiteral("…") + tolvane::maskedIdNumber(match.captured(2))
        + match.captured(3);
}
