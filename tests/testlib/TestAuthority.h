#ifndef TOLVANE_TEST_TESTAUTHORITY_H
#define TOLVANE_TEST_TESTAUTHORITY_H

#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTemporaryDir>

// A certificate authority of the test's own, made with the openssl tool, that
// issues server certificates. Its certificate is a PEM file the test can name
// in caFile; its files last as long as the object.
class TestAuthority
{
public:
    // A fresh authority with a name of its own.
    bool make(QString *error = nullptr);

    QString certificateFile() const;
    QSslCertificate certificate() const;

    // A server certificate signed by this authority for `subjectAltName`, in
    // openssl's notation ("IP:127.0.0.1,DNS:localhost").
    bool issue(
        const QString &subjectAltName, QSslCertificate *certificate, QSslKey *key, QString *error = nullptr);

private:
    bool run(const QStringList &arguments, QString *error) const;

    QTemporaryDir dir;
    int issued = 0;
};

#endif
