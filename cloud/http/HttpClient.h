#ifndef TOLVANE_HTTPCLIENT_H
#define TOLVANE_HTTPCLIENT_H

#include <QByteArray>
#include <QMap>
#include <QNetworkReply>
#include <QObject>
#include <QString>

#include <atomic>

class QEventLoop;
class QNetworkAccessManager;

// One synchronous HTTP request at a time: the calling thread sends it and runs a
// local event loop until the reply has finished or the watchdog
// (NetDataListenerThread) has run out. Works on a thread without an event loop
// of its own, but only on the thread the client belongs to; each thread that
// makes requests owns its own client.
//
// Every operation returns 0 when the reply finished without error, the
// QNetworkReply::NetworkError the reply reported (an HTTP error status
// included; its body is still delivered), or 4 (TimeoutError) when `timeout`
// milliseconds passed first, in which case `response` is left as it was.
// A timeout of 0 or less waits for the reply however long it takes. A reply
// over the client's limit (ServiceLimits::replyBytes unless set lower) gives
// UnknownContentError, and a wait ended by the thread being told to quit or by abort() gives
// OperationCanceledError; both leave `response` as it was.
//
// Every request asks for the body as it is ("Accept-Encoding: identity"). A
// body that comes encoded anyway is returned as sent, never decoded, and
// counts against the limit at that size: a small compressed reply cannot
// unpack into gigabytes here.
//
// Servers of https addresses are checked as TlsPolicy says; a certificate that
// fails gives SslHandshakeFailedError, with the reasons and the address (never
// its query) in the log.
class HttpClient : public QObject
{
    Q_OBJECT

public:
    explicit HttpClient(QObject *parent = nullptr);
    ~HttpClient() override;

    // GET with Qt's own headers.
    int get(const QString &url, QByteArray *response, int timeout);
    // POST of a form, "application/x-www-form-urlencoded".
    int post(const QString &url, const QByteArray *body, QByteArray *response, int timeout);
    // POST of JSON, "application/json", plus every entry of `headers` as a raw
    // header. A name or value holding a line break or NUL refuses the request.
    int postJson(const QString &url, const QByteArray *body, const QMap<QString, QString> &headers,
        QByteArray *response, int timeout);

    // Abandons the client for good; callable from any thread while the client
    // lives. A request in progress returns OperationCanceledError at once, its
    // reply aborted, and every later request returns the same at once without
    // touching the network. There is no way back: a thread that wants to talk
    // again makes a new client.
    void abort();
    bool isAborted() const { return aborted.load(); }

    // The largest reply body this client takes, in bytes; 1 to
    // ServiceLimits::replyBytes.
    void setReplyLimit(int bytes);
    int replyLimit() const { return maxReplySize; }

public slots:
    void slot_error(QNetworkReply::NetworkError code);

private:
    enum class Method
    {
        Get,
        Form,
        Json
    };
    int perform(Method method, const QString &url, const QByteArray *body,
        const QMap<QString, QString> &headers, QByteArray *response, int timeout);

    void quitWait();

    QNetworkAccessManager *manager; // child of this client, so it follows the client's thread
    int lastError = 0;
    int maxReplySize;
    bool busy = false;
    QEventLoop *waiting = nullptr; // the wait in progress; touched only on the client's thread
    std::atomic<bool> aborted {false};
};

#endif
