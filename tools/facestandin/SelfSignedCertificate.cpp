#include "SelfSignedCertificate.h"

#include <openssl/x509v3.h>

SelfSignedCertificate::~SelfSignedCertificate()
{
    X509_free(cert);
    EVP_PKEY_free(pkey);
}

bool SelfSignedCertificate::make(std::string *error)
{
    pkey = EVP_EC_gen("P-256");
    cert = X509_new();
    if (!pkey || !cert) {
        *error = "cannot make a key for the certificate";
        return false;
    }
    // The value 2 selects X.509 version 3, the version that carries extensions such as the
    // alternative names.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -24L * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 365L * 24 * 3600);
    X509_set_pubkey(cert, pkey);
    X509_NAME *name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(
        name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);

    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate serves as its own issuer in the extension context.
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION *names
        = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    const bool named = names && X509_add_ext(cert, names, -1) == 1;
    X509_EXTENSION_free(names);
    if (!named || X509_sign(cert, pkey, EVP_sha256()) == 0) {
        *error = "cannot sign the certificate";
        return false;
    }
    return true;
}
