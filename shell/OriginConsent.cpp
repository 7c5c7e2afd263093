/*
 * Decides, site by site, whether web pages may read the card and take faces, asking the clerk one
 * dialog at a time. ask() normalises the origin and answers at once from the stored lists, or
 * refuses sites it cannot ask about; otherwise it queues the site. showNext() opens a
 * ConsentDialog for the next queued site unless the hourly limit on distinct registrable domains
 * is reached. dialogFinished() records the answer and moves on. The allowed and refused origins
 * are two settings that store() updates together, writing both to the file and emitting
 * decisionsChanged; every outcome, refusals included, goes out through decided().
 */
#include "shell/OriginConsent.h"

#include "bridge/OriginPolicy.h"
#include "config/Settings.h"
#include "shell/ConsentDialog.h"
#include "shell/base/LogThrottle.h"
#include "shell/base/RunLog.h"

#include <QDebug>
#include <QGuiApplication>

namespace {

constexpr qint64 hourMs = 60 * 60 * 1000;
// Refusals of sites beyond the hour's questions are logged up to this many an
// hour, so that a flood of sites cannot wash the log away.
constexpr int maxRefusalsLoggedPerHour = 20;

// Takes the list by value and returns it with every occurrence of origin removed.
QStringList without(QStringList list, const QString &origin)
{
    list.removeAll(origin);
    return list;
}

} // namespace

// canAsk is false on the offscreen and minimal platforms, where no dialog can be shown; every
// undecided site is then refused without asking.
OriginConsent::OriginConsent(QObject *parent)
    : QObject(parent)
    , lines(new LogThrottle(this))
    , canAsk(QGuiApplication::platformName() != QLatin1String("offscreen")
          && QGuiApplication::platformName() != QLatin1String("minimal"))
{
    // The clock's elapsed time stamps each question for the hourly window in mayAsk().
    clock.start();
    // Sites written before international names and default ports were
    // compared as browsers send them.
    for (const auto *key : {&Settings::consentAllowed, &Settings::consentRefused}) {
        // Only a warning is logged for the entries rewrittenEntries() names; nothing is written
        // back here.
        const QStringList rewritten = OriginPolicy::rewrittenEntries(key->get());
        if (!rewritten.isEmpty())
            qWarning().noquote() << QStringLiteral(
                "Setup.ini: %1 entries are compared as browsers send them: %2")
                                        .arg(QLatin1String(Settings::keyOf(key).name),
                                            rewritten.join(QStringLiteral(", ")));
    }
}

OriginConsent::~OriginConsent() = default;

QStringList OriginConsent::allowedOrigins()
{
    return OriginPolicy::siteOrigins(Settings::consentAllowed.get());
}

QStringList OriginConsent::refusedOrigins()
{
    return OriginPolicy::siteOrigins(Settings::consentRefused.get());
}

QString OriginConsent::askingFor() const
{
    return dialog ? dialog->origin() : QString();
}

void OriginConsent::ask(QString origin)
{
    // Normalised first, so that every spelling of a site meets the same list entries and the same
    // queue slot.
    origin = OriginPolicy::normalised(origin);
    if (!OriginPolicy::isSiteOrigin(origin)) {
        refuseUnasked(origin, QStringLiteral("it names no one web site"));
        return;
    }
    // Decided meanwhile (two pages asked at once, or Setup.ini says so).
    const bool refused = refusedOrigins().contains(origin);
    if (refused || allowedOrigins().contains(origin)) {
        emit decided(origin, !refused);
        return;
    }
    // A site already on screen or already queued is not queued twice; its answer comes with the
    // single decided() emitted when that question ends.
    if (askingFor() == origin || waiting.contains(origin))
        return;
    if (!canAsk) {
        refuseUnasked(origin,
            QStringLiteral("no dialog can ask the clerk without a display; allowedOrigins or "
                           "consentAllowed in Setup.ini can admit it"));
        return;
    }
    // The queue is bounded, and sites beyond it are refused without being asked.
    if (waiting.size() >= maxWaiting) {
        refuseUnasked(
            origin, QStringLiteral("%1 web sites already wait for the clerk's decision").arg(maxWaiting));
        return;
    }
    waiting.enqueue(origin);
    showNext();
}

// Keeps a sliding hour: questions older than an hour are dropped from the front, which stays in
// time order because stamps only grow. A domain already asked within the hour may be asked again;
// a new one only while fewer than maxAskedPerHour distinct domains were asked. For example, with a
// limit of 3 and a, b and c asked, d is refused but b again is accepted and recorded a second
// time.
bool OriginConsent::mayAsk(const QString &domain)
{
    const qint64 now = clock.elapsed();
    while (!asked.isEmpty() && now - asked.first().atMs >= hourMs)
        asked.removeFirst();
    // The count of logged refusals restarts only when the whole window is empty, not at fixed
    // clock hours.
    if (asked.isEmpty())
        refusalsLoggedThisHour = 0;
    QStringList domains;
    for (const Asked &question : qAsConst(asked)) {
        if (!domains.contains(question.domain))
            domains << question.domain;
    }
    if (!domains.contains(domain) && domains.size() >= maxAskedPerHour)
        return false;
    asked.append({now, domain});
    return true;
}

// At most maxRefusalsLoggedPerHour refusals are logged, counting only the lines LogThrottle
// reports as written, and the last of them carries a note. With the limit of 20, the 20th logged
// line says that no more will follow. decided(false) is emitted whether or not the line was
// logged.
void OriginConsent::refuseUnasked(const QString &origin, const QString &why)
{
    // Per site, and only so many sites an hour: a flood of sites cannot wash
    // the log away.
    if (refusalsLoggedThisHour < maxRefusalsLoggedPerHour
        && lines->warn(OriginPolicy::registrableDomain(origin),
            QStringLiteral("Pages of %1 are not served: %2").arg(tolvane::logQuoted(origin), why)
                + (refusalsLoggedThisHour + 1 == maxRefusalsLoggedPerHour
                        ? QStringLiteral(" (further such refusals this hour are not logged)")
                        : QString())))
        ++refusalsLoggedThisHour;
    emit decided(origin, false);
}

void OriginConsent::showNext()
{
    // The loop lets sites that are settled without a dialog clear out of the queue; it stops once
    // a dialog is open or nothing waits.
    while (!dialog && !waiting.isEmpty()) {
        const QString origin = waiting.dequeue();
        // Decided meanwhile, by the clerk's hand in the list of sites.
        const bool refused = refusedOrigins().contains(origin);
        if (refused || allowedOrigins().contains(origin)) {
            emit decided(origin, !refused);
            continue;
        }
        // The limit counts registrable domains, so two origins of the same domain take one slot.
        if (!mayAsk(OriginPolicy::registrableDomain(origin))) {
            // unasked feeds the third group of the site list; decisionsChanged is emitted only
            // when the origin is new to it.
            if (!unasked.contains(origin)) {
                unasked << origin;
                // The newest only: a flood of sites must not grow the list without end.
                while (unasked.size() > maxListedUnasked)
                    unasked.removeFirst();
                emit decisionsChanged();
            }
            refuseUnasked(origin,
                QStringLiteral(
                    "the clerk has been asked about %1 web sites in the last hour; 网站授权 lists it "
                    "to be allowed by hand")
                    .arg(maxAskedPerHour));
            continue;
        }
        // The dialog has no parent; this object owns it through dialog until it finishes.
        dialog.reset(new ConsentDialog(origin, answerTimeoutMs));
        connect(dialog.data(), &QDialog::finished, this, &OriginConsent::dialogFinished);
        qInfo().noquote() << QStringLiteral(
            "Asking the clerk whether pages of %1 may read the card and take faces")
                                 .arg(tolvane::logQuoted(dialog->origin()));
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
    }
}

void OriginConsent::dialogFinished()
{
    // The origin and the answer are read before the dialog is let go.
    const QString origin = dialog->origin();
    const ConsentDialog::Answer answer = dialog->answer();
    // It is still in its own call that finished it.
    dialog.take()->deleteLater();
    // Only Allowed and Refused are stored. A timeout or a closed question refuses this request
    // only, so the site is asked about again at its next request.
    switch (answer) {
    case ConsentDialog::Answer::Allowed:
        qInfo().noquote() << QStringLiteral("The clerk allowed pages of %1").arg(tolvane::logQuoted(origin));
        remember(origin, true);
        emit decided(origin, true);
        break;
    case ConsentDialog::Answer::Refused:
        qInfo().noquote() << QStringLiteral("The clerk refused pages of %1").arg(tolvane::logQuoted(origin));
        remember(origin, false);
        emit decided(origin, false);
        break;
    case ConsentDialog::Answer::TimedOut:
        qWarning().noquote() << QStringLiteral("Pages of %1 are not served this time: the clerk did not "
                                               "answer within %2 s")
                                    .arg(tolvane::logQuoted(origin))
                                    .arg(answerTimeoutMs / 1000);
        emit decided(origin, false);
        break;
    case ConsentDialog::Answer::None:
        qInfo().noquote() << QStringLiteral("Pages of %1 are not served this time: the clerk closed the "
                                            "question")
                                 .arg(tolvane::logQuoted(origin));
        emit decided(origin, false);
        break;
    }
    // The next waiting site can be shown now that dialog is empty.
    showNext();
}

// Used by the site list's button. It bypasses the dialog and the hourly limit, and it silently
// ignores an origin that names no single site.
void OriginConsent::allow(QString origin)
{
    origin = OriginPolicy::normalised(origin);
    if (!OriginPolicy::isSiteOrigin(origin))
        return;
    unasked.removeAll(origin);
    qInfo().noquote() << QStringLiteral("The clerk allowed pages of %1 from the list of web sites")
                             .arg(tolvane::logQuoted(origin));
    remember(origin, true);
    emit decided(origin, true);
}

void OriginConsent::remember(const QString &origin, bool allowed)
{
    unasked.removeAll(origin);
    // The origin is removed from both lists first, so it never sits in both, and switching a
    // decision moves it from one to the other.
    QStringList allowedList = without(allowedOrigins(), origin);
    QStringList refusedList = without(refusedOrigins(), origin);
    (allowed ? allowedList : refusedList) << origin;
    store(allowedList, refusedList);
}

void OriginConsent::store(const QStringList &allowedList, const QStringList &refusedList)
{
    const QString allowedText = allowedList.join(QLatin1Char(','));
    const QString refusedText = refusedList.join(QLatin1Char(','));
    // The bridge reads the decisions from memory at once; the file keeps them
    // for the next start.
    Settings::consentAllowed.set(allowedText);
    Settings::consentRefused.set(refusedText);
    // Both lists go to the file in one call.
    Settings::writeSettings({Settings::entryOf(Settings::consentAllowed, allowedText),
        Settings::entryOf(Settings::consentRefused, refusedText)});
    emit decisionsChanged();
}

// An origin in neither list changes nothing and emits nothing. Otherwise it leaves both lists and
// is asked about at its next request.
void OriginConsent::withdraw(QString origin)
{
    origin = OriginPolicy::normalised(origin);
    const QStringList allowedList = allowedOrigins();
    const QStringList refusedList = refusedOrigins();
    if (!allowedList.contains(origin) && !refusedList.contains(origin))
        return;
    qInfo().noquote() << QStringLiteral("The clerk withdrew the decision about %1; its pages will be asked "
                                        "about again")
                             .arg(tolvane::logQuoted(origin));
    store(without(allowedList, origin), without(refusedList, origin));
}
