#ifndef TOLVANE_SELFSIGNEDCERTIFICATE_H
#define TOLVANE_SELFSIGNEDCERTIFICATE_H

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

// A fresh P-256 key and a certificate for 127.0.0.1 and localhost signed with
// it, made in memory: the stand-in's HTTPS needs no files, and its clients
// verify no certificate.
class SelfSignedCertificate
{
public:
    SelfSignedCertificate() = default;
    ~SelfSignedCertificate();
    SelfSignedCertificate(const SelfSignedCertificate &) = delete;
    SelfSignedCertificate &operator=(const SelfSignedCertificate &) = delete;

    bool make(std::string *error);

    X509 *certificate() const { return cert; }
    EVP_PKEY *key() const { return pkey; }

private:
    X509 *cert = nullptr;
    EVP_PKEY *pkey = nullptr;
};

#endif
