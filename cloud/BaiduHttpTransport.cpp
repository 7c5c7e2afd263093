#include "cloud/BaiduHttpTransport.h"

#include "cloud/http/LoggedUrl.h"
#include "cloud/http/TlsPolicy.h"
#include "shell/base/RunLog.h"

#include <QDebug>
#include <QUrl>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <limits>
#include <mutex>

namespace {

// libcurl's global state is made once per process, before the first handle,
// whichever thread comes first; it is never torn down while the process runs.
void initialiseCurl()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const CURLcode code = curl_global_init(CURL_GLOBAL_ALL);
        if (code != CURLE_OK)
            qWarning() << "face API: libcurl could not be initialised:" << curl_easy_strerror(code);
    });
}

// Where the write callback puts a reply.
struct ReplySink
{
    std::string *text;
    std::size_t received = 0;
    bool overflowed = false;
};

size_t appendReply(char *data, size_t size, size_t count, void *userdata)
{
    auto *sink = static_cast<ReplySink *>(userdata);
    const size_t bytes = size * count;
    if (bytes > BaiduHttpTransport::maxReplySize - sink->received) {
        // Taking fewer bytes than offered ends the transfer with CURLE_WRITE_ERROR.
        sink->overflowed = true;
        return 0;
    }
    sink->received += bytes;
    if (sink->text)
        sink->text->append(data, bytes);
    return bytes;
}

int checkAbort(void *flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // Non-zero ends the transfer with CURLE_ABORTED_BY_CALLBACK.
    return static_cast<const std::atomic<bool> *>(flag)->load() ? 1 : 0;
}

// The issuer of the first certificate the transfer on this thread refused;
// libcurl's easy interface verifies on the thread that performs the transfer.
thread_local std::string refusedIssuer;

int noteRefusedIssuer(int preverified, X509_STORE_CTX *context)
{
    if (!preverified && refusedIssuer.empty()) {
        if (X509 *certificate = X509_STORE_CTX_get_current_cert(context)) {
            char name[512] = {};
            X509_NAME_oneline(X509_get_issuer_name(certificate), name, int(sizeof name));
            refusedIssuer = name;
        }
    }
    return preverified; // the verdict stays OpenSSL's
}

// libcurl on OpenSSL calls this once it has loaded the system's authorities
// into the connection's store: the deployer's are added beside them, and a
// refused certificate's issuer is noted for the log.
CURLcode prepareContext(CURL *, void *context, void *pem)
{
    SSL_CTX *tls = static_cast<SSL_CTX *>(context);
    SSL_CTX_set_verify(tls, SSL_CTX_get_verify_mode(tls), noteRefusedIssuer);
    const QByteArray &text = *static_cast<const QByteArray *>(pem);
    if (text.isEmpty())
        return CURLE_OK;
    X509_STORE *store = SSL_CTX_get_cert_store(tls);
    BIO *input = BIO_new_mem_buf(text.constData(), text.size());
    if (!store || !input) {
        BIO_free(input);
        return CURLE_OUT_OF_MEMORY;
    }
    while (X509 *certificate = PEM_read_bio_X509(input, nullptr, nullptr, nullptr)) {
        // Already there (the system trusts it too) is no failure.
        X509_STORE_add_cert(store, certificate);
        X509_free(certificate);
    }
    ERR_clear_error(); // the end of the text reads as an error
    BIO_free(input);
    return CURLE_OK;
}

// Verification as the process's policy says. `extraPem` must outlive the transfer.
void applyTlsPolicy(CURL *curl, const QByteArray &extraPem)
{
    if (!TlsPolicy::verifies()) {
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
        return;
    }
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef Q_OS_WIN
    // The system's store on Windows; a libcurl on Schannel uses it anyway.
    curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_NATIVE_CA));
#endif
    if (curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, prepareContext) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, const_cast<QByteArray *>(&extraPem)) == CURLE_OK)
        return;
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, nullptr);
    if (extraPem.isEmpty())
        return;
    // A libcurl without OpenSSL could only put the file in place of the
    // system's store, which the face API's certificate needs.
    static std::once_flag once;
    std::call_once(once, [] {
        qWarning() << "face API: this libcurl cannot add caFile to the system's authorities;"
                   << "the face API is verified against the system's alone";
    });
}

// The first answer from an address, and the first after the way it is
// trusted changed, is logged: the run log shows how the face API was reached.
void noteReached(const std::string &url)
{
    const QUrl address
        = QUrl(QString::fromStdString(url))
              .adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
    QString how;
    if (address.scheme() != QLatin1String("https"))
        how = QStringLiteral("over plain HTTP, unencrypted");
    else if (TlsPolicy::verifies())
        how = QStringLiteral("over HTTPS, its certificate verified against %1")
                  .arg(TlsPolicy::trustedAuthorities());
    else
        how = QStringLiteral("over HTTPS without verifying its certificate (tlsVerify=0)");
    const QString line
        = QStringLiteral("face API: %1 reached %2").arg(LoggedUrl::of(address.toString()), how);
    static std::mutex mutex;
    static QString lastLine;
    {
        const std::lock_guard<std::mutex> locker(mutex);
        if (line == lastLine)
            return;
        lastLine = line;
    }
    qInfo().noquote() << line;
}

std::string escaped(const std::string &text)
{
    std::string result;
    if (text.size() > size_t(std::numeric_limits<int>::max()))
        return result;
    char *escapedText = curl_escape(text.data(), int(text.size()));
    if (escapedText) {
        result = escapedText;
        curl_free(escapedText);
    }
    return result;
}

} // namespace

BaiduHttpTransport::BaiduHttpTransport()
{
    initialiseCurl();
}

BaiduHttpTransport::~BaiduHttpTransport() = default;

int BaiduHttpTransport::get(
    const std::string &url, const BaiduParameters *parameters, std::string *reply, int *status) const
{
    return perform(url, parameters, nullptr, reply, status);
}

int BaiduHttpTransport::post(const std::string &url, const BaiduParameters *parameters,
    const std::string &body, std::string *reply, int *status) const
{
    return perform(url, parameters, &body, reply, status);
}

std::string BaiduHttpTransport::withQuery(const std::string &url, const BaiduParameters *parameters)
{
    if (!parameters || parameters->empty())
        return url;
    std::string result = url;
    result += url.find('?') == std::string::npos ? '?' : '&';
    for (const auto &parameter : *parameters) {
        result += escaped(parameter.first);
        result += '=';
        result += escaped(parameter.second);
        result += '&';
    }
    return result;
}

int BaiduHttpTransport::perform(const std::string &url, const BaiduParameters *parameters,
    const std::string *body, std::string *reply, int *status) const
{
    if (status)
        *status = 0;
    if (abortFlag && abortFlag->load())
        return CURLE_ABORTED_BY_CALLBACK;
    if (body && body->size() > size_t(std::numeric_limits<long>::max()))
        return CURLE_BAD_FUNCTION_ARGUMENT;

    initialiseCurl();
    CURL *curl = curl_easy_init();
    if (!curl)
        return CURLE_FAILED_INIT;

    const std::string target = withQuery(url, parameters);
    const size_t replyStart = reply ? reply->size() : 0;
    ReplySink sink {reply};
    curl_slist *noHeaders = nullptr;

    curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, noHeaders);
    if (body) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body->size()));
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendReply);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(connectTimeoutMs));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(totalTimeoutMs));
    const QByteArray extraPem = TlsPolicy::extraAuthoritiesPem(); // read by libcurl during the transfer
    applyTlsPolicy(curl, extraPem);
    char reason[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, reason);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    if (abortFlag) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, checkAbort);
        // libcurl hands the pointer back as it got it; the callback only reads.
        curl_easy_setopt(
            curl, CURLOPT_XFERINFODATA, static_cast<void *>(const_cast<std::atomic<bool> *>(abortFlag)));
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }

    refusedIssuer.clear();
    const CURLcode code = curl_easy_perform(curl);
    long responseCode = 0;
    if (status && curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &responseCode) == CURLE_OK)
        *status = int(responseCode);
    curl_easy_cleanup(curl);

    const QString shownUrl = LoggedUrl::of(QString::fromStdString(url));
    if (code == CURLE_OK)
        noteReached(url);
    if (sink.overflowed) {
        if (reply)
            reply->resize(replyStart);
        qWarning().noquote() << "face API: reply of" << shownUrl << "refused: it exceeds"
                             << qulonglong(maxReplySize) << "bytes";
    } else if (code != CURLE_OK && code != CURLE_ABORTED_BY_CALLBACK) {
        // libcurl's reason names the host at most, never the query.
        QDebug line = qWarning().noquote();
        line << "face API: request to" << shownUrl << "failed:" << curl_easy_strerror(code)
             << (reason[0] ? QStringLiteral("(%1)").arg(QString::fromLocal8Bit(reason)) : QString());
        // A certificate refused: whom it came from and what it was checked
        // against, so that a caFile of another authority is seen at once.
        if (code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE)
            line << QStringLiteral(
                "- the server's certificate was issued by %1; the authorities trusted are %2")
                        .arg(refusedIssuer.empty()
                                ? QStringLiteral("an issuer not known here")
                                : tolvane::logQuoted(QString::fromStdString(refusedIssuer)),
                            TlsPolicy::trustedAuthorities());
    }
    return code;
}
