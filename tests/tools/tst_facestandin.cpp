/*
 * Starts the face service program at FACESTANDIN_PATH as a child process and checks what it
 * answers to the program's own clients. The tests cover detection judged by FaceApiHelper and
 * judgeDetectResult, validation codes, face checks, tokens and signed authentication, HTTPS
 * verified against the authority file the process writes, hostile request bodies, command-line
 * errors and ending on signals. initTestCase writes a settings file, starts one shared process,
 * reads its two ports from its output, and points Settings and TlsPolicy at it. Most tests use
 * that shared process, and a few start their own. Pictures are composed from the demo portrait and
 * sent as Base64.
 */
#include "cloud/BaiduApiClient.h"
#include "cloud/FaceApiHelper.h"
#include "cloud/http/HttpClient.h"
#include "cloud/http/TlsPolicy.h"
#include "config/Settings.h"
#include "face/FaceJudgement.h"
#include "shell/base/ImageBase64.h"
#include "tools/democlip/PortraitFrame.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <json/json.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <csignal>

// The stand-in face services as the program meets them: its face API client
// and judgement, its validation client and its HttpClient, against the
// stand-in process on ports of the system's choice, with pictures made from
// the demo portrait.
class tst_FaceStandin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void detectionJudgement_data();
    void detectionJudgement();
    void validationCodes_data();
    void validationCodes();
    void faceCheck();
    void wrongSecretGetsNoToken();
    void expiredTokenIsRepeatedOnce();
    void authenticationRefusals_data();
    void authenticationRefusals();
    void validationTokenServesOnce();
    void repliesAreUncompressed();
    void hostileRequests_data();
    void hostileRequests();
    void settingsDocument();
    void httpsIsVerifiedWithItsAuthority_data();
    void httpsIsVerifiedWithItsAuthority();
    void commandLine_data();
    void commandLine();
    void endsOnSignal_data();
    void endsOnSignal();

private:
    // A stand-in process; false when it did not come up.
    bool start(QProcess &process, const QStringList &arguments, int *httpPort, int *httpsPort);
    // Returns the Base64 of the picture named by a data row, built fresh on each call.
    QString picture(const QString &name) const;
    // Returns an access token from the shared process's token endpoint over plain HTTP, or an
    // empty text when the reply has none.
    QString token();

    // Holds the settings file and the authority files, and is removed with the test object.
    QTemporaryDir dir;
    QString settingsFile;
    QString authorityFile; // the stand-in's test authority, as caFile
    // The process shared by the tests is started in initTestCase and terminated in
    // cleanupTestCase.
    QProcess standin;
    int httpPort = 0;
    int httpsPort = 0;
    // The portrait is loaded once in initTestCase, and every picture is derived from it.
    cv::Mat portrait;
};

namespace {

// Waits for a line of the process's output matching `pattern`; the output read
// is appended to `seen`.
bool waitForLine(QProcess &process, QByteArray &seen, const QRegularExpression &pattern,
    QRegularExpressionMatch *match = nullptr, int timeoutMs = 15000)
{
    // The whole output gathered so far is matched each round, so text already in `seen` or split
    // across reads is still found.
    QDeadlineTimer deadline(timeoutMs);
    while (true) {
        const QRegularExpressionMatch found = pattern.match(QString::fromUtf8(seen));
        if (found.hasMatch()) {
            if (match)
                *match = found;
            return true;
        }
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
            return false;
        // The wait is at least 1 ms and never the 0 or -1 that remainingTime can return, since -1
        // would wait without limit.
        process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        // Only standard output is gathered, so standard error of processes started with separate
        // channels is never matched.
        seen += process.readAllStandardOutput();
    }
}

// Waits until `text` has occurred `count` times in the process's output.
bool waitForCount(QProcess &process, QByteArray &seen, const QByteArray &text, int count)
{
    QDeadlineTimer deadline(15000);
    while (seen.count(text) < count) {
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
            return false;
        process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        seen += process.readAllStandardOutput();
    }
    return true;
}

QJsonObject jsonObject(const QByteArray &text)
{
    // Empty, malformed or non-object text gives an empty object, whose lookups then read as null,
    // false, 0 or an empty string.
    return QJsonDocument::fromJson(text).object();
}

// Holds the shared process's standard output as read so far, so later tests can count lines from
// the very start.
QByteArray standinOutput;

} // namespace

bool tst_FaceStandin::start(QProcess &process, const QStringList &arguments, int *http, int *https)
{
    process.setProgram(QStringLiteral(FACESTANDIN_PATH));
    process.setArguments(arguments);
    // Keeps standard error apart, so the port announcement is looked for in standard output only.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start();
    QByteArray seen;
    QRegularExpressionMatch ports;
    // The port announcement must appear within waitForLine's 15 s, and a process that exits first
    // fails at once.
    if (!waitForLine(process, seen,
            QRegularExpression(
                QStringLiteral("listening on http://127.0.0.1:(\\d+) and https://127.0.0.1:(\\d+)")),
            &ports))
        return false;
    *http = ports.captured(1).toInt();
    *https = ports.captured(2).toInt();
    // Only the shared process's output is kept; for any other process, later reads begin after the
    // announcement.
    if (&process == &standin)
        standinOutput = seen;
    return true;
}

void tst_FaceStandin::initTestCase()
{
    portrait = cv::imread(TOLVANE_PORTRAIT, cv::IMREAD_COLOR);
    QVERIFY2(!portrait.empty(), "the demo portrait is missing: run scripts/fetch-portrait.sh");
    QVERIFY(dir.isValid());
    settingsFile = dir.filePath(QStringLiteral("facesetting.json"));
    QFile settings(settingsFile);
    QVERIFY(settings.open(QIODevice::WriteOnly));
    // settingsDocument expects this exact text back from the process.
    settings.write(R"({"face": {"blur": "0|0.3"}})");
    settings.close();

    authorityFile = dir.filePath(QStringLiteral("standin-ca.pem"));
    // --ca-out has the process write its authority certificate to this file, which then serves as
    // caFile.
    QVERIFY(start(standin,
        {QStringLiteral("--settings-file"), settingsFile, QStringLiteral("--ca-out"), authorityFile},
        &httpPort, &httpsPort));
    // Both clients verify the stand-in, whose authority is named as caFile.
    TlsPolicy::set(true, authorityFile);
    // The authority file must load as exactly one extra authority, or none of the HTTPS calls
    // below could verify.
    QCOMPARE(TlsPolicy::extraAuthorities().size(), 1);
    // The face API, authentication and validation URLs all go to the HTTPS port, so the clients
    // under test always use verified TLS.
    Settings::faceApiUrl.set(QStringLiteral("https://127.0.0.1:%1").arg(httpsPort));
    Settings::authUrl.set(QStringLiteral("https://127.0.0.1:%1/auth").arg(httpsPort));
    Settings::validUrl.set(QStringLiteral("https://127.0.0.1:%1/valid/detect").arg(httpsPort));
    // These are the default credentials, which the process accepts: the "signed now" row of
    // authenticationRefusals relies on them.
    Settings::accessKeyValue.set(Settings::defaultOf(Settings::accessKeyValue));
    Settings::accessSecretValue.set(Settings::defaultOf(Settings::accessSecretValue));
    Settings::applyDefaults(Settings::Kind::Range);
}

void tst_FaceStandin::cleanupTestCase()
{
    // A clean exit with code 0 after terminate shows that the shared process ends normally at the
    // end of the run.
    standin.terminate();
    QVERIFY(standin.waitForFinished(10000));
    QCOMPARE(standin.exitCode(), 0);
}

// The pictures of the tests, by name, as the program sends a camera frame.
QString tst_FaceStandin::picture(const QString &name) const
{
    cv::Mat frame;
    const cv::Mat accepted = PortraitFrame::compose(portrait, 200, cv::Point2d(250, 205));
    if (name == QLatin1String("accepted")) {
        frame = accepted;
    } else if (name == QLatin1String("no face")) {
        // A flat 640 × 480 frame of one colour, with no face in it.
        frame = cv::Mat(480, 640, CV_8UC3, cv::Scalar(90, 120, 150));
    } else if (name == QLatin1String("blurred")) {
        // Size(0, 0) lets OpenCV derive the kernel size from sigma 4.
        cv::GaussianBlur(accepted, frame, cv::Size(0, 0), 4);
    } else if (name == QLatin1String("dark")) {
        // Every channel is scaled to a quarter, with results saturated to the 8-bit range.
        frame = accepted * 0.25;
    } else if (name == QLatin1String("small, off-centre")) {
        // The portrait as it is: its face 95 x 95 at 177, 66.
        frame = PortraitFrame::compose(
            portrait, PortraitFrame::faceSide, cv::Point2d(PortraitFrame::faceLeft, PortraitFrame::faceTop));
    } else if (name == QLatin1String("two portraits")) {
        // Two copies of the portrait side by side, which fill the 1024 × 512 frame only when the
        // portrait is 512 × 512.
        frame = cv::Mat(512, 1024, CV_8UC3);
        portrait.copyTo(frame(cv::Rect(0, 0, 512, 512)));
        portrait.copyTo(frame(cv::Rect(512, 0, 512, 512)));
    }
    // The QImage wraps the Mat's BGR bytes without copying, and copy() detaches them before
    // `frame` is freed. A name not listed leaves `frame` empty and so gives a null image.
    const QImage image(frame.data, frame.cols, frame.rows, int(frame.step), QImage::Format_BGR888);
    return tolvane::imageToBase64(image.copy());
}

QString tst_FaceStandin::token()
{
    // The client credentials travel in the query of a plain HTTP GET with a 5 s limit.
    HttpClient http;
    QByteArray reply;
    http.get(QStringLiteral("http://127.0.0.1:%1/oauth/2.0/token?grant_type=client_credentials&client_id="
                            "Tq3mWzr8PLd2xNcVb7HsYe4K&client_secret=pZ4rK8wQm2XvB6nT9cHy3LsD5gJe7AfU")
                 .arg(httpPort),
        &reply, 5000);
    return jsonObject(reply).value(QStringLiteral("access_token")).toString();
}

void tst_FaceStandin::detectionJudgement_data()
{
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("message"); // null: accepted

    QTest::newRow("portrait centred at the accepted size") << "accepted" << QString();
    QTest::newRow("no face") << "no face" << QStringLiteral("未检测到人脸");
    QTest::newRow("strongly blurred") << "blurred" << QStringLiteral("人脸不清晰,请离摄像头近一点");
    QTest::newRow("dark") << "dark" << QStringLiteral("光线不够,请调亮一点");
    QTest::newRow("small and off-centre")
        << "small, off-centre" << QStringLiteral("人脸太小,请离摄像头近一点");
}

void tst_FaceStandin::detectionJudgement()
{
    QFETCH(QString, picture);
    QFETCH(QString, message);
    const FaceApiHelper helper;
    const Json::Value reply = helper.detectFace(this->picture(picture).toStdString(), "BASE64");
    // The reply goes through the program's own judgement, so the expected texts are the messages
    // the program shows. A null message expects a pass.
    const CheckResult result = tolvane::judgeDetectResult(reply);
    QCOMPARE(result.passed, message.isNull());
    QCOMPARE(tolvane::checkResultMessage(result), message);
}

void tst_FaceStandin::validationCodes_data()
{
    QTest::addColumn<QString>("picture");
    QTest::addColumn<bool>("passed");
    QTest::addColumn<QString>("message");

    QTest::newRow("accepted") << "accepted" << true << QStringLiteral("采集成功");
    QTest::newRow("no face") << "no face" << false << QStringLiteral("图片没有检测到人脸");
    QTest::newRow("two faces") << "two portraits" << false << QStringLiteral("请采集单个人脸,检测到多张人脸");
    QTest::newRow("small") << "small, off-centre" << false << QStringLiteral("请靠近一些,人脸太小");
    QTest::newRow("blurred") << "blurred" << false << QStringLiteral("脸过于模糊,确认头像是否清晰");
    QTest::newRow("dark") << "dark" << false << QStringLiteral("请调整角度或光照,脸光照过暗");
}

void tst_FaceStandin::validationCodes()
{
    QFETCH(QString, picture);
    QFETCH(bool, passed);
    QFETCH(QString, message);
    FaceApiHelper helper;
    const MsgResult result = helper.checkFaceValid(this->picture(picture));
    QCOMPARE(result.message, message);
    QCOMPARE(result.passed, passed);
}

void tst_FaceStandin::faceCheck()
{
    // The form the collection posts: Base64 percent-encoded, so "+" and "/" survive.
    HttpClient http;
    const QString url = QStringLiteral("http://127.0.0.1:%1/dunmere/faceCheck/baiduFaceCheck").arg(httpPort);
    for (const auto &[name, passed] : {std::pair<QString, bool> {QStringLiteral("accepted"), true},
             std::pair<QString, bool> {QStringLiteral("small, off-centre"), false}}) {
        const QByteArray body = "image=" + picture(name).toLatin1().toPercentEncoding();
        QByteArray reply;
        // post returns 0 when the request succeeds, and each picture gets up to 10 s.
        QCOMPARE(http.post(url, &body, &reply, 10000), 0);
        // Only the verdict is fixed here, and the message just has to be non-empty.
        const MsgResult verdict = tolvane::parseCheckInfo(jsonObject(reply));
        QCOMPARE(verdict.passed, passed);
        QCOMPARE(verdict.message.isEmpty(), false);
    }
}

void tst_FaceStandin::wrongSecretGetsNoToken()
{
    // This client's secret is one the process refuses.
    BaiduApiClient client("52094136", "Tq3mWzr8PLd2xNcVb7HsYe4K", "not the secret");
    QString fault;
    // No token comes back, and the fault records the server's 401.
    QCOMPARE(client.fetchAccessToken(&fault), std::string());
    QCOMPARE(fault, QStringLiteral("token: HTTP status 401"));
    // Without a token the call is not made: the service is unavailable to us.
    waitForCount(standin, standinOutput, "", 0);
    // Counts the error_code 110 lines logged so far, since the call below must add none.
    const int before = standinOutput.count("error_code 110");
    const Json::Value reply
        = client.callApi(BaiduApiClient::serviceUrl("/rest/2.0/face/v3/detect"), {}, "{}", false, &fault);
    QVERIFY(reply.isNull());
    QCOMPARE(fault, QStringLiteral("token: HTTP status 401"));
    // The second refusal is the token fetch inside callApi. Waiting for it also leaves time for an
    // API call to have been logged if one had been made.
    QVERIFY(waitForCount(standin, standinOutput, "wrong client secret", 2));
    QCOMPARE(standinOutput.count("error_code 110"), before);
}

void tst_FaceStandin::expiredTokenIsRepeatedOnce()
{
    // A token lifetime of 0 makes every token this process issues already expired.
    QProcess shortLived;
    int http = 0, https = 0;
    const QString ownAuthority = dir.filePath(QStringLiteral("short-lived-ca.pem"));
    QVERIFY(start(shortLived,
        {QStringLiteral("--token-lifetime"), QStringLiteral("0"), QStringLiteral("--ca-out"), ownAuthority},
        &http, &https));
    // The URL and TLS policy point at this process only around the call, and they are restored
    // before any QCOMPARE can return early and leave them changed.
    const QString previous = Settings::faceApiUrl.get();
    Settings::faceApiUrl.set(QStringLiteral("https://127.0.0.1:%1").arg(https));
    TlsPolicy::set(true, ownAuthority);
    QString fault;
    const Json::Value reply
        = FaceApiHelper().detectFace(picture(QStringLiteral("accepted")).toStdString(), "BASE64", &fault);
    TlsPolicy::set(true, authorityFile);
    Settings::faceApiUrl.set(previous);
    // The expiry code comes back in the reply itself, not only in the fault text.
    QCOMPARE(reply["error_code"].asInt(), 111);
    // Refused twice: the token, not the photo, is the trouble.
    QCOMPARE(fault, QStringLiteral("call: error_code 111 \"Access token expired\""));

    shortLived.terminate();
    QVERIFY(shortLived.waitForFinished(10000));
    const QString output = QString::fromUtf8(shortLived.readAllStandardOutput());
    // Two tokens and two refusals mean the client fetched one new token after the first refusal
    // and then stopped.
    QCOMPARE(output.count(QStringLiteral("token issued")), 2);
    QCOMPARE(output.count(QStringLiteral("error_code 111")), 2);
}

void tst_FaceStandin::authenticationRefusals_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<qint64>("timeOffsetMs");
    QTest::addColumn<bool>("badSign");
    QTest::addColumn<bool>("success");

    const QString key = Settings::defaultOf(Settings::accessKeyValue);
    QTest::newRow("signed now") << key << qint64(0) << false << true;
    // Four minutes off is accepted and six minutes is refused in either direction, so the allowed
    // clock skew lies between them.
    QTest::newRow("four minutes off") << key << qint64(-4 * 60000) << false << true;
    QTest::newRow("stale by six minutes") << key << qint64(-6 * 60000) << false << false;
    QTest::newRow("six minutes ahead") << key << qint64(6 * 60000) << false << false;
    QTest::newRow("bad signature") << key << qint64(0) << true << false;
    QTest::newRow("unknown key") << QStringLiteral("00000000000000000000000000000000") << qint64(0) << false
                                 << false;
}

void tst_FaceStandin::authenticationRefusals()
{
    QFETCH(QString, key);
    QFETCH(qint64, timeOffsetMs);
    QFETCH(bool, badSign);
    QFETCH(bool, success);
    // The time is in milliseconds since the epoch, shifted by the row's offset.
    const QString time = QString::number(QDateTime::currentMSecsSinceEpoch() + timeOffsetMs);
    // The signature is the lower-case hex MD5 of key, time and secret joined with nothing between
    // them.
    QByteArray sign = QCryptographicHash::hash(
        (key + time + Settings::defaultOf(Settings::accessSecretValue)).toUtf8(), QCryptographicHash::Md5)
                          .toHex();
    if (badSign)
        sign = sign.toUpper(); // the service signs in lower case
    HttpClient http;
    QByteArray reply;
    http.get(QStringLiteral("%1?accessKey=%2&unixTime=%3&sign=%4")
                 .arg(Settings::authUrl.get(), key, time, QString::fromLatin1(sign)),
        &reply, 5000);
    const QJsonObject answer = jsonObject(reply);
    // A success must carry non-empty data, and a refusal none.
    QCOMPARE(answer.value(QStringLiteral("success")).toBool(), success);
    QCOMPARE(answer.value(QStringLiteral("data")).toString().isEmpty(), !success);
}

void tst_FaceStandin::validationTokenServesOnce()
{
    HttpClient http;
    const FaceApiHelper helper;
    const QString validToken = helper.requestValidToken(http);
    QVERIFY(!validToken.isEmpty());
    const QString image = picture(QStringLiteral("accepted"));
    // The first detection with a validation token answers OP_SUS-1000; using the same token again
    // must give some other, non-empty code.
    QCOMPARE(helper.validDetect(http, validToken, image), QStringLiteral("OP_SUS-1000"));
    const QString again = helper.validDetect(http, validToken, image);
    QVERIFY(!again.isEmpty());
    QVERIFY(again != QStringLiteral("OP_SUS-1000"));
}

void tst_FaceStandin::repliesAreUncompressed()
{
    // The program's POSTs accept gzip, deflate and Brotli and decode none.
    HttpClient http;
    // The content does not matter here, only that each reply parses as plain JSON.
    const QByteArray json = R"({"imageBase64": ""})";
    QByteArray reply;
    http.postJson(
        Settings::validUrl.get(), &json, {{QStringLiteral("token"), QStringLiteral("none")}}, &reply, 5000);
    // On failure the raw reply is printed, so a compressed body shows up as its bytes.
    QVERIFY2(jsonObject(reply).contains(QStringLiteral("code")), reply.constData());

    const QByteArray form = "image=";
    reply.clear();
    http.post(QStringLiteral("http://127.0.0.1:%1/dunmere/faceCheck/baiduFaceCheck").arg(httpPort), &form,
        &reply, 5000);
    QVERIFY2(jsonObject(reply).contains(QStringLiteral("checkInfo")), reply.constData());

    reply.clear();
    // A token fetched over HTTP is used on the HTTPS port, so this checks the TLS path's replies
    // as well.
    http.postJson(QStringLiteral("https://127.0.0.1:%1/rest/2.0/face/v3/detect?access_token=%2")
                      .arg(httpsPort)
                      .arg(token()),
        &json, {}, &reply, 5000);
    QVERIFY2(jsonObject(reply).contains(QStringLiteral("error_code")), reply.constData());
}

void tst_FaceStandin::hostileRequests_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("errorCode");

    // One byte over 8 MiB is refused with HTTP 413, and its JSON body carries error_code 413 too.
    QTest::newRow("over 8 MiB") << QByteArray(8 * 1024 * 1024 + 1, 'a') << 413 << 413;
    QTest::newRow("not JSON") << QByteArray("{\"image\": ") << 200 << 222200;
    QTest::newRow("JSON array") << QByteArray("[1, 2]") << 200 << 222200;
    QTest::newRow("no image") << QByteArray(R"({"image_type": "BASE64"})") << 200 << 222001;
    QTest::newRow("image not Base64")
        << QByteArray(R"({"image": "@@@@", "image_type": "BASE64"})") << 200 << 222203;
    QTest::newRow("Base64 not a picture")
        << QByteArray(R"({"image": "aGVsbG8gd29ybGQ=", "image_type": "BASE64"})") << 200 << 222203;
    QTest::newRow("truncated JPEG") << QByteArray(
        R"({"image": "/9j/4AAQSkZJRgABAQ==", "image_type": "BASE64"})")
                                    << 200 << 222203;
    QTest::newRow("image as a number")
        << QByteArray(R"({"image": 5, "image_type": "BASE64"})") << 200 << 222001;
    QTest::newRow("max_face_num out of range")
        << QByteArray(R"({"image": "aGVsbG8=", "image_type": "BASE64", "max_face_num": "99"})") << 200
        << 216100;
}

void tst_FaceStandin::hostileRequests()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(int, errorCode);
    HttpClient http;
    QByteArray reply;
    const int result
        = http.postJson(QStringLiteral("http://127.0.0.1:%1/rest/2.0/face/v3/detect?access_token=%2")
                            .arg(httpPort)
                            .arg(token()),
            &body, {}, &reply, 20000);
    // postJson returns 0 exactly for the rows that expect HTTP 200, and nonzero for the 413 row.
    QCOMPARE(result == 0, status == 200);
    QCOMPARE(jsonObject(reply).value(QStringLiteral("error_code")).toInt(), errorCode);
    // Still serving.
    QVERIFY(!token().isEmpty());
    QCOMPARE(standin.state(), QProcess::Running);
}

void tst_FaceStandin::settingsDocument()
{
    HttpClient http;
    QByteArray reply;
    QCOMPARE(
        http.get(QStringLiteral("http://127.0.0.1:%1/pravon/iccardURLTotal/facesetting.json").arg(httpPort),
            &reply, 5000),
        0);
    // The reply must match the file initTestCase wrote byte for byte.
    QCOMPARE(reply, QByteArray(R"({"face": {"blur": "0|0.3"}})"));
}

void tst_FaceStandin::httpsIsVerifiedWithItsAuthority_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("withAuthority");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("127.0.0.1") << "127.0.0.1" << true << true;
    // Both names must pass verification of the certificate the process presents on its HTTPS port.
    QTest::newRow("localhost") << "localhost" << true << true;
    QTest::newRow("without its authority") << "127.0.0.1" << false << false;
}

void tst_FaceStandin::httpsIsVerifiedWithItsAuthority()
{
    QFETCH(QString, host);
    QFETCH(bool, withAuthority);
    QFETCH(bool, accepted);

    // Without the process's authority file, its certificate has no issuer the client knows, and
    // the handshake is expected to fail.
    TlsPolicy::set(true, withAuthority ? authorityFile : QString());
    HttpClient http;
    QByteArray reply;
    const int result = http.get(
        QStringLiteral("https://%1:%2/pravon/iccardURLTotal/facesetting.json").arg(host).arg(httpsPort),
        &reply, 5000);
    // The policy is restored before the comparisons, so a failing row does not leave later tests
    // without the authority.
    TlsPolicy::set(true, authorityFile);
    QCOMPARE(result, accepted ? 0 : int(QNetworkReply::SslHandshakeFailedError));
    QCOMPARE(reply.contains("0|0.3"), accepted);
}

void tst_FaceStandin::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");

    // Help exits with 0. Arguments that cannot be parsed exit with 2, and ones that parse but name
    // a file or folder that cannot be used exit with 1.
    QTest::newRow("help") << QStringList {"--help"} << 0 << "--token-lifetime";
    QTest::newRow("port not a number") << QStringList {"--http-port", "eighty"} << 2 << "--http-port";
    QTest::newRow("port too large") << QStringList {"--https-port", "70000"} << 2 << "--https-port";
    QTest::newRow("negative lifetime") << QStringList {"--token-lifetime", "-1"} << 2 << "--token-lifetime";
    QTest::newRow("unknown option") << QStringList {"--colour"} << 2 << "colour";
    QTest::newRow("stray argument") << QStringList {"extra"} << 2 << "extra";
    QTest::newRow("authority file without a name") << QStringList {"--ca-out", ""} << 2 << "--ca-out";
    QTest::newRow("authority file in a missing folder")
        << QStringList {"--ca-out", "/nonexistent/standin-ca.pem"} << 1 << "/nonexistent/standin-ca.pem";
    QTest::newRow("missing cascade") << QStringList {"--face-cascade", "/nonexistent.xml"} << 1
                                     << "/nonexistent.xml";
}

void tst_FaceStandin::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    QProcess process;
    process.start(QStringLiteral(FACESTANDIN_PATH), arguments);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    // Both streams are searched, because the expected text may come on either of them.
    const QString output
        = QString::fromLocal8Bit(process.readAllStandardOutput() + process.readAllStandardError());
    QVERIFY2(output.contains(says), qPrintable(output));
}

void tst_FaceStandin::endsOnSignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void tst_FaceStandin::endsOnSignal()
{
#ifndef Q_OS_UNIX
    QSKIP("POSIX signals");
#else
    QFETCH(int, signal);
    QProcess process;
    int http = 0, https = 0;
    QVERIFY(start(process, {}, &http, &https));
    ::kill(pid_t(process.processId()), signal);
    QVERIFY(process.waitForFinished(10000));
    // A signal must lead to a normal exit with code 0, not death by the signal, and "stopped" must
    // appear in the output.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(process.readAllStandardOutput().contains("stopped"));
#endif
}

// This runs the tests under a QCoreApplication, with no GUI application created.
QTEST_GUILESS_MAIN(tst_FaceStandin)
#include "tst_facestandin.moc"
