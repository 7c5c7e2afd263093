#include "tools/facestandin/StandinCertificates.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSaveFile>
#include <QString>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

// A random serial: each start makes a new authority, and a verifier that met
// an earlier one must not take two certificates for one.
bool setRandomSerial(X509 *certificate)
{
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return false;
    // With the top bit clear, the DER integer needs no extra leading zero byte and stays within 16
    // bytes; a first byte of 0xff becomes 0x7f.
    bytes[0] &= 0x7f; // positive
    BIGNUM *number = BN_bin2bn(bytes, sizeof bytes, nullptr);
    // BN_free ignores null, so number is freed whether or not the conversion worked.
    const bool done = number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate));
    BN_free(number);
    return done;
}

bool addExtension(X509 *certificate, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The issuer is where the context finds values such as the authority key identifier's keyid;
    // for the self-signed authority, certificate and issuer are the same object.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    // value uses OpenSSL's configuration syntax, e.g. "critical,CA:TRUE"; X509_add_ext stores a
    // copy, so the local extension is freed in every case.
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    const bool added = extension && X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// A certificate for `key` named `commonName`, valid from a day ago for a year.
X509 *newCertificate(EVP_PKEY *key, const char *commonName)
{
    X509 *certificate = X509_new();
    if (!certificate)
        return nullptr;
    // Version field 2 means an X.509 v3 certificate, the version that carries extensions.
    X509_set_version(certificate, 2);
    // Valid from 86400 seconds back, so a verifier whose clock runs some hours behind still
    // accepts it.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -24L * 3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 365L * 24 * 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_ASC,
        reinterpret_cast<const unsigned char *>(commonName), -1, -1, 0);
    // A failed serial frees the half-made certificate, so the caller gets either a complete
    // certificate or null.
    if (!setRandomSerial(certificate)) {
        X509_free(certificate);
        return nullptr;
    }
    return certificate;
}

} // namespace

StandinCertificates::~StandinCertificates()
{
    X509_free(serverCertificate);
    EVP_PKEY_free(serverKey);
    X509_free(authorityCertificate);
    EVP_PKEY_free(authorityKey);
}

bool StandinCertificates::make(std::string *error)
{
    // Both keys sit in members at once, so the destructor frees them even if a later step fails.
    authorityKey = EVP_EC_gen("P-256");
    serverKey = EVP_EC_gen("P-256");
    if (!authorityKey || !serverKey) {
        *error = "cannot make the keys of the certificates";
        return false;
    }

    // Named after this start, so that a client's log that names the issuer
    // of a certificate it refused tells an older stand-in's authority apart.
    // A common name holds at most 64 characters.
    const std::string authorityName = "Tolvane stand-in CA, process "
        + std::to_string(QCoreApplication::applicationPid()) + ", "
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toStdString();
    // Self-signed: the issuer name is its own subject name. All extensions go in before X509_sign,
    // because the signature covers them and any later change would void it.
    authorityCertificate = newCertificate(authorityKey, authorityName.c_str());
    if (!authorityCertificate
        || X509_set_issuer_name(authorityCertificate, X509_get_subject_name(authorityCertificate)) != 1
        || !addExtension(
            authorityCertificate, authorityCertificate, NID_basic_constraints, "critical,CA:TRUE")
        || !addExtension(
            authorityCertificate, authorityCertificate, NID_key_usage, "critical,keyCertSign,cRLSign")
        || !addExtension(authorityCertificate, authorityCertificate, NID_subject_key_identifier, "hash")
        || X509_sign(authorityCertificate, authorityKey, EVP_sha256()) == 0) {
        *error = "cannot make the test authority's certificate";
        return false;
    }

    serverCertificate = newCertificate(serverKey, "127.0.0.1");
    if (!serverCertificate
        || X509_set_issuer_name(serverCertificate, X509_get_subject_name(authorityCertificate)) != 1
        || !addExtension(serverCertificate, authorityCertificate, NID_basic_constraints, "critical,CA:FALSE")
        || !addExtension(serverCertificate, authorityCertificate, NID_key_usage, "critical,digitalSignature")
        || !addExtension(serverCertificate, authorityCertificate, NID_ext_key_usage, "serverAuth")
        || !addExtension(
            serverCertificate, authorityCertificate, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost")
        || !addExtension(serverCertificate, authorityCertificate, NID_subject_key_identifier, "hash")
        || !addExtension(serverCertificate, authorityCertificate, NID_authority_key_identifier, "keyid")
        || X509_sign(serverCertificate, authorityKey, EVP_sha256()) == 0) {
        *error = "cannot make the server's certificate";
        return false;
    }
    return true;
}

bool StandinCertificates::writeAuthority(const std::string &path, std::string *error) const
{
    BIO *pem = BIO_new(BIO_s_mem());
    char *text = nullptr;
    long size = 0;
    // BIO_get_mem_data points text into the memory BIO's own buffer, so pem is freed only after
    // the file has been written.
    if (!pem || PEM_write_bio_X509(pem, authorityCertificate) != 1
        || (size = BIO_get_mem_data(pem, &text)) <= 0) {
        BIO_free(pem);
        *error = "cannot encode the test authority's certificate";
        return false;
    }
    // If the open, the write of all size bytes or commit() fails, the file at path keeps its old
    // content, and the error carries QSaveFile's reason.
    QSaveFile file(QString::fromStdString(path));
    const bool written = file.open(QIODevice::WriteOnly) && file.write(text, size) == size && file.commit();
    BIO_free(pem);
    if (!written) {
        *error = "cannot write the test authority's certificate to " + path + ": "
            + file.errorString().toStdString();
        return false;
    }
    return true;
}
