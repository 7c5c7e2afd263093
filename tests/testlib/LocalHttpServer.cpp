/*
 * Serves HTTP/1.1 to tests from a thread of its own: a QTcpServer subclass on that thread wraps
 * each accepted socket, plain or TLS, in a connection object that parses requests out of its
 * buffer and writes the chosen response, whole, delayed or chunked. Each connection asks the
 * server for its response; the server records the request and takes the handler, a per-path
 * response or a 404. State shared with the test's thread sits behind one mutex, and one wait
 * condition wakes the waitFor methods whenever a request, an answer or a closed connection is
 * recorded. start and close reach the worker by blocking queued calls, so they must run on a
 * thread other than the server's.
 */
#include "tests/testlib/LocalHttpServer.h"

#include "tests/testlib/TestAuthority.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QMetaObject>
#include <QProcess>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// Far more than any test sends; a head without an end is dropped.
constexpr int maxHeadSize = 64 * 1024;

// Any status not listed gets the generic phrase "Status": 418 goes out as "HTTP/1.1 418 Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Shared by LocalHttpRequest::hasHeader and LocalHttpConnection::answer; "content-length" matches
// "Content-Length".
bool hasHeaderIn(const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &name)
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

// The target up to its first '?': "/items?page=2" gives "/items", and a target without one comes
// back whole; this is the key that setResponse's paths are matched against.
QByteArray LocalHttpRequest::path() const
{
    const int query = target.indexOf('?');
    return query < 0 ? target : target.left(query);
}

bool LocalHttpRequest::hasHeader(const QByteArray &name) const
{
    return hasHeaderIn(headers, name);
}

// Scans in arrival order, so a repeated header yields its first value; an absent header and one
// sent empty both give an empty array.
QByteArray LocalHttpRequest::header(const QByteArray &name) const
{
    for (const auto &entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return entry.second;
    }
    return QByteArray();
}

// Only Content-Type is set here; answer() adds Content-Length from the body.
LocalHttpResponse LocalHttpResponse::text(const QByteArray &body, const QByteArray &contentType, int status)
{
    LocalHttpResponse response;
    response.status = status;
    response.headers.append({"Content-Type", contentType});
    response.body = body;
    return response;
}

LocalHttpResponse LocalHttpResponse::json(const QByteArray &body, int status)
{
    return text(body, "application/json", status);
}

// Leaves body empty and fills chunks only, so answer() sends it chunked: 150000 bytes become two
// 65536-byte chunks and one of 18928. A count of 0 or less gives no chunks, and so a plain reply
// with Content-Length 0.
LocalHttpResponse LocalHttpResponse::flood(qint64 bytes)
{
    LocalHttpResponse response;
    response.addHeader("Content-Type", "application/json");
    const QByteArray piece(64 * 1024, ' ');
    for (; bytes >= piece.size(); bytes -= piece.size())
        response.chunks.append(piece);
    if (bytes > 0)
        response.chunks.append(QByteArray(int(bytes), ' '));
    return response;
}

// One client connection: reads requests one after the other and answers each
// as its LocalHttpResponse says. Lives on the server's thread.
class LocalHttpConnection : public QObject
{
public:
    // Takes its number from the server at once, so numbers follow acceptance order, and adopts the
    // socket so both are deleted together.
    LocalHttpConnection(LocalHttpServer *server, QTcpSocket *connection, QObject *parent)
        : QObject(parent)
        , owner(server)
        , socket(connection)
        , number(server->openConnection())
    {
        connection->setParent(this);
        // Everything read is appended; process() takes only complete heads and bodies, so a
        // request split over several reads waits in the buffer until it is whole.
        connect(connection, &QTcpSocket::readyRead, this, [this] {
            buffer.append(this->socket->readAll());
            process();
        });
        // Counted only while the server runs: closing it deletes the
        // connection, and this connection with it, before the connection goes.
        connect(connection, &QTcpSocket::disconnected, this, [this] {
            this->owner->recordClosedConnection(number);
            deleteLater();
        });
    }

private:
    // Handles one request at a time: busy is set from the moment a request is taken until
    // finish(), and the loop moves on to the next pipelined request only when the current answer
    // was written synchronously.
    void process()
    {
        while (!busy) {
            const int headEnd = buffer.indexOf("\r\n\r\n");
            if (headEnd < 0) {
                // abort() closes at once and discards unsent data, so the client gets no reply at
                // all.
                if (buffer.size() > maxHeadSize)
                    socket->abort();
                return;
            }
            // Split on '\n' only; trimmed() below strips each line's '\r'.
            const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
            LocalHttpRequest request;
            request.connection = number;
            // For "GET /a?b HTTP/1.1" this gives method GET and target /a?b; value() yields an
            // empty array for a missing part instead of failing.
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            request.method = requestLine.value(0);
            request.target = requestLine.value(1);
            for (int i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines.at(i).trimmed();
                const int colon = line.indexOf(':');
                // colon > 0 drops lines without a colon and lines whose name would be empty.
                if (colon > 0)
                    request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
            }
            bool lengthOk = true;
            const QByteArray lengthText = request.header("Content-Length");
            // No Content-Length means no body. Text such as "12a" fails to parse and, like a
            // negative length, gets a 400; busy then stays set, so nothing more from this
            // connection is parsed.
            const qint64 length = lengthText.isEmpty() ? 0 : lengthText.toLongLong(&lengthOk);
            if (!lengthOk || length < 0) {
                socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                socket->disconnectFromHost();
                busy = true;
                return;
            }
            // Body not all here yet: the buffer is kept whole and the head is parsed again on the
            // next read. With the head ending at index 100 and a length of 10, 114 bytes are
            // needed.
            if (buffer.size() < headEnd + 4 + length)
                return;
            request.body = buffer.mid(headEnd + 4, int(length));
            buffer.remove(0, headEnd + 4 + int(length));
            // Taken from this request alone and echoed as "Connection: close" in its answer;
            // finish() then disconnects.
            closeAfter = request.header("Connection").compare("close", Qt::CaseInsensitive) == 0;

            // Cleared only by finish(), so a delayed, chunked or withheld answer keeps later
            // requests waiting in the buffer.
            busy = true;
            const LocalHttpResponse response = owner->responseFor(request);
            if (response.noAnswer)
                return; // stays busy until the client or the server goes away
            // The response is captured by value because the local goes out of scope; the timer is
            // tied to this connection, so it never fires after the connection is deleted.
            if (response.delayMs > 0)
                QTimer::singleShot(response.delayMs, this, [this, response] { answer(response); });
            else
                answer(response);
        }
    }

    // Builds the head in order: status line, the response's headers as given, then the framing
    // header, then Connection: close when asked. A body "hi" with no Content-Length of its own
    // gets "Content-Length: 2"; a Content-Length the response sets is sent unchanged, whatever the
    // body's size.
    void answer(const LocalHttpResponse &response)
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
            + reasonPhrase(response.status) + "\r\n";
        for (const auto &header : response.headers)
            head += header.first + ": " + header.second + "\r\n";
        if (!response.chunks.isEmpty())
            head += "Transfer-Encoding: chunked\r\n";
        else if (!hasHeaderIn(response.headers, "Content-Length"))
            head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        if (closeAfter)
            head += "Connection: close\r\n";
        head += "\r\n";
        socket->write(head);
        if (response.chunks.isEmpty()) {
            socket->write(response.body);
            finish();
        } else {
            // The head goes out before the first chunk's pause, so a client sees the status while
            // the body still trickles in.
            socket->flush();
            sendChunk(response, 0);
        }
    }

    // Writes chunk `index`, then recurses for the next; with no interval all chunks are written in
    // one synchronous descent, one level per chunk. Each step holds its own copy of the response,
    // so a pending timer does not depend on the caller's.
    void sendChunk(const LocalHttpResponse &response, int index)
    {
        auto step = [this, response, index] {
            if (index >= response.chunks.size()) {
                socket->write("0\r\n\r\n");
                finish();
                return;
            }
            const QByteArray &chunk = response.chunks.at(index);
            // An empty chunk is skipped: written with size 0 it would be the terminating chunk and
            // end the body early.
            if (!chunk.isEmpty()) {
                socket->write(QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n");
                socket->flush();
            }
            sendChunk(response, index + 1);
        };
        // The index test sends the terminator without a pause: two chunks at 100 ms each take
        // about 200 ms in all, not 300.
        if (response.chunkIntervalMs > 0 && index < response.chunks.size())
            QTimer::singleShot(response.chunkIntervalMs, this, step);
        else
            step();
    }

    // Counts the answer only once the whole body has been handed to the socket, which is what
    // answeredCount reports.
    void finish()
    {
        socket->flush();
        owner->recordAnswer();
        busy = false;
        if (closeAfter)
            socket->disconnectFromHost();
        else if (!buffer.isEmpty())
            QTimer::singleShot(0, this, [this] { process(); });
    }

    LocalHttpServer *owner;
    QTcpSocket *socket;
    const int number;
    QByteArray buffer;
    bool busy = false;
    bool closeAfter = false;
};

// The listening socket on the server's thread; it is the parent of every connection it creates,
// which is how close() ends them all.
class LocalHttpServer::Worker : public QTcpServer
{
public:
    Worker(LocalHttpServer *server, bool overTls, const QSslCertificate &serverCertificate,
        const QSslKey &serverKey)
        : owner(server)
        , tls(overTls)
        , certificate(serverCertificate)
        , key(serverKey)
    {
    }

protected:
    // Overridden so the socket can be created as a QSslSocket before any byte is read; sockets
    // start without a parent until LocalHttpConnection adopts them.
    void incomingConnection(qintptr descriptor) override
    {
        QTcpSocket *socket = nullptr;
        if (tls) {
            auto *secureSocket = new QSslSocket;
            if (!secureSocket->setSocketDescriptor(descriptor)) {
                delete secureSocket;
                return;
            }
            secureSocket->setLocalCertificate(certificate);
            secureSocket->setPrivateKey(key);
            secureSocket->setProtocol(QSsl::TlsV1_2OrLater);
            // VerifyNone: the server asks the client for no certificate.
            secureSocket->setPeerVerifyMode(QSslSocket::VerifyNone);
            // Starts the handshake; readyRead on this socket then carries decrypted request data
            // only.
            secureSocket->startServerEncryption();
            socket = secureSocket;
        } else {
            socket = new QTcpSocket;
            if (!socket->setSocketDescriptor(descriptor)) {
                delete socket;
                return;
            }
        }
        // Parented to this worker, and it deletes itself on disconnect.
        new LocalHttpConnection(owner, socket, this);
    }

private:
    LocalHttpServer *owner;
    const bool tls;
    const QSslCertificate certificate;
    const QSslKey key;
};

LocalHttpServer::LocalHttpServer()
{
    thread.setObjectName(QStringLiteral("LocalHttpServer"));
}

LocalHttpServer::~LocalHttpServer()
{
    close();
}

bool LocalHttpServer::listen(quint16 port)
{
    return start(port, false, QSslCertificate(), QSslKey());
}

bool LocalHttpServer::listenTls(const QSslCertificate &certificate, const QSslKey &key, quint16 port)
{
    return start(port, true, certificate, key);
}

// Replaces any running server, starts the thread, moves a fresh worker onto it and runs listen()
// there, blocking until it returns.
bool LocalHttpServer::start(quint16 port, bool tls, const QSslCertificate &certificate, const QSslKey &key)
{
    close();
    secure = tls;
    // Started before the move so that the queued call below has an event loop to run in.
    thread.start();
    worker = new Worker(this, tls, certificate, key);
    worker->moveToThread(&thread);
    bool ok = false;
    // BlockingQueuedConnection makes the caller wait for the lambda, which is why ok may be
    // captured by reference and why boundPort is set before start returns.
    QMetaObject::invokeMethod(
        worker,
        [this, &ok, port] {
            ok = worker->listen(QHostAddress::LocalHost, port);
            boundPort = worker->serverPort();
        },
        Qt::BlockingQueuedConnection);
    // A failed listen tears the thread and worker down again, leaving port() at 0.
    if (!ok)
        close();
    return ok;
}

void LocalHttpServer::close()
{
    // Once worker is null, later calls, including the destructor's, return at once.
    if (!worker)
        return;
    // Server and connections die on their own thread.
    Worker *doomed = worker;
    worker = nullptr;
    // Blocks until the worker and with it every connection and socket are deleted, and only then
    // stops the thread.
    QMetaObject::invokeMethod(
        doomed, [doomed] { delete doomed; }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    boundPort = 0;
}

QString LocalHttpServer::url(const QString &path) const
{
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(secure ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(boundPort)
        .arg(path);
}

// A second response for the same path replaces the first.
void LocalHttpServer::setResponse(const QByteArray &path, const LocalHttpResponse &response)
{
    QMutexLocker locker(&mutex);
    responses.insert(path, response);
}

void LocalHttpServer::setHandler(const Handler &newHandler)
{
    QMutexLocker locker(&mutex);
    handler = newHandler;
}

QList<LocalHttpRequest> LocalHttpServer::requests() const
{
    QMutexLocker locker(&mutex);
    return received;
}

int LocalHttpServer::requestCount() const
{
    QMutexLocker locker(&mutex);
    return received.size();
}

int LocalHttpServer::answeredCount() const
{
    QMutexLocker locker(&mutex);
    return answered;
}

bool LocalHttpServer::waitForRequests(int count, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    QMutexLocker locker(&mutex);
    while (received.size() < count) {
        // The loop survives wakes meant for the other counters, which share this condition; on
        // timeout the count is checked once more rather than assumed short.
        if (!changed.wait(&mutex, deadline))
            return received.size() >= count;
    }
    return true;
}

bool LocalHttpServer::waitForAnswers(int count, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    QMutexLocker locker(&mutex);
    while (answered < count) {
        if (!changed.wait(&mutex, deadline))
            return answered >= count;
    }
    return true;
}

bool LocalHttpServer::isConnectionClosed(int connection) const
{
    QMutexLocker locker(&mutex);
    return closedConnections.contains(connection);
}

bool LocalHttpServer::waitForConnectionClosed(int connection, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    QMutexLocker locker(&mutex);
    while (!closedConnections.contains(connection)) {
        if (!changed.wait(&mutex, deadline))
            return closedConnections.contains(connection);
    }
    return true;
}

// Runs on the server's thread from each connection's constructor; pre-increment makes the first
// number 1.
int LocalHttpServer::openConnection()
{
    QMutexLocker locker(&mutex);
    return ++connectionsOpened;
}

void LocalHttpServer::recordClosedConnection(int connection)
{
    QMutexLocker locker(&mutex);
    closedConnections.append(connection);
    changed.wakeAll();
}

// Records the request before choosing, so requestCount includes noAnswer requests. An unmatched
// path gets a plain-text 404 with body "not found".
LocalHttpResponse LocalHttpServer::responseFor(const LocalHttpRequest &request)
{
    Handler chosen;
    LocalHttpResponse response = LocalHttpResponse::text("not found", "text/plain", 404);
    {
        QMutexLocker locker(&mutex);
        received.append(request);
        changed.wakeAll();
        chosen = handler;
        const auto found = responses.constFind(request.path());
        if (found != responses.constEnd())
            response = found.value();
    }
    // The handler is copied under the lock and called outside it, so it may call requests() or
    // setResponse without deadlocking on the non-recursive mutex; once set, it overrides every
    // per-path response.
    return chosen ? chosen(request) : response;
}

void LocalHttpServer::recordAnswer()
{
    QMutexLocker locker(&mutex);
    ++answered;
    changed.wakeAll();
}

// Generates an unencrypted RSA key (-nodes, so QSslKey needs no passphrase) and a self-signed
// certificate in a temporary folder removed on return, then loads both. The certificate and key
// pointers must be valid; error is filled only when given.
bool LocalHttpServer::makeTestCertificate(QSslCertificate *certificate, QSslKey *key, QString *error)
{
    QTemporaryDir dir;
    const QString keyPath = dir.filePath(QStringLiteral("key.pem"));
    const QString certificatePath = dir.filePath(QStringLiteral("certificate.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
            QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), keyPath,
            QStringLiteral("-out"), certificatePath, QStringLiteral("-days"), QStringLiteral("30"),
            QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
            QStringLiteral("subjectAltName=IP:127.0.0.1")});
    // Allows up to a minute for key generation; errorString() adds the reason when the openssl
    // process itself could not be run.
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit
        || openssl.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("openssl failed: ")
                + QString::fromLocal8Bit(openssl.readAllStandardError()) + openssl.errorString();
        return false;
    }
    QFile keyFile(keyPath);
    QFile certificateFile(certificatePath);
    if (!keyFile.open(QIODevice::ReadOnly) || !certificateFile.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("openssl wrote no key or certificate");
        return false;
    }
    *key = QSslKey(keyFile.readAll(), QSsl::Rsa);
    *certificate = QSslCertificate(certificateFile.readAll());
    if (key->isNull() || certificate->isNull()) {
        if (error)
            *error = QStringLiteral("openssl's key or certificate does not load");
        return false;
    }
    return true;
}

// Builds a fresh authority, has it issue a certificate for both names, and copies its certificate
// file out while the authority still exists.
bool LocalHttpServer::makeIssuedCertificate(
    const QString &authorityFile, QSslCertificate *certificate, QSslKey *key, QString *error)
{
    TestAuthority authority;
    if (!authority.make(error)
        || !authority.issue(QStringLiteral("IP:127.0.0.1,DNS:localhost"), certificate, key, error))
        return false;
    // QFile::copy does not overwrite an existing file, so an earlier file is removed first; a
    // missing file is simply not removed.
    QFile::remove(authorityFile);
    if (!QFile::copy(authority.certificateFile(), authorityFile)) {
        if (error)
            *error = QStringLiteral("cannot write the authority's certificate to ") + authorityFile;
        return false;
    }
    return true;
}
