/*
 * Tests the face API's client code against a local HTTP or HTTPS server. The transport is checked
 * for how it builds queries, forwards bodies, caps reply size and honours an abort flag. The
 * client is checked for how it fetches and vets tokens, retries after token refusals and reports
 * the cause of each failure, and the helper is run through a whole detection. Most tests start a
 * FaceApiFake, which points Settings::faceApiUrl at its server so that every client made
 * afterwards talks to it. Its numbered tokens show which token each call carried, and expected
 * causes, targets and warnings match the client's exact texts.
 */
#include "cloud/BaiduApiClient.h"
#include "cloud/BaiduFaceClient.h"
#include "cloud/BaiduHttpTransport.h"
#include "cloud/FaceApiHelper.h"
#include "cloud/http/TlsPolicy.h"
#include "config/Settings.h"
#include "shell/base/ImageBase64.h"
#include "tests/testlib/FreePort.h"
#include "tests/testlib/LocalHttpServer.h"

#include <QImage>
#include <QMutex>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <json/json.h>

#include <atomic>
#include <thread>

namespace {

// Used both by the fake to route requests by path and by the tests to build service URLs through
// serviceUrl.
const QByteArray tokenPath = "/oauth/2.0/token";
const QByteArray detectPath = "/rest/2.0/face/v3/detect";

// The face API's side on a local server: every token request gets a new
// numbered token ("token-1", "token-2", ...), detection requests get the
// queued replies in order (the last one stays).
class FaceApiFake
{
public:
    FaceApiFake() = default;
    // The server's thread stops before the handler's state goes.
    ~FaceApiFake() { server.close(); }

    // Returns false when the server cannot listen; the handler and the setting are installed only
    // after listening succeeds.
    bool listen() { return serve(server.listen()); }
    bool listenTls(const QSslCertificate &certificate, const QSslKey &key)
    {
        return serve(server.listenTls(certificate, key));
    }

    // Replaces the whole queue; the mutex is needed because answer runs on the server's thread.
    void setDetectReplies(const QList<LocalHttpResponse> &replies)
    {
        QMutexLocker locker(&mutex);
        detectReplies = replies;
    }
    // From then on every token request gets this one reply, and no numbered tokens are handed out.
    void setTokenReply(const LocalHttpResponse &reply)
    {
        QMutexLocker locker(&mutex);
        tokenReply = reply;
        fixedToken = true;
    }

    // Matches on path() alone, so the query is ignored; the server's order of arrival is kept.
    QList<LocalHttpRequest> requests(const QByteArray &path) const
    {
        QList<LocalHttpRequest> matching;
        for (const LocalHttpRequest &request : server.requests()) {
            if (request.path() == path)
                matching.append(request);
        }
        return matching;
    }
    // The value of one query item as sent, still escaped.
    static QByteArray queryItem(const LocalHttpRequest &request, const QByteArray &name)
    {
        // With no '?', indexOf gives -1 and mid(0) scans the whole target as if it were the query.
        const QByteArray query = request.target.mid(request.target.indexOf('?') + 1);
        for (const QByteArray &pair : query.split('&')) {
            // Matching on name plus '=' keeps "a" from matching "ab=..."; the first match wins,
            // and an absent item looks the same as an empty one.
            if (pair.startsWith(name + '='))
                return pair.mid(name.size() + 1);
        }
        return QByteArray();
    }

    // Public so that tests can read the full request log and request counts directly.
    LocalHttpServer server;

private:
    bool serve(bool listening)
    {
        if (!listening)
            return false;
        // The handler captures this, which is why the destructor closes the server before the
        // members go.
        server.setHandler([this](const LocalHttpRequest &request) { return answer(request); });
        // A global setting: each fake overwrites it, so the fake started last decides where every
        // new client connects.
        Settings::faceApiUrl.set(server.url(QString()));
        return true;
    }

    LocalHttpResponse answer(const LocalHttpRequest &request)
    {
        QMutexLocker locker(&mutex);
        // The counter is raised under the mutex, so two token requests never get the same number.
        if (request.path() == tokenPath) {
            if (fixedToken)
                return tokenReply;
            return LocalHttpResponse::json(
                R"({"access_token":"token-)" + QByteArray::number(++tokens) + R"(","expires_in":2592000})");
        }
        // E.g. with the queue {A, B}, the first detection gets A and every later one gets B; an
        // empty queue falls through to 404.
        if (request.path() == detectPath && !detectReplies.isEmpty())
            return detectReplies.size() > 1 ? detectReplies.takeFirst() : detectReplies.constFirst();
        return LocalHttpResponse::text("not found", "text/plain", 404);
    }

    QMutex mutex;
    int tokens = 0;
    bool fixedToken = false;
    LocalHttpResponse tokenReply;
    QList<LocalHttpResponse> detectReplies;
};

// Returns a null Value when parsing fails, with the reader's errors discarded; replyBodies uses it
// to normalise the expected reply.
Json::Value parsed(const QByteArray &text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.constData(), text.constData() + text.size(), &value, nullptr))
        return Json::Value();
    return value;
}

// Copies with an explicit length, so embedded zero bytes survive the conversion.
QByteArray bytes(const std::string &text)
{
    return QByteArray(text.data(), int(text.size()));
}

// A token reply whose token is `size` bytes long.
QByteArray tokenOfSize(int size)
{
    // E.g. size 4096 gives a token of 4096 't' characters inside the usual token reply object.
    return R"({"access_token":")" + QByteArray(size, 't') + R"(","expires_in":2592000})";
}

} // namespace

// Each slot below is run by QtTest in declaration order, with data rows from the matching _data
// slot.
class TestBaiduApiClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void queryText_data();
    void queryText();
    void transferAsSent();
    void replyLimit();
    void abortFromAnotherThread();

    void tokenRequest();
    void tokenReplies_data();
    void tokenReplies();
    void tokenTransportFailure();

    void callQuery();
    void refusedToken_data();
    void refusedToken();
    void failedTokenMakesNoCall();
    void failedCall();
    void replyBodies_data();
    void replyBodies();

    void detection_data();
    void detection();
    void everyDetectionFetchesItsOwnToken();
    void oversizedDetectionReply();
    void abortedDetection();

private:
    // Kept for the whole run because TlsPolicy keeps pointing at the authority file written inside
    // it.
    QTemporaryDir dir;
    // Stays null when SSL is missing or issuing fails; detection checks this before its https row.
    QSslCertificate certificate;
    QSslKey key;
    // Filled only when issuing the certificate fails, and shown in the skip message.
    QString certificateError;
};

void TestBaiduApiClient::initTestCase()
{
    // The HTTPS face API's certificate comes from an authority named in caFile.
    const QString authorityFile = dir.filePath(QStringLiteral("authority.pem"));
    // When SSL is unsupported or the certificate cannot be made, TlsPolicy is left alone and only
    // the https row skips.
    if (QSslSocket::supportsSsl()
        && LocalHttpServer::makeIssuedCertificate(authorityFile, &certificate, &key, &certificateError))
        TlsPolicy::set(true, authorityFile);
}

void TestBaiduApiClient::queryText_data()
{
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<bool>("withParameters");
    QTest::addColumn<QByteArray>("expected");

    // Without parameters the URL comes back unchanged, with no '?' added.
    QTest::newRow("no map") << QByteArray("https://h/p") << false << QByteArray("https://h/p");
    // Every pair is followed by '&', the last one too; the space becomes %20 and '中' its three
    // UTF-8 bytes escaped.
    QTest::newRow("two") << QByteArray("https://h/p") << true
                         << QByteArray("https://h/p?a=1&b%20c=%E4%B8%AD%2F%2B%3D%26&");
    // A URL that already has a query gets '&' and then the escaped pairs appended to it.
    QTest::newRow("URL holding a query") << QByteArray("https://h/p?x=y") << true
                                         << QByteArray("https://h/p?x=y&a=1&b%20c=%E4%B8%AD%2F%2B%3D%26&");
}

void TestBaiduApiClient::queryText()
{
    QFETCH(QByteArray, url);
    QFETCH(bool, withParameters);
    QFETCH(QByteArray, expected);

    // Byte-wise key order: "a" before "b c"; every key and value escaped alone.
    const BaiduParameters parameters {{"b c", "中/+=&"}, {"a", "1"}};
    const BaiduParameters none;
    QCOMPARE(bytes(BaiduHttpTransport::withQuery(url.toStdString(), withParameters ? &parameters : nullptr)),
        expected);
    // An empty map must give the same text as a null pointer.
    if (!withParameters)
        QCOMPARE(bytes(BaiduHttpTransport::withQuery(url.toStdString(), &none)), expected);
}

void TestBaiduApiClient::transferAsSent()
{
    LocalHttpServer server;
    QVERIFY(server.listen());
    // A 500 status with a JSON body, to show status is not treated as a transfer error.
    server.setResponse("/api", LocalHttpResponse::json(R"({"error_code":222202})", 500));
    const std::string url = server.url(QStringLiteral("/api")).toStdString();
    const BaiduParameters parameters {{"q", "1"}};

    BaiduHttpTransport transport;
    std::string reply = "before|";
    // get returns libcurl's result code, where 0 means the transfer completed.
    QCOMPARE(transport.get(url, &parameters, &reply), 0);
    // The reply is appended, and an HTTP error status is no transport failure.
    QCOMPARE(bytes(reply), QByteArray(R"(before|{"error_code":222202})"));

    const std::string body = "{\n   \"image\" : \"a+b/c=\"\n}\n";
    reply.clear();
    // Null parameters: the target below carries no query at all.
    QCOMPARE(transport.post(url, nullptr, body, &reply), 0);
    QCOMPARE(bytes(reply), QByteArray(R"({"error_code":222202})"));

    const QList<LocalHttpRequest> seen = server.requests();
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen.at(0).method, QByteArray("GET"));
    // The trailing '&' comes from withQuery's rule of ending every pair with one.
    QCOMPARE(seen.at(0).target, QByteArray("/api?q=1&"));
    QVERIFY(seen.at(0).body.isEmpty());
    QCOMPARE(seen.at(1).method, QByteArray("POST"));
    QCOMPARE(seen.at(1).target, QByteArray("/api"));
    QCOMPARE(seen.at(1).body, bytes(body));
    // No header of our own: libcurl's default type for posted data.
    QCOMPARE(seen.at(1).header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));

    // Nothing listens: libcurl's connection failure.
    const quint16 port = freePort();
    reply.clear();
    // 7 is libcurl's couldn't-connect code, taken from a port nobody listens on.
    QCOMPARE(
        transport.get(QStringLiteral("http://127.0.0.1:%1/api").arg(port).toStdString(), nullptr, &reply), 7);
    // A failed transfer leaves the reply string untouched, here still empty.
    QVERIFY(reply.empty());
}

void TestBaiduApiClient::replyLimit()
{
    LocalHttpServer server;
    QVERIFY(server.listen());
    // The limit is 1 MiB; the service's real replies are a few kilobytes.
    QCOMPARE(BaiduHttpTransport::maxReplySize, size_t(1024 * 1024));
    // Exactly the limit passes; the next route is one byte over it.
    server.setResponse("/whole", LocalHttpResponse::flood(1024 * 1024));
    server.setResponse("/over", LocalHttpResponse::flood(1024 * 1024 + 1));

    BaiduHttpTransport transport;
    std::string reply;
    QCOMPARE(transport.get(server.url(QStringLiteral("/whole")).toStdString(), nullptr, &reply), 0);
    QCOMPARE(reply.size(), BaiduHttpTransport::maxReplySize);

    // One byte more ends the transfer; nothing of that reply is kept.
    reply = "kept";
    // Registered before the call: if the transport does not log this warning, the test fails.
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression("reply of .*/over.* refused: it exceeds 1048576 bytes"));
    // 23 is libcurl's write error, raised when the transport's write callback refuses data past
    // the limit.
    QCOMPARE(transport.post(server.url(QStringLiteral("/over")).toStdString(), nullptr, "{}", &reply), 23);
    // The earlier content survives and none of the refused reply's bytes were appended.
    QCOMPARE(bytes(reply), QByteArray("kept"));
}

void TestBaiduApiClient::abortFromAnotherThread()
{
    LocalHttpServer server;
    QVERIFY(server.listen());
    // The server keeps the connection open without answering, so only the flag can end the
    // transfer.
    LocalHttpResponse silence;
    silence.noAnswer = true;
    server.setResponse("/never", silence);
    const std::string url = server.url(QStringLiteral("/never")).toStdString();

    std::atomic<bool> abort {false};
    BaiduHttpTransport transport;
    transport.setAbortFlag(&abort);
    int result = -1;
    // A null reply pointer is accepted; result is written on the thread and read only after join.
    std::thread caller([&] { result = transport.post(url, nullptr, "{}", nullptr); });
    // Waiting for the request makes sure the flag is set during the transfer rather than before it
    // starts.
    QVERIFY(server.waitForRequests(1));
    abort = true;
    caller.join();
    // 42 is libcurl's code for a transfer aborted by a callback.
    QCOMPARE(result, 42);

    // While the flag stays set, a transfer does not even start.
    QCOMPARE(transport.get(url, nullptr, nullptr), 42);
    // Still one request: the second get never connected.
    QCOMPARE(server.requestCount(), 1);
    abort = false;
    // Once the flag is cleared, the same transport object works again.
    server.setResponse("/never", LocalHttpResponse::json("{}"));
    QCOMPARE(transport.get(url, nullptr, nullptr), 0);
}

void TestBaiduApiClient::tokenRequest()
{
    FaceApiFake fake;
    QVERIFY(fake.listen());

    // Key and secret hold characters that must be escaped; the application id is the first
    // argument.
    BaiduApiClient client("52094136", "key+/ 1", "sec=ret&");
    QCOMPARE(client.fetchAccessToken(), std::string("token-1"));

    const QList<LocalHttpRequest> seen = fake.requests(tokenPath);
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen.at(0).method, QByteArray("GET"));
    // The keys arrive sorted: client_id, client_secret, grant_type, with the values
    // percent-escaped.
    QCOMPARE(seen.at(0).target,
        QByteArray("/oauth/2.0/token?client_id=key%2B%2F%201&client_secret=sec%3Dret%26"
                   "&grant_type=client_credentials&"));
    // The application id travels nowhere.
    QVERIFY(!seen.at(0).target.contains("52094136"));
}

void TestBaiduApiClient::tokenReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("token"); // empty: none, a fault
    QTest::addColumn<QString>("fault"); // a part of the cause
    QTest::addColumn<QString>("warning"); // a pattern; empty for none

    QTest::newRow("token") << QByteArray(R"({"access_token":"24.abc","expires_in":2592000})") << 200
                           << QByteArray("24.abc") << QString() << QString();
    // A token in the body is still refused when the status is an error.
    QTest::newRow("with error status") << QByteArray(R"({"access_token":"24.abc"})") << 500 << QByteArray()
                                       << QStringLiteral("HTTP status 500") << QString();
    QTest::newRow("refusal") << QByteArray(R"({"error":"invalid_client"})") << 401 << QByteArray()
                             << QStringLiteral("HTTP status 401") << QString();
    // Every non-string or empty token, and every top level that is not an object, gives the same
    // cause.
    QTest::newRow("number") << QByteArray(R"({"access_token":12345})") << 200 << QByteArray()
                            << QStringLiteral("no access token") << QString();
    QTest::newRow("null") << QByteArray(R"({"access_token":null})") << 200 << QByteArray()
                          << QStringLiteral("no access token") << QString();
    QTest::newRow("empty") << QByteArray(R"({"access_token":""})") << 200 << QByteArray()
                           << QStringLiteral("no access token") << QString();
    QTest::newRow("array") << QByteArray(R"(["access_token","24.abc"])") << 200 << QByteArray()
                           << QStringLiteral("no access token") << QString();
    QTest::newRow("string") << QByteArray(R"("24.abc")") << 200 << QByteArray()
                            << QStringLiteral("no access token") << QString();
    // Unparsable replies also log a warning, which the case must see.
    QTest::newRow("not JSON") << QByteArray("<html>502</html>") << 200 << QByteArray()
                              << QStringLiteral("no access token")
                              << QStringLiteral("face API: reply is not JSON");
    QTest::newRow("cut short") << QByteArray(R"({"access_token":"24.a)") << 200 << QByteArray()
                               << QStringLiteral("no access token")
                               << QStringLiteral("face API: reply is not JSON");
    // A token travels back in every call's query: 4 KiB at most.
    QTest::newRow("token of 4 KiB") << tokenOfSize(4096) << 200 << QByteArray(4096, 't') << QString()
                                    << QString();
    QTest::newRow("token of 4 KiB + 1")
        << tokenOfSize(4097) << 200 << QByteArray() << QStringLiteral("longer than 4096 bytes")
        << QStringLiteral("face API: token: the access token is longer than 4096 bytes and is refused");
    // 40 MB is over the transport's 1 MiB cap, so this fails as a transfer (libcurl 23) before any
    // token check.
    QTest::newRow("token of 40 MB") << tokenOfSize(40 * 1000 * 1000) << 200 << QByteArray()
                                    << QStringLiteral("libcurl 23")
                                    << QStringLiteral("refused: it exceeds 1048576 bytes");
}

void TestBaiduApiClient::tokenReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, status);
    QFETCH(QByteArray, token);
    QFETCH(QString, fault);
    QFETCH(QString, warning);

    FaceApiFake fake;
    QVERIFY(fake.listen());
    // Fixes the token reply, so the fake's numbered tokens play no part here.
    fake.setTokenReply(LocalHttpResponse::json(reply, status));
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    BaiduApiClient client("id", "key", "secret");
    // Preset to a non-null text: on success fetchAccessToken must reset cause to null, on failure
    // overwrite it.
    QString cause = QStringLiteral("left from before");
    QCOMPARE(bytes(client.fetchAccessToken(&cause)), token);
    // Null-ness is compared first; then only a part of the cause has to match.
    QCOMPARE(cause.isNull(), fault.isNull());
    if (!fault.isNull())
        QVERIFY2(cause.contains(fault), qPrintable(cause));
}

void TestBaiduApiClient::tokenTransportFailure()
{
    // No fake here; the setting points at a port with no listener.
    Settings::faceApiUrl.set(QStringLiteral("http://127.0.0.1:%1/").arg(freePort()));
    BaiduApiClient client("id", "key", "secret");
    QString cause;
    QCOMPARE(client.fetchAccessToken(&cause), std::string());
    QCOMPARE(cause, QStringLiteral("token: the transfer failed (libcurl 7)"));
}

void TestBaiduApiClient::callQuery()
{
    FaceApiFake fake;
    QVERIFY(fake.listen());
    fake.setDetectReplies({LocalHttpResponse::json(R"({"error_code":0,"result":{"face_num":1}})")});

    BaiduApiClient client("id", "key", "secret");
    const BaiduParameters extra {{"b", "x y"}};
    // The URL carries its own query, and extra parameters are merged with the client's fixed ones.
    const Json::Value result = client.callApi(
        BaiduApiClient::serviceUrl(detectPath.toStdString()) + "?v=3", extra, "the body", false);
    QCOMPARE(result["result"]["face_num"].asInt(), 1);

    const QList<LocalHttpRequest> seen = fake.requests(detectPath);
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen.at(0).method, QByteArray("POST"));
    // The URL's "?v=3" stays first; then all added keys follow, sorted, "b" among them, each
    // ending in '&'.
    QCOMPARE(seen.at(0).target,
        QByteArray("/rest/2.0/face/v3/detect?v=3&access_token=token-1&aipSdk=C&aipSdkVersion=0.8.4&b=x%20y"
                   "&charset=UTF-8&"));
    QCOMPARE(seen.at(0).body, QByteArray("the body"));
    // The token came first.
    QCOMPARE(fake.server.requests().constFirst().path(), tokenPath);
}

void TestBaiduApiClient::refusedToken_data()
{
    QTest::addColumn<QByteArrayList>("replies");
    QTest::addColumn<int>("calls");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QString>("fault"); // the cause; null when the service answered

    const QByteArray ok = R"({"error_code":0,"result":{"face_num":1}})";
    // Codes 110 and 111 lead to one repeat of the call with a newly fetched token.
    QTest::newRow("110, then accepted")
        << QByteArrayList {R"({"error_code":110})", ok} << 2 << 0 << QString();
    QTest::newRow("111, then accepted")
        << QByteArrayList {R"({"error_code":111})", ok} << 2 << 0 << QString();
    // A second refusal is not repeated: the second reply is returned with a cause naming its code
    // and its empty message.
    QTest::newRow("refused twice") << QByteArrayList {R"({"error_code":110})", R"({"error_code":111})", ok}
                                   << 2 << 111 << QStringLiteral("call: error_code 111 \"\"");
    // Other codes are not repeated, and 222202 comes back with a null cause, unlike code 18 in
    // replyBodies.
    QTest::newRow("a refusal of the picture")
        << QByteArrayList {R"({"error_code":222202,"result":null})", ok} << 1 << 222202 << QString();
    // A code that is not a JSON integer is not repeated and is reported as a cause.
    QTest::newRow("code as text") << QByteArrayList {R"({"error_code":"110"})", ok} << 1 << -1
                                  << QStringLiteral("call: \"error_code\" is not an integer");
    QTest::newRow("code in an array") << QByteArrayList {R"({"error_code":[110]})", ok} << 1 << -1
                                      << QStringLiteral("call: \"error_code\" is not an integer");
    QTest::newRow("array at the top") << QByteArrayList {R"([{"error_code":110}])", ok} << 1 << -1
                                      << QStringLiteral("call: the reply is not a JSON object");
}

void TestBaiduApiClient::refusedToken()
{
    QFETCH(QByteArrayList, replies);
    QFETCH(int, calls);
    QFETCH(int, errorCode);
    QFETCH(QString, fault);

    FaceApiFake fake;
    QVERIFY(fake.listen());
    QList<LocalHttpResponse> responses;
    for (const QByteArray &reply : replies)
        responses.append(LocalHttpResponse::json(reply));
    fake.setDetectReplies(responses);

    BaiduApiClient client("id", "key", "secret");
    QString cause;
    const Json::Value result = client.callApi(
        BaiduApiClient::serviceUrl(detectPath.toStdString()), BaiduParameters(), "{}", false, &cause);
    // The returned value must be the reply of the last call made; FastWriter's compact output
    // matches the rows' spacing.
    QCOMPARE(bytes(Json::FastWriter().write(result)).trimmed(), replies.at(calls - 1));
    // Rows give -1 where the reply has no integer code to check.
    if (errorCode >= 0)
        QCOMPARE(result["error_code"].asInt(), errorCode);
    QCOMPARE(cause, fault);

    // Each call with a token fetched for it.
    const QList<LocalHttpRequest> seen = fake.requests(detectPath);
    QCOMPARE(seen.size(), calls);
    QCOMPARE(fake.requests(tokenPath).size(), calls);
    // The i-th call carried "token-(i+1)": each repeat fetched a new token instead of reusing one.
    for (int i = 0; i < calls; ++i)
        QCOMPARE(FaceApiFake::queryItem(seen.at(i), "access_token"), "token-" + QByteArray::number(i + 1));
}

void TestBaiduApiClient::failedTokenMakesNoCall()
{
    // The token endpoint is unreachable, the API itself would answer.
    LocalHttpServer api;
    QVERIFY(api.listen());
    api.setResponse(detectPath, LocalHttpResponse::json(R"({"error_code":0})"));
    // The setting decides where tokens come from, while callApi is given the API server's full
    // URL.
    Settings::faceApiUrl.set(QStringLiteral("http://127.0.0.1:%1").arg(freePort()));

    BaiduApiClient client("id", "key", "secret");
    QString cause;
    const Json::Value result = client.callApi(
        api.url(QString::fromLatin1(detectPath)).toStdString(), BaiduParameters(), "{}", false, &cause);
    QVERIFY(result.isNull());
    QCOMPARE(cause, QStringLiteral("token: the transfer failed (libcurl 7)"));
    // The API server saw nothing: a failed token fetch stops the call before any transfer.
    QCOMPARE(api.requestCount(), 0);
}

void TestBaiduApiClient::failedCall()
{
    FaceApiFake fake;
    QVERIFY(fake.listen());
    const quint16 port = freePort();

    BaiduApiClient client("id", "key", "secret");
    QString cause;
    // Tokens come from the fake, but the call itself goes to a port with no listener.
    const Json::Value result = client.callApi(
        QStringLiteral("http://127.0.0.1:%1/rest/2.0/face/v3/detect").arg(port).toStdString(),
        BaiduParameters(), "{}", false, &cause);
    QCOMPARE(cause, QStringLiteral("call: the transfer failed (libcurl 7)"));
    QVERIFY(result.isObject());
    // A failed call returns an object holding only the libcurl code.
    QCOMPARE(result.getMemberNames(), std::vector<std::string> {"curl_error_code"});
    QVERIFY(result["curl_error_code"].isInt());
    QCOMPARE(result["curl_error_code"].asInt(), 7);
    // No repetition after a failed transfer.
    QCOMPARE(fake.requests(tokenPath).size(), 1);
}

void TestBaiduApiClient::replyBodies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("isNull");
    QTest::addColumn<QString>("fault"); // the cause; null when the service answered

    // The cause for any reply that does not parse to a JSON object.
    const QString notObject = QStringLiteral("call: the reply is not a JSON object");
    QTest::newRow("no face") << QByteArray(R"({"error_code":222202,"error_msg":"pic not has face"})") << 200
                             << false << QString();
    QTest::newRow("a face") << QByteArray(R"({"error_code":0,"result":{"face_num":1}})") << 200 << false
                            << QString();
    // An error status still returns the parsed body, with the status as the cause.
    QTest::newRow("error status") << QByteArray(R"({"error_code":222202,"error_msg":"pic not has face"})")
                                  << 500 << false << QStringLiteral("call: HTTP status 500");
    QTest::newRow("over its quota") << QByteArray(
        R"({"error_code":18,"error_msg":"Open api qps request limit reached"})")
                                    << 200 << false
                                    << QStringLiteral(
                                           "call: error_code 18 \"Open api qps request limit reached\"");
    // When the status is an error, the cause names the status even though the body is not JSON.
    QTest::newRow("not JSON") << QByteArray("<html>Bad Gateway</html>") << 502 << true
                              << QStringLiteral("call: HTTP status 502");
    QTest::newRow("HTML with 200") << QByteArray("<html>Welcome</html>") << 200 << true << notObject;
    QTest::newRow("cut short") << QByteArray(R"({"error_code":0,"result":{"face_num":1)") << 200 << true
                               << notObject;
    QTest::newRow("empty") << QByteArray() << 200 << true << notObject;
    // "42" parses to a number: the result is not null, yet it is refused as not being an object.
    QTest::newRow("number") << QByteArray("42") << 200 << false << notObject;
    // 5000 nested arrays pass the reader's nesting limit, so parsing fails and the result is null.
    QTest::newRow("nested beyond the reader's limit")
        << QByteArray(5000, '[') + QByteArray(5000, ']') << 200 << true << notObject;
}

void TestBaiduApiClient::replyBodies()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, status);
    QFETCH(bool, isNull);
    QFETCH(QString, fault);

    FaceApiFake fake;
    QVERIFY(fake.listen());
    fake.setDetectReplies({LocalHttpResponse::json(reply, status)});
    // Only the rows that fail to parse log this warning.
    if (isNull)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("face API: reply is not JSON"));

    BaiduApiClient client("id", "key", "secret");
    QString cause;
    const Json::Value result = client.callApi(
        BaiduApiClient::serviceUrl(detectPath.toStdString()), BaiduParameters(), "{}", false, &cause);
    QCOMPARE(cause, fault);
    QCOMPARE(result.isNull(), isNull);
    if (!isNull)
        QCOMPARE(bytes(Json::FastWriter().write(result)), bytes(Json::FastWriter().write(parsed(reply))));
    QCOMPARE(fake.requests(detectPath).size(), 1);
}

void TestBaiduApiClient::detection_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("urlTail");

    QTest::newRow("http") << false << QString();
    // A base URL ending in '/' must still produce the same paths, as the targets checked below
    // show.
    QTest::newRow("trailing slash") << false << QStringLiteral("/");
    // Verified against the authority in caFile.
    QTest::newRow("https") << true << QString();
}

void TestBaiduApiClient::detection()
{
    QFETCH(bool, tls);
    QFETCH(QString, urlTail);

    FaceApiFake fake;
    if (tls) {
        // Without the certificate from initTestCase the https row cannot run.
        if (certificate.isNull())
            QSKIP(qPrintable(QStringLiteral("no test certificate: ") + certificateError));
        QVERIFY(fake.listenTls(certificate, key));
    } else {
        QVERIFY(fake.listen());
    }
    // Adds the row's tail to the URL the fake just set.
    Settings::faceApiUrl.set(Settings::faceApiUrl.get() + urlTail);
    const QByteArray reply
        = R"({"error_code":0,"result":{"face_num":1,"face_list":[{"glasses":{"type":"none"}}]}})";
    fake.setDetectReplies({LocalHttpResponse::json(reply)});

    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(QColor(200, 120, 40));
    // The picture travels as Base64 text, which detectFace takes as a std::string.
    const QByteArray image = tolvane::imageToBase64(picture).toLatin1();
    QVERIFY(!image.isEmpty());

    FaceApiHelper helper;
    // The helper builds its own client; no credentials are passed in here.
    const Json::Value result = helper.detectFace(image.toStdString(), "BASE64");
    QCOMPARE(result["result"]["face_list"][0]["glasses"]["type"].asString(), std::string("none"));

    // A token first, then the detection.
    const QList<LocalHttpRequest> all = fake.server.requests();
    QCOMPARE(all.size(), 2);
    // The credentials in the token request come from the helper itself, since the test supplies
    // none.
    QCOMPARE(all.at(0).target,
        QByteArray("/oauth/2.0/token?client_id=Tq3mWzr8PLd2xNcVb7HsYe4K"
                   "&client_secret=pZ4rK8wQm2XvB6nT9cHy3LsD5gJe7AfU&grant_type=client_credentials&"));
    const LocalHttpRequest &detect = all.at(1);
    QCOMPARE(detect.method, QByteArray("POST"));
    // The detection carries the first token and the same fixed, sorted parameters that callApi
    // adds.
    QCOMPARE(detect.target,
        QByteArray(
            "/rest/2.0/face/v3/detect?access_token=token-1&aipSdk=C&aipSdkVersion=0.8.4&charset=UTF-8&"));
    // Styled JSON; every member a string, the maximum face count too.
    QCOMPARE(detect.body,
        "{\n   \"face_field\" : \"glasses,quality\",\n   \"image\" : \"" + image
            + "\",\n   \"image_type\" : \"BASE64\",\n   \"max_face_num\" : \"1\"\n}\n");
}

void TestBaiduApiClient::everyDetectionFetchesItsOwnToken()
{
    FaceApiFake fake;
    QVERIFY(fake.listen());
    // One queued reply, so both detections get it.
    fake.setDetectReplies({LocalHttpResponse::json(R"({"error_code":0})")});

    FaceApiHelper helper;
    helper.detectFace("aGVsbG8=", "BASE64");
    helper.detectFace("aGVsbG8=", "BASE64");

    QList<QByteArray> paths;
    for (const LocalHttpRequest &request : fake.server.requests())
        paths.append(request.path());
    // No token is reused: each detectFace fetches a token right before its detection.
    QCOMPARE(paths, (QList<QByteArray> {tokenPath, detectPath, tokenPath, detectPath}));
    const QList<LocalHttpRequest> detections = fake.requests(detectPath);
    QCOMPARE(FaceApiFake::queryItem(detections.at(0), "access_token"), QByteArray("token-1"));
    QCOMPARE(FaceApiFake::queryItem(detections.at(1), "access_token"), QByteArray("token-2"));
}

void TestBaiduApiClient::oversizedDetectionReply()
{
    FaceApiFake fake;
    QVERIFY(fake.listen());
    // 64 MiB: cut off after the first one.
    fake.setDetectReplies({LocalHttpResponse::flood(64 * 1024 * 1024)});

    FaceApiHelper helper;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refused: it exceeds 1048576 bytes"));
    QString cause;
    // The token is fetched normally; only the detection reply exceeds the limit.
    const Json::Value result = helper.detectFace("aGVsbG8=", "BASE64", &cause);
    // The same shape as a failed transfer in failedCall, here with libcurl 23.
    QCOMPARE(result.getMemberNames(), std::vector<std::string> {"curl_error_code"});
    QCOMPARE(result["curl_error_code"].asInt(), 23);
    QCOMPARE(cause, QStringLiteral("call: the transfer failed (libcurl 23)"));
}

void TestBaiduApiClient::abortedDetection()
{
    FaceApiFake fake;
    QVERIFY(fake.listen());
    LocalHttpResponse silence;
    silence.noAnswer = true;
    // The token endpoint never answers, so the abort lands during the token fetch.
    fake.setTokenReply(silence);

    std::atomic<bool> abort {false};
    FaceApiHelper helper;
    // The helper hands the flag on to its transfers.
    helper.setAbortFlag(&abort);
    Json::Value result;
    QString cause;
    // result and cause are written on this thread and read only after join.
    std::thread collection([&] { result = helper.detectFace("aGVsbG8=", "BASE64", &cause); });
    QVERIFY(fake.server.waitForRequests(1));
    abort = true;
    collection.join();

    // The token transfer ended, and so did the call without a transfer of its own.
    QVERIFY(result.isNull());
    QCOMPARE(cause, QStringLiteral("token: the transfer failed (libcurl 42)"));
    // One request in all: the detection was never sent.
    QCOMPARE(fake.server.requestCount(), 1);
}

// Runs the tests with a core application only, since no widgets are used.
QTEST_GUILESS_MAIN(TestBaiduApiClient)
#include "tst_baiduapiclient.moc"
