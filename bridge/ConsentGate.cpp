/*
 * Decides whether a page's card or face request may be served now, from the origin policy and the
 * clerk's lists of allowed and refused sites, which are read from the settings on every check. A
 * request of a site the clerk has not yet decided about is parked under its normalised site until
 * decide() either hands back the requests whose pages are still connected, or answers them and
 * closes every page of that site. Refusals are logged through the throttle, keyed by client IP and
 * origin, and close the page with 1008. The number of waiting sites and the number of waiting
 * requests per site are both bounded.
 */
#include "bridge/ConsentGate.h"

#include "bridge/PageConnections.h"
#include "config/Settings.h"
#include "shell/base/LogThrottle.h"
#include "shell/base/RunLog.h"

ConsentGate::ConsentGate(
    const OriginPolicy &originPolicy, const PageConnections &connections, LogThrottle *lines, QObject *parent)
    : QObject(parent)
    , policy(originPolicy)
    , pages(connections)
    , requestLines(lines)
{
}

bool ConsentGate::admit(const PageRequest &request)
{
    // Clients that are not pages are never gated.
    if (!request.client.isPage())
        return true;
    QString why;
    // consentOf fills `why` only when it refuses; a Wanted request is parked, and park may still
    // refuse or answer it as busy when a limit is hit.
    switch (consentOf(request.origin, &why)) {
    case Consent::Given:
        return true;
    case Consent::Wanted:
        park(request);
        return false;
    case Consent::Refused:
        refuse(request, why);
        return false;
    }
    return false;
}

// Builds a request with an empty message, so refuse() closes the page without a NOT_ALLOWED
// answer. Wanted is not parked here: a page that has only connected waits until it asks for
// something.
void ConsentGate::pageCame(const ClientId &client)
{
    PageRequest request;
    request.client = client;
    request.origin = pages.origin(client);
    QString why;
    if (consentOf(request.origin, &why) == Consent::Refused)
        refuse(request, why);
}

ConsentGate::Consent ConsentGate::consentOf(const QString &origin, QString *refusal) const
{
    // Given whenever the policy is not in consent mode, and also for an empty origin.
    if (!policy.needsConsent(origin))
        return Consent::Given;
    const QString site = OriginPolicy::normalised(origin);
    QString why;
    Consent consent = Consent::Wanted;
    // The checks run in order, so a site named in both settings lists is refused, because the
    // refused list is read first.
    if (site == QLatin1String("null")) {
        why = QStringLiteral("pages of origin null (files, sandboxed frames) are served only where "
                             "allowedOrigins names null");
        consent = Consent::Refused;
    } else if (!OriginPolicy::isSiteOrigin(site)) {
        why = QStringLiteral("its origin names no one web site");
        consent = Consent::Refused;
    } else if (OriginPolicy::siteOrigins(Settings::consentRefused.get()).contains(site)) {
        why = QStringLiteral("the clerk refused its origin");
        consent = Consent::Refused;
    } else if (OriginPolicy::siteOrigins(Settings::consentAllowed.get()).contains(site)) {
        consent = Consent::Given;
    }
    // The refusal text stays empty for Given and Wanted.
    if (refusal)
        *refusal = why;
    return consent;
}

void ConsentGate::park(const PageRequest &request)
{
    const QString site = OriginPolicy::normalised(request.origin);
    auto parked = waiting.find(site);
    if (parked == waiting.end()) {
        // The limit counts distinct sites: with 64 sites already waiting, the request of a 65th
        // site is refused and its page closed rather than parked.
        if (waiting.size() >= maxWaitingSites) {
            refuse(request, QStringLiteral("too many web sites wait for the clerk's decision"));
            return;
        }
        // consentWanted goes out only when the site's list is created, so once per site until
        // decide() removes it.
        parked = waiting.insert(site, {});
        requestLines->info(tolvane::logQuoted(site),
            QStringLiteral("Pages of %1 wait for the clerk to allow or refuse their origin")
                .arg(tolvane::logQuoted(site)));
        emit consentWanted(site);
    }
    // With 32 requests of the site waiting, the 33rd gets an immediate answer; a version 1 card
    // request gets the no-card text instead of a busy code.
    if (parked->size() >= maxWaitingPerSite) {
        // As with a full queue of reads: the card request is answered at once.
        if (request.message == Protocol::cardRequest && request.version == Protocol::Version::One)
            pages.send(request.client, Protocol::noCardText);
        else
            pages.answer(request, Protocol::Code::busy);
        return;
    }
    parked->append(request);
    // The person at the counter is to look at the clerk's screen.
    if (request.version == Protocol::Version::Two)
        pages.send(request.client, Protocol::notice(request.message, Protocol::Event::awaitingConsent));
}

QList<PageRequest> ConsentGate::decide(const QString &site, bool allowed)
{
    // take() removes the site, so its next request is checked against the settings again; an
    // unknown site yields an empty list.
    const QList<PageRequest> parked = waiting.take(site);
    if (!allowed) {
        requestLines->warn(tolvane::logQuoted(site),
            QStringLiteral("Pages of %1 are closed with 1008: the clerk did not allow their origin")
                .arg(tolvane::logQuoted(site)));
        for (const PageRequest &request : parked)
            pages.answer(request, Protocol::Code::notAllowed);
        // Closes every page of the site, including pages that never had a request parked.
        pages.closeSite(site, QWebSocketProtocol::CloseCodePolicyViolated, Protocol::notAllowedCloseReason);
        return {};
    }
    QList<PageRequest> served;
    // Requests whose pages left while they waited are dropped; the caller serves the rest.
    for (const PageRequest &request : parked) {
        if (pages.isConnected(request.client))
            served << request;
    }
    return served;
}

void ConsentGate::refuse(const PageRequest &request, const QString &why)
{
    requestLines->warn(request.client.ip + QLatin1Char(' ') + OriginPolicy::logName(request.origin),
        QStringLiteral("Closed the page of origin %1 from %2 with 1008: %3")
            .arg(tolvane::logQuoted(request.origin), request.client.describe(), why));
    // An empty message means no request was made (pageCame), so the page is only closed.
    if (!request.message.isEmpty())
        pages.answer(request, Protocol::Code::notAllowed);
    pages.close(request.client, QWebSocketProtocol::CloseCodePolicyViolated, Protocol::notAllowedCloseReason);
}

void ConsentGate::answerAllAtShutdown()
{
    for (const QList<PageRequest> &parked : qAsConst(waiting)) {
        for (const PageRequest &request : parked)
            pages.answer(request, Protocol::Code::shutdown);
    }
    // Cleared so that a second call answers nothing twice.
    waiting.clear();
}
