#include "OriginPolicy.h"

#include "RunLog.h"

#include <QDebug>
#include <QUrl>

OriginPolicy OriginPolicy::fromSetting(const QString &text)
{
    OriginPolicy policy;
    const QStringList entries = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &entry : entries) {
        const QString origin = normalised(entry);
        if (origin.isEmpty())
            continue;
        const QUrl url(origin, QUrl::StrictMode);
        const bool isOrigin = origin == QLatin1String("null")
            || (url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty() && url.path().isEmpty()
                && !url.hasQuery() && !url.hasFragment() && url.userInfo().isEmpty());
        if (!isOrigin) {
            qWarning() << TOLVANE_SOURCE << "Setup.ini: allowedOrigins entry" << entry.trimmed()
                       << "is no web origin (scheme://host[:port] or null) and is left out";
            continue;
        }
        if (!policy.origins.contains(origin))
            policy.origins << origin;
    }
    // A list of nothing but mistakes must not open the bridge to every page.
    policy.restricted = !text.trimmed().isEmpty();
    if (policy.restricted && policy.origins.isEmpty())
        qWarning() << TOLVANE_SOURCE << "Setup.ini: allowedOrigins names no usable origin; no page is served";
    return policy;
}

QString OriginPolicy::normalised(const QString &origin)
{
    QString text = origin.trimmed().toLower();
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

bool OriginPolicy::isAllowed(const QString &origin) const
{
    return !isRestricted() || isListed(origin);
}

bool OriginPolicy::isListed(const QString &origin) const
{
    if (origin.isNull())
        return false;
    const QString wanted = normalised(origin);
    return !wanted.isEmpty() && origins.contains(wanted);
}
