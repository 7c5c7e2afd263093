/*
 * Rebuilds an address without user info, query or fragment; an invalid or scheme-less one becomes
 * a fixed phrase.
 */
#include "cloud/http/LoggedUrl.h"

#include <QUrl>

QString LoggedUrl::of(const QString &url)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty())
        return QStringLiteral("(an address that is no URL)");
    return parsed.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}
