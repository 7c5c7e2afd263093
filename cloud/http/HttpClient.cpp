#include "cloud/http/HttpClient.h"

#include "cloud/http/LoggedUrl.h"
#include "cloud/http/NetDataListenerThread.h"
#include "cloud/http/TlsPolicy.h"

#include <QDebug>
#include <QEventLoop>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslError>
#include <QStringList>
#include <QThread>
#include <QUrl>

namespace {

// Refusals that never reach the network.
constexpr int refusedRequest = QNetworkReply::ProtocolInvalidOperationError;

bool isSafeHeaderText(const QByteArray &text)
{
    return !text.contains('\r') && !text.contains('\n') && !text.contains('\0');
}

} // namespace

HttpClient::HttpClient(QObject *parent)
    : QObject(parent)
    , manager(new QNetworkAccessManager(this))
    , maxReplySize(NetDataListenerThread::maxDataSize)
{
    qRegisterMetaType<QNetworkReply::NetworkError>("QNetworkReply::NetworkError");
}

HttpClient::~HttpClient() = default;

int HttpClient::get(const QString &url, QByteArray *response, int timeout)
{
    return perform(Method::Get, url, nullptr, {}, response, timeout);
}

int HttpClient::post(const QString &url, const QByteArray *body, QByteArray *response, int timeout)
{
    return perform(Method::Form, url, body, {}, response, timeout);
}

int HttpClient::postJson(const QString &url, const QByteArray *body, const QMap<QString, QString> &headers,
    QByteArray *response, int timeout)
{
    return perform(Method::Json, url, body, headers, response, timeout);
}

void HttpClient::abort()
{
    aborted.store(true);
    // The wait belongs to the client's thread; it is ended there. A client
    // destroyed before this call arrives takes it with it.
    QMetaObject::invokeMethod(this, &HttpClient::quitWait, Qt::QueuedConnection);
}

void HttpClient::setReplyLimit(int bytes)
{
    maxReplySize = qBound(1, bytes, int(NetDataListenerThread::maxDataSize));
}

void HttpClient::quitWait()
{
    if (waiting)
        waiting->quit();
}

void HttpClient::slot_error(QNetworkReply::NetworkError code)
{
    lastError = code;
}

int HttpClient::perform(Method method, const QString &url, const QByteArray *body,
    const QMap<QString, QString> &headers, QByteArray *response, int timeout)
{
    if (QThread::currentThread() != thread()) {
        qWarning() << "HttpClient: request to" << LoggedUrl::of(url)
                   << "refused: the client belongs to another thread";
        return refusedRequest;
    }
    if (busy) {
        // A slot run by the local event loop of a request in progress.
        qWarning() << "HttpClient: request to" << LoggedUrl::of(url)
                   << "refused: another request of this client is in progress";
        return refusedRequest;
    }
    if (aborted.load()) {
        qWarning() << "HttpClient: request to" << LoggedUrl::of(url) << "refused: the client was aborted";
        return QNetworkReply::OperationCanceledError;
    }

    lastError = 0;
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    // Every request checks its server as the process's policy says.
    QSslConfiguration tls = TlsPolicy::applied(request.sslConfiguration());
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    request.setSslConfiguration(tls);
    const QByteArray payload = body ? *body : QByteArray();
    // Asked for nothing else, a server sends the body plain. Left to itself Qt
    // would offer gzip and decode it with no bound on the decoded size.
    request.setRawHeader("Accept-Encoding", "identity");
    if (method != Method::Get) {
        request.setRawHeader("Accept", "*/*");
        request.setRawHeader("Accept-Language", "zh-cn");
        request.setHeader(QNetworkRequest::ContentTypeHeader,
            method == Method::Json ? QByteArrayLiteral("application/json")
                                   : QByteArrayLiteral("application/x-www-form-urlencoded"));
        request.setHeader(QNetworkRequest::ContentLengthHeader, payload.size());
        for (auto it = headers.constBegin(); it != headers.constEnd(); ++it) {
            const QByteArray name = it.key().toLocal8Bit();
            const QByteArray value = it.value().toLocal8Bit();
            if (name.isEmpty() || !isSafeHeaderText(name) || !isSafeHeaderText(value)) {
                qWarning() << "HttpClient: request to" << LoggedUrl::of(url) << "refused: header" << name
                           << "holds a line break or is empty";
                return refusedRequest;
            }
            request.setRawHeader(name, value);
        }
    }

    QNetworkReply *reply = method == Method::Get ? manager->get(request) : manager->post(request, payload);
    connect(reply, &QNetworkReply::errorOccurred, this, &HttpClient::slot_error);
    bool certificateRefused = false;
    connect(
        reply, &QNetworkReply::sslErrors, this, [&certificateRefused, &url](const QList<QSslError> &errors) {
            QStringList reasons;
            for (const QSslError &error : errors)
                reasons.append(error.errorString());
            const QSslCertificate refused
                = errors.isEmpty() ? QSslCertificate() : errors.first().certificate();
            QDebug line = qWarning().noquote();
            line << "HttpClient: request to" << LoggedUrl::of(url)
                 << "refused: the server's certificate does not pass verification:"
                 << reasons.join(QStringLiteral("; ")) + QLatin1Char(';') << "it was issued by";
            // The server's words, quoted and escaped.
            if (refused.isNull())
                line << "an unknown issuer";
            else
                line.quote() << refused.issuerDisplayName();
            line.noquote() << "and the authorities trusted are" << TlsPolicy::trustedAuthorities();
            certificateRefused = true;
        });
    busy = true;
    {
        QEventLoop loop;
        // Connects to the reply before this thread runs any event, so no part of
        // the reply can pass unseen.
        NetDataListenerThread watchdog(timeout, reply, maxReplySize);
        connect(&watchdog, &NetDataListenerThread::sig_waitTimeout, &loop, &QEventLoop::quit);
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        watchdog.start(QThread::InheritPriority);
        waiting = &loop;
        // An abort() from now on either finds the flag checked here or quits
        // the loop through the queued call.
        if (!reply->isFinished() && !aborted.load())
            loop.exec();
        waiting = nullptr;

        if (aborted.load()) {
            // Whatever the reply did meanwhile, the caller no longer wants it.
            lastError = QNetworkReply::OperationCanceledError;
            qWarning() << "HttpClient: request to" << LoggedUrl::of(url) << "abandoned";
        } else if (watchdog.result()) {
            lastError = QNetworkReply::TimeoutError;
            qCritical() << QStringLiteral("请求地址:%1超时").arg(LoggedUrl::of(url));
        } else if (watchdog.tooLarge()) {
            lastError = QNetworkReply::UnknownContentError;
            qWarning() << "HttpClient: reply of" << LoggedUrl::of(url) << "refused: it exceeds"
                       << maxReplySize << "bytes";
        } else if (!reply->isFinished()) {
            // QThread::quit() or QCoreApplication::exit() ended the wait: the
            // request is abandoned, not done.
            lastError = QNetworkReply::OperationCanceledError;
            qWarning() << "HttpClient: request to" << LoggedUrl::of(url) << "abandoned: its thread is ending";
        } else {
            // A reply that was complete at once (a local file, say) queues its
            // error signal behind the wait, so ask the reply itself.
            if (lastError == 0)
                lastError = reply->error();
            if (lastError == QNetworkReply::SslHandshakeFailedError && !certificateRefused) {
                qWarning().noquote() << "HttpClient: request to" << LoggedUrl::of(url)
                                     << "failed: no TLS connection:" << reply->errorString();
            }
            watchdog.readyRead();
            if (response)
                *response = watchdog.data();
        }
        // The watchdog's thread ends with it, here.
    }
    busy = false;

    // An unfinished reply is aborted; what it reports then is no longer ours.
    disconnect(reply, nullptr, this, nullptr);
    if (!reply->isFinished())
        reply->abort();
    delete reply;

    const int result = lastError;
    lastError = 0;
    return result;
}
