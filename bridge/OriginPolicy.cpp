#include "bridge/OriginPolicy.h"

#include "shell/base/RunLog.h"

#include <QDebug>
#include <QHostAddress>
#include <QUrl>

namespace {
const QString nullOrigin = QStringLiteral("null");
const QString everyOrigin = QStringLiteral("*");
} // namespace

OriginPolicy OriginPolicy::fromSetting(const QString &text)
{
    OriginPolicy policy;
    // A blank setting keeps the default-constructed policy.
    if (text.trimmed().isEmpty())
        return policy;
    // Only a warning; the entries are normalised in the loop below either way.
    const QStringList rewritten = rewrittenEntries(text);
    if (!rewritten.isEmpty())
        qWarning().noquote() << TOLVANE_SOURCE
                             << QStringLiteral(
                                    "Setup.ini: allowedOrigins entries are compared as browsers send "
                                    "them: %1")
                                    .arg(rewritten.join(QStringLiteral(", ")));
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
    // A "*" anywhere wins over every listed origin.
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

namespace {

// Trimmed, in lower case, without trailing "/": the differences that never counted.
QString plainForm(const QString &origin)
{
    QString text = origin.trimmed().toLower();
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

int defaultPort(const QString &scheme)
{
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
        return 443;
    if (scheme == QLatin1String("http") || scheme == QLatin1String("ws"))
        return 80;
    // Other schemes have no default, so any port they name is kept.
    return -1;
}

// "scheme://host[:port]" in the browser's form, or an empty text for a text
// that is no site origin.
QString siteForm(const QString &text)
{
    if (text.isEmpty() || text == nullOrigin || text == everyOrigin)
        return QString();
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty() || !url.path().isEmpty()
        || url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty())
        return QString();
    const QString scheme = url.scheme().toLower();
    const QString ace = url.host(QUrl::FullyEncoded).toLower();
    // Only an IPv6 host holds ':'; it is bracketed as in a URL.
    const bool ipv6 = ace.contains(QLatin1Char(':'));
    const QString asWritten = ipv6 ? QLatin1Char('[') + ace + QLatin1Char(']') : ace;
    // The parser takes some texts apart that no browser sends as an origin
    // ("https://a.example:443:1", a host with a "%"): only a text that is the
    // URL again, with its host in either form, is one.
    const QString prefix = scheme + QStringLiteral("://");
    const QString portText = url.port() < 0 ? QString() : QLatin1Char(':') + QString::number(url.port());
    // The text must begin with the lower-case scheme, so an upper-case text not passed through
    // plainForm is rejected.
    if (!text.startsWith(prefix) || !text.endsWith(portText))
        return QString();
    const QString host = text.mid(prefix.size(), text.size() - prefix.size() - portText.size());
    // The written host is compared after ACE encoding, so a host written in Unicode matches and
    // the site is rebuilt with its ACE form.
    if ((ipv6 ? host : QString::fromLatin1(QUrl::toAce(host)).toLower()) != asWritten)
        return QString();
    QString site = scheme + QStringLiteral("://") + asWritten;
    if (url.port() >= 0 && url.port() != defaultPort(scheme))
        site += QLatin1Char(':') + QString::number(url.port());
    return site;
}

} // namespace

QString OriginPolicy::normalised(const QString &origin)
{
    const QString text = plainForm(origin);
    const QString site = siteForm(text);
    // A text that is no site origin comes back in its plain form, so "null" and "*" stay as they
    // are.
    return site.isEmpty() ? text : site;
}

bool OriginPolicy::isSiteOrigin(const QString &origin)
{
    return !origin.isEmpty() && siteForm(origin) == origin;
}

QStringList OriginPolicy::rewrittenEntries(const QString &list)
{
    QStringList rewritten;
    for (const QString &entry : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString site = siteForm(plainForm(entry));
        if (!site.isEmpty() && site != plainForm(entry))
            rewritten << entry.trimmed() + QStringLiteral(" -> ") + site;
    }
    return rewritten;
}

QString OriginPolicy::hostOf(const QString &origin)
{
    if (!isSiteOrigin(origin))
        return QString();
    return QUrl(origin).host(QUrl::FullyEncoded);
}

QString OriginPolicy::registrableDomain(const QString &origin)
{
    const QString host = hostOf(origin);
    // IP addresses, localhost and non-site origins come back unchanged.
    if (host.isEmpty() || !QHostAddress(host).isNull() || host == QLatin1String("localhost"))
        return host;
    // Qt's table of public suffixes is reached only through this call, which
    // 5.15 marks as deprecated.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    const QString suffix = QUrl(origin).topLevelDomain(QUrl::FullyEncoded);
    QT_WARNING_POP
    if (suffix.isEmpty() || suffix.size() - 1 >= host.size())
        return host;
    const QString rest = host.left(host.size() - suffix.size());
    return rest.mid(rest.lastIndexOf(QLatin1Char('.')) + 1) + suffix;
}

QStringList OriginPolicy::siteOrigins(const QString &list)
{
    QStringList sites;
    for (const QString &entry : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString origin = normalised(entry);
        // Duplicates are dropped, as are "null", "*" and entries that are no site.
        if (isSiteOrigin(origin) && !sites.contains(origin))
            sites << origin;
    }
    return sites;
}

bool OriginPolicy::admitsHandshake(const QString &origin) const
{
    // In every mode except Listed all handshakes are admitted.
    return policyMode != Mode::Listed || isListed(origin);
}

bool OriginPolicy::isListed(const QString &origin) const
{
    // A null origin (no Origin header) is never listed, and nothing is listed outside Listed mode.
    if (origin.isNull() || policyMode != Mode::Listed)
        return false;
    const QString wanted = normalised(origin);
    return !wanted.isEmpty() && origins.contains(wanted);
}

bool OriginPolicy::needsConsent(const QString &origin) const
{
    // An empty origin, which is either missing or ambiguous, never asks the clerk.
    return policyMode == Mode::Consent && !origin.isEmpty();
}

QString OriginPolicy::logName(const QString &origin)
{
    return origin.isEmpty() ? QStringLiteral("no origin") : tolvane::logQuoted(origin);
}
