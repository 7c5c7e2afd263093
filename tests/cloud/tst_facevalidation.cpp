/*
 * Exercises the face validation client against a local HTTP server that records each request and
 * answers with a reply set per path. FaceApiHelper is checked in layers: requestValidToken signs a
 * GET to the authentication URL and takes a token from its JSON, validDetect posts the photo with
 * that token in a header and takes a result code, and validCodeMessage turns a code into a message
 * and a pass flag; checkFaceValid chains all three. The server and the Settings URLs and
 * credentials are state shared by every test function; the server listens once, and its replies
 * and the settings are reset before each function. Warnings the code must log are announced with
 * ignoreMessage first, so a missing or unexpected one fails the test.
 */
#include "cloud/FaceApiHelper.h"
#include "cloud/ValidCodeMessage.h"
#include "cloud/http/HttpClient.h"
#include "config/Settings.h"
#include "tests/testlib/FreePort.h"
#include "tests/testlib/LocalHttpServer.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QUrlQuery>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {

// Fixed credentials, so the test can recompute the expected signature from the same key and secret
// the helper reads from Settings.
const QString accessKey = QStringLiteral("9F13F57464FA644B42E026B12CF0B064");
const QString accessSecret = QStringLiteral("0AABAD0EA6FE83A1A5827EDAC7E109E5");
// Base64 with "+" and "/", which travel unescaped in the JSON text.
const QString image = QStringLiteral("/9j/4AAQSkZJRgABAQ+/AAAAAA==");

// The service gave no reply of its own: nothing is said about the photo.
const QString unavailable = QStringLiteral("人脸服务暂不可用,请稍后再试");
const QString unknownCode = QStringLiteral("采集失败，请重新采集"); // full-width comma

// Builds a successful authentication reply by plain concatenation, with no escaping of the token.
// A backslash sequence in the argument therefore reaches the JSON parser as an escape and is
// decoded there.
QByteArray authReply(const QByteArray &token)
{
    return R"({"success":true,"code":"OP_SUS-1000","data":")" + token + R"("})";
}

} // namespace

class TestFaceValidation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void authenticationRequest();
    void authenticationReplies_data();
    void authenticationReplies();
    void detectionRequest();
    void detectionReplies_data();
    void detectionReplies();
    void codeMessages_data();
    void codeMessages();
    void check_data();
    void check();
    void checkFromAnotherThread();
    void abandonedCheck();

private:
    // One server for the whole run; each request it receives is appended to requests(), so tests
    // compare against a count taken before their own calls.
    LocalHttpServer server;
};

void TestFaceValidation::initTestCase()
{
    QVERIFY(server.listen());
}

// Runs before every test function and restores both URLs, the credentials and the two default
// replies, undoing what a previous function or data row changed.
void TestFaceValidation::init()
{
    Settings::authUrl.set(server.url(QStringLiteral("/auth")));
    Settings::validUrl.set(server.url(QStringLiteral("/valid/detect")));
    Settings::accessKeyValue.set(accessKey);
    Settings::accessSecretValue.set(accessSecret);
    server.setResponse("/auth", LocalHttpResponse::json(authReply("tok-1")));
    server.setResponse("/valid/detect", LocalHttpResponse::json(R"({"code":"OP_SUS-1000","msg":"ok"})"));
}

void TestFaceValidation::authenticationRequest()
{
    FaceApiHelper helper;
    HttpClient http;
    const int before = server.requestCount();
    const qint64 earliest = QDateTime::currentMSecsSinceEpoch();
    // The two timestamps bracket the call, so the unixTime the helper sends must fall between
    // them.
    QCOMPARE(helper.requestValidToken(http), QStringLiteral("tok-1"));
    const qint64 latest = QDateTime::currentMSecsSinceEpoch();

    QCOMPARE(server.requestCount(), before + 1);
    const LocalHttpRequest seen = server.requests().constLast();
    QCOMPARE(seen.method, QByteArray("GET"));
    QCOMPARE(seen.path(), QByteArray("/auth"));
    const QList<QPair<QString, QString>> items
        = QUrlQuery(QString::fromLatin1(seen.target.mid(6))).queryItems();
    QCOMPARE(items.size(), 3);
    QCOMPARE(items.at(0).first, QStringLiteral("accessKey"));
    QCOMPARE(items.at(0).second, accessKey);
    QCOMPARE(items.at(1).first, QStringLiteral("unixTime"));
    QCOMPARE(items.at(2).first, QStringLiteral("sign"));

    // Milliseconds, 13 digits, the moment of the request.
    const QString time = items.at(1).second;
    QVERIFY2(QRegularExpression(QStringLiteral("^[1-9][0-9]{12}$")).match(time).hasMatch(), qPrintable(time));
    // Thirteen digits with no leading zero is the millisecond range, and the bounds prove the time
    // was taken during the call, not cached.
    QVERIFY(time.toLongLong() >= earliest && time.toLongLong() <= latest);
    // Lower-case MD5 of key, that same time and secret.
    const QString sign = items.at(2).second;
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(sign).hasMatch(), qPrintable(sign));
    // Recomputes the signature independently: MD5 over key, then time, then secret, as UTF-8,
    // rendered as lower-case hex.
    QCOMPARE(sign,
        QString::fromLatin1(
            QCryptographicHash::hash((accessKey + time + accessSecret).toUtf8(), QCryptographicHash::Md5)
                .toHex()));
    // The secret itself never leaves.
    QVERIFY(!seen.target.contains(accessSecret.toLatin1()));
    // The secret must appear in no header value either, not only in the request target.
    for (const auto &header : seen.headers)
        QVERIFY(!header.second.contains(accessSecret.toLatin1()));
}

void TestFaceValidation::authenticationReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("token"); // empty: none, a fault
    QTest::addColumn<QString>("warning"); // empty for none

    // Full warning text; ignoreMessage with a string needs the logged message to match it exactly.
    const QString noToken = QStringLiteral("face validation: authentication gave no token");
    QTest::newRow("token") << authReply("tok-1") << 200 << QStringLiteral("tok-1") << QString();
    // An error status is no reply of the service's, whatever the body says.
    QTest::newRow("error status") << authReply("tok-1") << 500 << QString() << QString();
    // The success field must be the JSON boolean true; the string "true" and the number 1 are both
    // refused.
    QTest::newRow("success as text") << QByteArray(R"({"success":"true","data":"tok-1"})") << 200 << QString()
                                     << noToken;
    QTest::newRow("success as number")
        << QByteArray(R"({"success":1,"data":"tok-1"})") << 200 << QString() << noToken;
    QTest::newRow("no success") << QByteArray(R"({"data":"tok-1"})") << 200 << QString() << noToken;
    QTest::newRow("refused") << QByteArray(R"({"success":false,"data":"tok-1"})") << 200 << QString()
                             << noToken;
    QTest::newRow("empty token") << QByteArray(R"({"success":true,"data":""})") << 200 << QString()
                                 << noToken;
    // The token must be a non-empty JSON string; a number is refused rather than converted.
    QTest::newRow("token a number") << QByteArray(R"({"success":true,"data":17})") << 200 << QString()
                                    << noToken;
    // The reply must be a JSON object at the top level, even when an array holds a valid object.
    QTest::newRow("array") << QByteArray(R"([{"success":true,"data":"tok-1"}])") << 200 << QString()
                           << noToken;
    // Like the error-status row, a 502 body is never parsed, so no warning is logged despite the
    // HTML.
    QTest::newRow("not JSON") << QByteArray("<html>502</html>") << 502 << QString() << QString();
    QTest::newRow("HTML with 200") << QByteArray("<html>Welcome</html>") << 200 << QString() << noToken;
    // The token goes back as a header: 4 KiB at most.
    QTest::newRow("token of 4 KiB") << authReply(QByteArray(4096, 't')) << 200
                                    << QString(4096, QLatin1Char('t')) << QString();
    QTest::newRow("token of 4 KiB + 1")
        << authReply(QByteArray(4097, 't')) << 200 << QString()
        << QStringLiteral("face validation: authentication token refused: it is longer than 4096 bytes");
}

void TestFaceValidation::authenticationReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, status);
    QFETCH(QString, token);
    QFETCH(QString, warning);

    server.setResponse("/auth", LocalHttpResponse::json(reply, status));
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qUtf8Printable(warning));
    FaceApiHelper helper;
    HttpClient http;
    QString fault;
    QCOMPARE(helper.requestValidToken(http, &fault), token);
    // The fault string stays null exactly when a token comes back, and is set for every failure,
    // logged or not.
    QCOMPARE(fault.isNull(), !token.isEmpty());
}

void TestFaceValidation::detectionRequest()
{
    FaceApiHelper helper;
    HttpClient http;
    // The default detection reply from init() supplies the success code returned here.
    QCOMPARE(helper.validDetect(http, QStringLiteral("tok-1"), image), QStringLiteral("OP_SUS-1000"));

    const LocalHttpRequest seen = server.requests().constLast();
    QCOMPARE(seen.method, QByteArray("POST"));
    // The token travels in its header only.
    QCOMPARE(seen.target, QByteArray("/valid/detect"));
    QCOMPARE(seen.header("token"), QByteArray("tok-1"));
    QCOMPARE(seen.header("Content-Type"), QByteArray("application/json"));
    // The body is compared byte for byte, so the key order, the fixed false flags and the string
    // "0" are all part of the contract, and the image's "+" and "/" must not be escaped.
    QCOMPARE(seen.body,
        R"({"imageBase64":")" + image.toLatin1()
            + R"(","imageUrl":"","returnAttributes":false,"returnLandmark":false,"validLevel":"0"})");
}

void TestFaceValidation::detectionReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code"); // empty: none, a fault

    // Only a JSON string code is taken; a number, null, a missing field, an array or a bare
    // non-JSON body all give no code.
    QTest::newRow("code") << QByteArray(R"({"code":"OP_EXP-3002"})") << 200 << QStringLiteral("OP_EXP-3002");
    QTest::newRow("error status") << QByteArray(R"({"code":"OP_EXP-2002"})") << 500 << QString();
    QTest::newRow("code a number") << QByteArray(R"({"code":1000})") << 200 << QString();
    QTest::newRow("code null") << QByteArray(R"({"code":null})") << 200 << QString();
    QTest::newRow("no code") << QByteArray(R"({"success":true})") << 200 << QString();
    QTest::newRow("array") << QByteArray(R"(["OP_SUS-1000"])") << 200 << QString();
    QTest::newRow("not JSON") << QByteArray("OP_SUS-1000") << 200 << QString();
}

void TestFaceValidation::detectionReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, status);
    QFETCH(QString, code);

    server.setResponse("/valid/detect", LocalHttpResponse::json(reply, status));
    // A reply with an error status is not read at all.
    if (code.isEmpty() && status == 200)
        QTest::ignoreMessage(QtWarningMsg, "face validation: detection gave no result code");
    FaceApiHelper helper;
    HttpClient http;
    QString fault;
    QCOMPARE(helper.validDetect(http, QStringLiteral("tok-1"), image, &fault), code);
    QCOMPARE(fault.isNull(), !code.isEmpty());
}

void TestFaceValidation::codeMessages_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("passed");

    QTest::newRow("OP_EXP-2002") << "OP_EXP-2002" << QStringLiteral("图片没有检测到人脸") << false;
    QTest::newRow("OP_EXP-2006") << "OP_EXP-2006" << QStringLiteral("请采集单个人脸,检测到多张人脸") << false;
    QTest::newRow("OP_EXP-3000") << "OP_EXP-3000" << QStringLiteral("请靠近一些,人脸太小") << false;
    QTest::newRow("OP_EXP-3001") << "OP_EXP-3001"
                                 << QStringLiteral("请保持人脸居中,人脸超出或过于靠近图片边界") << false;
    QTest::newRow("OP_EXP-3002") << "OP_EXP-3002" << QStringLiteral("脸过于模糊,确认头像是否清晰") << false;
    QTest::newRow("OP_EXP-3003") << "OP_EXP-3003" << QStringLiteral("请调整角度或光照,脸光照过暗") << false;
    QTest::newRow("OP_EXP-3004") << "OP_EXP-3004" << QStringLiteral("请调整角度或光照,脸光照过亮") << false;
    // One ASCII and one full-width comma.
    QTest::newRow("OP_EXP-3005") << "OP_EXP-3005"
                                 << QStringLiteral("请调整角度或光照,脸左右亮度偏差过大\uFF0C亮度不对称")
                                 << false;
    QTest::newRow("OP_EXP-3006") << "OP_EXP-3006" << QStringLiteral("请调整角度,不要仰头或低头") << false;
    QTest::newRow("OP_EXP-3007") << "OP_EXP-3007" << QStringLiteral("请调整角度,不要左转或右转") << false;
    QTest::newRow("OP_EXP-3008") << "OP_EXP-3008" << QStringLiteral("请调整角度,不要左转或右转") << false;
    QTest::newRow("OP_SUS-1000") << "OP_SUS-1000" << QStringLiteral("采集成功") << true;
    // Matching is exact: case is not folded, spaces are not trimmed, and any unmatched code, the
    // empty one included, gives the same fallback message with passed false.
    QTest::newRow("lower case") << "op_sus-1000" << unknownCode << false;
    QTest::newRow("trailing space") << "OP_SUS-1000 " << unknownCode << false;
    QTest::newRow("unknown") << "OP_EXP-9999" << unknownCode << false;
    QTest::newRow("empty") << "" << unknownCode << false;
}

void TestFaceValidation::codeMessages()
{
    QFETCH(QString, code);
    QFETCH(QString, message);
    QFETCH(bool, passed);

    // A free function, usable without a helper or any network access.
    const MsgResult result = tolvane::validCodeMessage(code);
    QCOMPARE(result.message, message);
    QCOMPARE(result.passed, passed);
}

void TestFaceValidation::check_data()
{
    QTest::addColumn<QByteArray>("auth");
    QTest::addColumn<QByteArray>("detect");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("passed");
    QTest::addColumn<int>("detections");
    QTest::addColumn<QStringList>("warnings");

    // Only fragments of the warnings; the loop below escapes them into regular expressions, which
    // match anywhere in the logged text.
    const QString noToken = QStringLiteral("authentication gave no token");
    const QString noResult = QStringLiteral("detection gave no result code");
    QTest::newRow("accepted") << authReply("tok-1") << QByteArray(R"({"code":"OP_SUS-1000"})")
                              << QStringLiteral("采集成功") << true << 1 << QStringList();
    QTest::newRow("judged") << authReply("tok-1") << QByteArray(R"({"code":"OP_EXP-3006"})")
                            << QStringLiteral("请调整角度,不要仰头或低头") << false << 1 << QStringList();
    QTest::newRow("no face, as the service says it")
        << authReply("tok-1") << QByteArray(R"({"code":"OP_EXP-2002"})")
        << QStringLiteral("图片没有检测到人脸") << false << 1 << QStringList();
    QTest::newRow("authentication refused")
        << QByteArray(R"({"success":"true","data":"tok-1"})") << QByteArray(R"({"code":"OP_SUS-1000"})")
        << unavailable << false << 0 << QStringList {noToken};
    QTest::newRow("token of 4 KiB + 1")
        << authReply(QByteArray(4097, 't')) << QByteArray(R"({"code":"OP_SUS-1000"})") << unavailable << false
        << 0 << QStringList {QStringLiteral("token refused")};
    QTest::newRow("code a number") << authReply("tok-1") << QByteArray(R"({"code":1000})") << unavailable
                                   << false << 1 << QStringList {noResult};
    // Unknown and lower-case codes are still service replies, so they report no fault; only
    // "unavailable" outcomes set one.
    QTest::newRow("unknown code") << authReply("tok-1") << QByteArray(R"({"code":"OP_EXP-1234"})")
                                  << unknownCode << false << 1 << QStringList();
    QTest::newRow("code in lower case") << authReply("tok-1") << QByteArray(R"({"code":"op_sus-1000"})")
                                        << unknownCode << false << 1 << QStringList();
    // A token that would add a header line never reaches the network.
    QTest::newRow("token with a line break")
        << authReply(R"(tok\r\nX-Admin: 1)") << QByteArray(R"({"code":"OP_SUS-1000"})") << unavailable
        << false << 0 << QStringList {QStringLiteral("refused: header")};
}

void TestFaceValidation::check()
{
    QFETCH(QByteArray, auth);
    QFETCH(QByteArray, detect);
    QFETCH(QString, message);
    QFETCH(bool, passed);
    QFETCH(int, detections);
    QFETCH(QStringList, warnings);

    server.setResponse("/auth", LocalHttpResponse::json(auth));
    server.setResponse("/valid/detect", LocalHttpResponse::json(detect));
    for (const QString &warning : warnings)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));

    FaceApiHelper helper;
    const int before = server.requestCount();
    QString fault;
    const MsgResult result = helper.checkFaceValid(image, &fault);
    QCOMPARE(result.message, message);
    QCOMPARE(result.passed, passed);
    // A fault is reported exactly when the outcome is the unavailable message, never for a code
    // the service actually returned.
    QCOMPARE(fault.isNull(), message != unavailable);

    // Authentication first, then at most one detection with its token.
    const QList<LocalHttpRequest> seen = server.requests().mid(before);
    QCOMPARE(seen.size(), 1 + detections);
    QCOMPARE(seen.at(0).path(), QByteArray("/auth"));
    if (detections == 1)
        QCOMPARE(seen.at(1).header("token"), QByteArray("tok-1"));
}

// Covers the two checkFaceValid forms: one takes a caller's client, the other uses the helper's
// own, which belongs to the thread the helper was created on.
void TestFaceValidation::checkFromAnotherThread()
{
    // The helper belongs to the worker's thread; the collection runs on another.
    FaceApiHelper helper;
    MsgResult own;
    MsgResult borrowed;
    // Announced before the thread starts, since the warning comes from the borrowed call inside
    // it.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refused: the client belongs to another thread"));
    std::thread collection([&] {
        HttpClient http;
        own = helper.checkFaceValid(http, image);
        borrowed = helper.checkFaceValid(image);
    });
    collection.join();

    QCOMPARE(own.message, QStringLiteral("采集成功"));
    QVERIFY(own.passed);
    // The helper's own client is not used from a thread it does not belong to.
    QCOMPARE(borrowed.message, unavailable);
    QVERIFY(!borrowed.passed);

    // Unreachable services, from this thread.
    Settings::authUrl.set(QStringLiteral("http://127.0.0.1:%1/auth").arg(freePort()));
    QString fault;
    QCOMPARE(helper.checkFaceValid(image, &fault).message, unavailable);
    QCOMPARE(fault, QStringLiteral("authentication: the request failed (ConnectionRefusedError)"));
    // Authentication is restored so that the second failure happens at detection, proving both
    // stages report their own fault; fault is overwritten by the second call.
    Settings::authUrl.set(server.url(QStringLiteral("/auth")));
    Settings::validUrl.set(QStringLiteral("http://127.0.0.1:%1/valid/detect").arg(freePort()));
    QCOMPARE(helper.checkFaceValid(image, &fault).message, unavailable);
    QCOMPARE(fault, QStringLiteral("detection: the request failed (ConnectionRefusedError)"));
}

// Abandons a check while it waits on a server that never answers, and checks that the check
// returns unavailable and sends no detection.
void TestFaceValidation::abandonedCheck()
{
    LocalHttpResponse silence;
    silence.noAnswer = true;
    server.setResponse("/auth", silence);
    const int before = server.requestCount();

    FaceApiHelper helper;
    // Carries the worker's client to the main thread; it is stored before the request starts, so
    // it is set once the server has seen that request.
    std::atomic<HttpClient *> waiting {nullptr};
    MsgResult result;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("request to .*/auth.* abandoned$"));
    std::thread collection([&] {
        HttpClient http;
        waiting = &http;
        result = helper.checkFaceValid(http, image);
    });
    // Waiting for the server to record the request ensures the abort hits a request in flight, not
    // one not yet sent.
    QVERIFY(server.waitForRequests(before + 1));
    waiting.load()->abort();
    collection.join();

    QCOMPARE(result.message, unavailable);
    // No request beyond the abandoned authentication: the check stops instead of going on to
    // detection.
    QCOMPARE(server.requestCount(), before + 1);
}

// Runs the tests under a core application with no GUI; the moc include is needed because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestFaceValidation)
#include "tst_facevalidation.moc"
