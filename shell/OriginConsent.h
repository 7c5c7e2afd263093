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

// The clerk's say over which web sites' pages get the card and face photos,
// while the deployer has named none (allowedOrigins empty). Asks with
// ConsentDialog, one site at a time and at most maxAskedPerHour sites an
// hour; the answers are kept in the user's Setup.ini (consentAllowed,
// consentRefused) and can be withdrawn. Where no dialog can be shown (no
// display), nothing is allowed. On the GUI thread.
class OriginConsent : public QObject
{
    Q_OBJECT

public:
    static constexpr int maxAskedPerHour = 5;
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

private:
    void showNext();
    void dialogFinished();
    void remember(const QString &origin, bool allowed);
    // Both lists, in memory and in Setup.ini.
    void store(const QStringList &allowedList, const QStringList &refusedList);
    // Whether one more site may be asked about this hour.
    bool mayAskAnother();
    void refuseUnasked(const QString &origin, const QString &why);

    QQueue<QString> waiting;
    QScopedPointer<ConsentDialog> dialog;
    QElapsedTimer clock;
    QVector<qint64> askedAtMs; // within the last hour
    int refusalsLoggedThisHour = 0;
    int answerTimeoutMs = defaultAnswerTimeoutMs;
    bool canAsk;
};

#endif
