/*
 * Holds the process-wide TLS policy in one static State guarded by its mutex: set() replaces it,
 * and every getter copies a field out under the lock. set() reads and filters the PEM file before
 * taking the lock, then swaps in the flag, path, certificates and their PEM and drops the cached
 * combined list. applied() turns the policy into a QSslConfiguration, building system plus file
 * authorities on the first call that needs them; trustedAuthorities() puts the same choice into
 * words for the log.
 */
#include "cloud/http/TlsPolicy.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSslSocket>
#include <QStringList>

namespace {

// A file of a few authorities takes kilobytes; one far larger is no such file.
constexpr qint64 maxAuthorityFileSize = 4 * 1024 * 1024;

struct State
{
    QMutex mutex;
    bool verify = true;
    QString file;
    QList<QSslCertificate> extra;
    QByteArray extraPem;
    // The system's authorities plus the file's, made at the first request
    // that needs them: reading the system's store takes a while.
    QList<QSslCertificate> allAuthorities;
    bool allAuthoritiesMade = false;
};

State &state()
{
    // A function-local static is built on first use with thread-safe initialisation, so callers on
    // any thread share one State, even before set().
    static State instance;
    return instance;
}

QList<QSslCertificate> readAuthorities(const QString &path)
{
    QFile file(path);
    // Every refusal returns an empty list, so set() keeps the path but verification falls back to
    // the system's authorities.
    if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "TLS: caFile" << path << "cannot be read:"
                             << (QFileInfo(path).isDir() ? QStringLiteral("it is a folder")
                                                         : file.errorString())
                             << "- HTTPS services are verified against the system's authorities only";
        return {};
    }
    // Checked before readAll(), so a file over 4 MiB is never loaded into memory.
    if (file.size() > maxAuthorityFileSize) {
        qWarning().noquote() << "TLS: caFile" << path << "is larger than" << maxAuthorityFileSize
                             << "bytes and no file of certificates"
                             << "- HTTPS services are verified against the system's authorities only";
        return {};
    }
    // Without a TLS backend nothing is parsed, which ends in the warning that the file holds no
    // certificate.
    const QList<QSslCertificate> certificates = QSslSocket::supportsSsl()
        ? QSslCertificate::fromData(file.readAll(), QSsl::Pem)
        : QList<QSslCertificate>();
    QList<QSslCertificate> usable;
    // Null entries are dropped, so only certificates with content are counted and trusted.
    for (const QSslCertificate &certificate : certificates) {
        if (!certificate.isNull())
            usable.append(certificate);
    }
    if (usable.isEmpty()) {
        qWarning().noquote() << "TLS: caFile" << path << "holds no PEM certificate"
                             << "- HTTPS services are verified against the system's authorities only";
    } else {
        qInfo().noquote() << "TLS: the" << usable.size() << "certificate authorities of caFile" << path
                          << "are trusted beside the system's";
    }
    return usable;
}

} // namespace

void TlsPolicy::set(bool verify, const QString &authorityFile)
{
    // Read outside the lock: requests go on meanwhile with the policy before.
    const QList<QSslCertificate> extra
        = authorityFile.isEmpty() ? QList<QSslCertificate>() : readAuthorities(authorityFile);
    // Concatenated once here so extraAuthoritiesPem() hands out a ready copy without encoding
    // again on each call.
    QByteArray pem;
    for (const QSslCertificate &certificate : extra)
        pem += certificate.toPem();

    State &current = state();
    QMutexLocker locker(&current.mutex);
    current.verify = verify;
    current.file = authorityFile;
    current.extra = extra;
    current.extraPem = pem;
    // Clearing the cache makes the next applied() that needs a file rebuild the combined list with
    // the new certificates.
    current.allAuthorities.clear();
    current.allAuthoritiesMade = false;
}

bool TlsPolicy::verifies()
{
    State &current = state();
    QMutexLocker locker(&current.mutex);
    return current.verify;
}

QString TlsPolicy::authorityFile()
{
    State &current = state();
    QMutexLocker locker(&current.mutex);
    return current.file;
}

QList<QSslCertificate> TlsPolicy::extraAuthorities()
{
    State &current = state();
    QMutexLocker locker(&current.mutex);
    return current.extra;
}

QByteArray TlsPolicy::extraAuthoritiesPem()
{
    State &current = state();
    QMutexLocker locker(&current.mutex);
    return current.extraPem;
}

QString TlsPolicy::trustedAuthorities()
{
    State &current = state();
    QMutexLocker locker(&current.mutex);
    // The checks run in the same order as in applied(): no verification, then no file, then a file
    // whose certificates were all unusable.
    if (!current.verify)
        return QStringLiteral("none, certificates are not verified (tlsVerify=0)");
    if (current.file.isEmpty())
        return QStringLiteral("the system's authorities (no caFile)");
    if (current.extra.isEmpty())
        return QStringLiteral(
            "the system's authorities; caFile %1 is not used, it holds no usable certificate")
            .arg(current.file);
    QStringList names;
    for (const QSslCertificate &certificate : current.extra)
        names << QLatin1Char('"') + certificate.subjectDisplayName() + QLatin1Char('"');
    return QStringLiteral("the system's authorities and those of caFile %1: %2")
        .arg(current.file, names.join(QStringLiteral(", ")));
}

QSslConfiguration TlsPolicy::applied(const QSslConfiguration &base)
{
    QSslConfiguration configuration = base;
    State &current = state();
    QMutexLocker locker(&current.mutex);
    if (!current.verify) {
        // VerifyNone accepts any chain and host name; the authority list is left as in base, since
        // nothing is checked against it.
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        return configuration;
    }
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // Without a file of its own, Qt's default list stays, with the system's
    // authorities it loads as they are needed. A list given here replaces
    // that loading, so it must hold the system's authorities too.
    if (current.extra.isEmpty())
        return configuration;
    // Built once under the lock and reused until set() clears it; e.g. 150 system certificates
    // plus 2 from the file give a list of 152.
    if (!current.allAuthoritiesMade) {
        current.allAuthorities = QSslConfiguration::systemCaCertificates() + current.extra;
        current.allAuthoritiesMade = true;
    }
    configuration.setCaCertificates(current.allAuthorities);
    return configuration;
}
