#ifndef TOLVANE_ORIGINCONSENT_H
#define TOLVANE_ORIGINCONSENT_H

#include <QElapsedTimer>
#include <QObject>
#include <QQueue>
#include <QScopedPointer>
#include <QString>
#include <QStringList>
#include <QVector>

class ConsentDialog;
class LogThrottle;

// The clerk's say over which web sites' pages get the card and face photos,
// while the deployer has named none (allowedOrigins empty). Asks with
// ConsentDialog, one site at a time. At most maxWaiting sites wait for their
// question; the clerk is shown questions about at most maxAskedPerHour
// registrable domains an hour (the subdomains of one site count once), counted
// when a question is shown, so that sites waiting in the queue cannot use up
// the hour for the site that asks after them. A site refused for that hour is
// listed (refusedForTheHour) for the clerk to allow by hand. The answers are
// kept in the user's Setup.ini (consentAllowed, consentRefused) and can be
// withdrawn. Where no dialog can be shown (no display), nothing is allowed. On
// the GUI thread.
class OriginConsent : public QObject
{
    Q_OBJECT

public:
    static constexpr int maxAskedPerHour = 5;
    static constexpr int maxWaiting = 20;
    // Sites refused for the hour that the list keeps for the clerk, newest last.
    static constexpr int maxListedUnasked = 50;
    static constexpr int defaultAnswerTimeoutMs = 60000;

    explicit OriginConsent(QObject *parent = nullptr);
    ~OriginConsent() override;

    // For the dialogs asked from now on.
    void setAnswerTimeout(int timeoutMs) { answerTimeoutMs = timeoutMs; }
    // Whether a dialog can be shown; false on Qt's offscreen and minimal platforms.
    void setCanAsk(bool can) { canAsk = can; }

    // The sites the clerk allowed and refused, as Setup.ini holds them now.
    static QStringList allowedOrigins();
    static QStringList refusedOrigins();

    // The site the dialog on screen asks about; empty when none is shown.
    QString askingFor() const;
    // Sites whose question was not shown for the hour's questions, newest last.
    QStringList refusedForTheHour() const { return unasked; }

signals:
    // The answer for `origin`: the clerk's, or a refusal when the clerk could
    // not be asked or did not answer.
    void decided(QString origin, bool allowed);
    // A decision was kept or withdrawn.
    void decisionsChanged();

public slots:
    // A page of `origin` (normalised) asks for the card or a face.
    void ask(QString origin);
    // Forgets the decision about `origin`: its pages are asked about again.
    void withdraw(QString origin);
    // The clerk allows `origin` by hand (from the list of sites refused for the hour).
    void allow(QString origin);

private:
    void showNext();
    void dialogFinished();
    void remember(const QString &origin, bool allowed);
    // Both lists, in memory and in Setup.ini.
    void store(const QStringList &allowedList, const QStringList &refusedList);
    // Whether a question about `domain` may be shown this hour; counts it when it may.
    bool mayAsk(const QString &domain);
    void refuseUnasked(const QString &origin, const QString &why);

    struct Asked
    {
        qint64 atMs;
        QString domain;
    };
    QQueue<QString> waiting;
    QScopedPointer<ConsentDialog> dialog;
    QElapsedTimer clock;
    QVector<Asked> asked; // within the last hour
    QStringList unasked;
    LogThrottle *lines;
    int refusalsLoggedThisHour = 0;
    int answerTimeoutMs = defaultAnswerTimeoutMs;
    bool canAsk;
};

#endif
