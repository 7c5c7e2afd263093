#ifndef TOLVANE_STANDINCERTIFICATES_H
#define TOLVANE_STANDINCERTIFICATES_H

#include <string>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

// The stand-in's HTTPS identity, made in memory at every start: a test
// certificate authority of its own and the certificate it issues for
// 127.0.0.1 and localhost. A client verifies the stand-in once the
// authority's certificate, written out with writeAuthority(), is in its
// caFile.
class StandinCertificates
{
public:
    StandinCertificates() = default;
    ~StandinCertificates();
    StandinCertificates(const StandinCertificates &) = delete;
    StandinCertificates &operator=(const StandinCertificates &) = delete;

    bool make(std::string *error);
    // The authority's certificate in PEM; the file is replaced whole, so that
    // no reader sees half of it.
    bool writeAuthority(const std::string &path, std::string *error) const;

    // The server's certificate and key, for the HTTPS listener.
    X509 *certificate() const { return serverCertificate; }
    EVP_PKEY *key() const { return serverKey; }

private:
    X509 *authorityCertificate = nullptr;
    EVP_PKEY *authorityKey = nullptr;
    X509 *serverCertificate = nullptr;
    EVP_PKEY *serverKey = nullptr;
};

#endif
