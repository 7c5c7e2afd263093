#ifndef TOLVANE_CONSENTGATE_H
#define TOLVANE_CONSENTGATE_H

#include "bridge/OriginPolicy.h"
#include "bridge/PageRequest.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class LogThrottle;
class PageConnections;

// Which pages may have the card and faces. Without allowedOrigins, the first
// card or face request of a web origin the clerk has not decided about waits
// until the clerk has (consentWanted, decide); the pages of an origin the
// clerk refused, and those of no one site ("null"), are closed with 1008
// "origin not allowed".
class ConsentGate : public QObject
{
    Q_OBJECT

public:
    // Web sites whose requests may wait for the clerk's decision at once; the
    // pages of one more are closed. Requests one site may have waiting; one
    // more is answered at once as busy.
    static constexpr int maxWaitingSites = 64;
    static constexpr int maxWaitingPerSite = 32;

    ConsentGate(const OriginPolicy &policy, const PageConnections &pages, LogThrottle *lines,
        QObject *parent = nullptr);

    // Whether the request may be served now. One that may not has been made
    // to wait for the clerk, or refused and its page closed.
    bool admit(const PageRequest &request);
    // A page of a refused origin learns so as it connects, and its client
    // stops retrying.
    void pageCame(const ClientId &client);
    // The clerk's decision about `site` (normalised): the requests that waited
    // for it and are to be served now, their pages still there. A refusal
    // answers them and closes the site's pages.
    QList<PageRequest> decide(const QString &site, bool allowed);
    // The program ends: version 2 pages learn why their waiting requests end.
    void answerAllAtShutdown();

signals:
    // A page of `site` asks, and the clerk has not decided about it: its
    // requests wait for decide(). Once per site until then.
    void consentWanted(QString site);

private:
    enum class Consent
    {
        Given,
        Wanted,
        Refused,
    };
    // Whether the pages of `origin` may have the card and faces, and why not.
    Consent consentOf(const QString &origin, QString *refusal = nullptr) const;
    void park(const PageRequest &request);
    // Answers the request, if any, with NOT_ALLOWED (version 2) and closes with 1008.
    void refuse(const PageRequest &request, const QString &why);

    OriginPolicy policy;
    const PageConnections &pages;
    LogThrottle *requestLines;
    // Per site (normalised), the requests waiting for the clerk's decision.
    QHash<QString, QList<PageRequest>> waiting;
};

#endif
