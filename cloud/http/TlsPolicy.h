#ifndef TOLVANE_TLSPOLICY_H
#define TOLVANE_TLSPOLICY_H

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

// How every HTTPS request of the process checks its server, for the Qt client
// and the face API's libcurl alike: by default the certificate chain and the
// host name are verified against the system's certificate authorities. A
// deployer may trust the authorities of one PEM file besides, or turn
// verification off for servers with self-signed certificates.
//
// Set once the settings are read, before the first request; callable from any
// thread, as are the getters. A request takes the policy as it stands when it
// starts.
class TlsPolicy
{
public:
    // `authorityFile` (empty for none) is read at once and its certificates
    // kept; a file that cannot be read or holds no certificate is reported
    // and left out, and verification goes on with the system's authorities.
    static void set(bool verify, const QString &authorityFile);

    static bool verifies();
    // The file as set, whether or not it could be used.
    static QString authorityFile();
    // The certificates of the file; empty when there is none or it was unusable.
    static QList<QSslCertificate> extraAuthorities();
    // The same, PEM-encoded one after the other.
    static QByteArray extraAuthoritiesPem();

    // What a server's certificate is checked against, for the line that says
    // why one was refused: the system's authorities, and caFile's path with
    // the names of its certificates (or why it is not used). A caFile of an
    // earlier test authority then shows beside the refused certificate's issuer.
    static QString trustedAuthorities();

    // `base` with the policy applied: the peer not verified, or verified
    // against the system's authorities plus the file's.
    static QSslConfiguration applied(const QSslConfiguration &base);

private:
    TlsPolicy() = delete;
};

#endif
