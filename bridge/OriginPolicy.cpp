#include "bridge/OriginPolicy.h"

#include "shell/base/RunLog.h"

#include <QDebug>
#include <QUrl>

namespace {
const QString nullOrigin = QStringLiteral("null");
const QString everyOrigin = QStringLiteral("*");
} // namespace

OriginPolicy OriginPolicy::fromSetting(const QString &text)
{
    OriginPolicy policy;
    if (text.trimmed().isEmpty())
        return policy;
    const QStringList entries = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    bool everyone = false;
    for (const QString &entry : entries) {
        const QString origin = normalised(entry);
        if (origin.isEmpty())
            continue;
        if (origin == everyOrigin) {
            everyone = true;
            continue;
        }
        if (origin != nullOrigin && !isSiteOrigin(origin)) {
            qWarning() << TOLVANE_SOURCE << "Setup.ini: allowedOrigins entry" << entry.trimmed()
                       << "is no web origin (scheme://host[:port], null or *) and is left out";
            continue;
        }
        if (!policy.origins.contains(origin))
            policy.origins << origin;
    }
    if (everyone) {
        if (!policy.origins.isEmpty())
            qWarning() << TOLVANE_SOURCE
                       << "Setup.ini: allowedOrigins holds * beside origins; every page is served";
        policy.policyMode = Mode::Everyone;
        policy.origins.clear();
        return policy;
    }
    // A list of nothing but mistakes must not open the bridge to every page.
    policy.policyMode = Mode::Listed;
    if (policy.origins.isEmpty())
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

bool OriginPolicy::isSiteOrigin(const QString &origin)
{
    if (origin.isEmpty() || origin == nullOrigin)
        return false;
    const QUrl url(origin, QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty() && url.path().isEmpty()
        && !url.hasQuery() && !url.hasFragment()
        && url.userInfo().isEmpty()
        // The URL parser takes some texts apart that no browser sends as an origin.
        && url.toString() == origin;
}

QStringList OriginPolicy::siteOrigins(const QString &list)
{
    QStringList sites;
    for (const QString &entry : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString origin = normalised(entry);
        if (isSiteOrigin(origin) && !sites.contains(origin))
            sites << origin;
    }
    return sites;
}

bool OriginPolicy::admitsHandshake(const QString &origin) const
{
    return policyMode != Mode::Listed || isListed(origin);
}

bool OriginPolicy::isListed(const QString &origin) const
{
    if (origin.isNull() || policyMode != Mode::Listed)
        return false;
    const QString wanted = normalised(origin);
    return !wanted.isEmpty() && origins.contains(wanted);
}

bool OriginPolicy::needsConsent(const QString &origin) const
{
    return policyMode == Mode::Consent && !origin.isEmpty();
}
