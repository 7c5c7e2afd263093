/*
 * Builds a throwaway certificate authority in a temporary folder by running the openssl
 * command-line tool, and signs server certificates with it. make writes a minimal openssl.cnf and
 * produces the self-signed authority certificate and its key. issue must come after make, because
 * it signs with that key and certificate file. Each issued certificate gets its own numbered file
 * stem and serial, and the results are loaded back from the PEM files into QSslCertificate and
 * QSslKey.
 */
#include "tests/testlib/TestAuthority.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

namespace {

// Extensions as a real authority and server have them, whatever the system's
// openssl.cnf says.
const QByteArray configuration = R"([req]
distinguished_name = name
[name]
[authority]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
)";

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, and the callers' isNull checks then catch it.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    // A short write fails too, not only a failed open.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

} // namespace

bool TestAuthority::run(const QStringList &arguments, QString *error) const
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), arguments);
    // A timeout of 60 s, a crash or any nonzero exit counts as failure, and the error text
    // combines openssl's standard error with QProcess's own message.
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit
        || openssl.exitCode() != 0) {
        // arguments.value(0) names the openssl subcommand, such as "req" or "x509", and is empty
        // when arguments is empty.
        if (error) {
            *error = QStringLiteral("openssl %1 failed: ").arg(arguments.value(0))
                + QString::fromLocal8Bit(openssl.readAllStandardError()) + openssl.errorString();
        }
        return false;
    }
    return true;
}

bool TestAuthority::make(QString *error)
{
    // Without a usable temporary folder, nothing can be written, including the configuration that
    // both commands need.
    if (!dir.isValid() || !writeFile(dir.filePath(QStringLiteral("openssl.cnf")), configuration)) {
        if (error)
            *error = QStringLiteral("no folder for the test authority");
        return false;
    }
    // Authorities of one test must not share a name: a verifier looks issuers up by name.
    const QString name = QStringLiteral("/CN=Tolvane test authority %1")
                             .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
    // -nodes leaves the key unencrypted so that issue can sign with it without a passphrase. Even
    // a clean openssl exit fails if the resulting PEM does not parse as a certificate.
    return run({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-config"),
                   dir.filePath(QStringLiteral("openssl.cnf")), QStringLiteral("-extensions"),
                   QStringLiteral("authority"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                   dir.filePath(QStringLiteral("authority.key")), QStringLiteral("-out"), certificateFile(),
                   QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"), name},
               error)
        && !certificate().isNull();
}

QString TestAuthority::certificateFile() const
{
    return dir.filePath(QStringLiteral("authority.pem"));
}

QSslCertificate TestAuthority::certificate() const
{
    return QSslCertificate(readFile(certificateFile()));
}

bool TestAuthority::issue(
    const QString &subjectAltName, QSslCertificate *certificate, QSslKey *key, QString *error)
{
    // The counter is incremented first, so the first call writes server1.* and the second
    // server2.*, and files from earlier certificates are kept.
    const QString stem = dir.filePath(QStringLiteral("server%1").arg(++issued));
    const QByteArray extensions = "basicConstraints = critical, CA:FALSE\n"
                                  "keyUsage = critical, digitalSignature, keyEncipherment\n"
                                  "extendedKeyUsage = serverAuth\n"
                                  "subjectKeyIdentifier = hash\n"
                                  "authorityKeyIdentifier = keyid\n"
                                  "subjectAltName = "
        + subjectAltName.toUtf8() + '\n';
    if (!writeFile(stem + QStringLiteral(".ext"), extensions)) {
        if (error)
            *error = QStringLiteral("cannot write the certificate's extensions");
        return false;
    }
    const QString host = subjectAltName.section(QLatin1Char(','), 0, 0).section(QLatin1Char(':'), 1);
    // This takes two steps: a new key and signing request, then x509 -req signs the request with
    // the authority key, using serial 1000 plus the issue count and the written extensions.
    if (!run({QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-config"),
                 dir.filePath(QStringLiteral("openssl.cnf")), QStringLiteral("-newkey"),
                 QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                 stem + QStringLiteral(".key"), QStringLiteral("-out"), stem + QStringLiteral(".csr"),
                 QStringLiteral("-subj"), QStringLiteral("/CN=") + host},
            error)
        || !run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                    stem + QStringLiteral(".csr"), QStringLiteral("-CA"), certificateFile(),
                    QStringLiteral("-CAkey"), dir.filePath(QStringLiteral("authority.key")),
                    QStringLiteral("-set_serial"), QString::number(1000 + issued), QStringLiteral("-days"),
                    QStringLiteral("30"), QStringLiteral("-extfile"), stem + QStringLiteral(".ext"),
                    QStringLiteral("-out"), stem + QStringLiteral(".pem")},
            error))
        return false;
    *key = QSslKey(readFile(stem + QStringLiteral(".key")), QSsl::Rsa);
    *certificate = QSslCertificate(readFile(stem + QStringLiteral(".pem")));
    // Both objects are checked because QSslKey and QSslCertificate become null on unreadable or
    // malformed PEM rather than reporting an error.
    if (key->isNull() || certificate->isNull()) {
        if (error)
            *error = QStringLiteral("openssl's key or certificate does not load");
        return false;
    }
    return true;
}
