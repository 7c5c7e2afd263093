#include "cloud/BaiduHttpTransport.h"
#include "cloud/http/HttpClient.h"
#include "cloud/http/LoggedUrl.h"
#include "cloud/http/TlsPolicy.h"
#include "tests/testlib/LocalHttpServer.h"
#include "tests/testlib/LogCapture.h"
#include "tests/testlib/TestAuthority.h"

#include <QDir>
#include <QFile>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Verified HTTPS for both clients, the Qt one (settings server, validation
// service) and the libcurl one (face API): real TLS servers on 127.0.0.1 with
// certificates from test authorities, the deployer's among them in caFile.
class TestTlsPolicy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void verification_data();
    void verification();
    void unusableAuthorityFile_data();
    void unusableAuthorityFile();
    void systemAuthoritiesStay();
    void faceApiReachLogged();
    void refusalNamesIssuerAndTrustedAuthorities_data();
    void refusalNamesIssuerAndTrustedAuthorities();
    void loggedUrl_data();
    void loggedUrl();

private:
    // Sends one request as `client` names it; 0 when it succeeded.
    int request(const QString &client, LocalHttpServer &server, QByteArray *reply) const;
    bool serve(const QString &name, const QSslCertificate &certificate, const QSslKey &key);

    QTemporaryDir dir;
    QString authorityFile; // the deployer's caFile: two authorities
    QStringList trustedNames; // theirs
    QString strangerName; // the unknown authority's
    std::map<QString, std::unique_ptr<LocalHttpServer>> servers;
};

namespace {

// What must never reach the log.
const QString secret = QStringLiteral("SECRET-4711");

} // namespace

bool TestTlsPolicy::serve(const QString &name, const QSslCertificate &certificate, const QSslKey &key)
{
    auto server = std::make_unique<LocalHttpServer>();
    if (!server->listenTls(certificate, key))
        return false;
    server->setResponse("/service", LocalHttpResponse::json(R"({"ok":true})"));
    servers[name] = std::move(server);
    return true;
}

void TestTlsPolicy::initTestCase()
{
    if (!QSslSocket::supportsSsl())
        QSKIP("Qt has no TLS back end here");
    QVERIFY(dir.isValid());
    QString error;
    TestAuthority deployer, second, stranger;
    QSslCertificate certificate;
    QSslKey key;
    QVERIFY2(deployer.make(&error) && second.make(&error) && stranger.make(&error), qPrintable(error));

    QVERIFY2(deployer.issue(QStringLiteral("IP:127.0.0.1"), &certificate, &key, &error), qPrintable(error));
    QVERIFY(serve(QStringLiteral("deployer's authority"), certificate, key));
    QVERIFY2(second.issue(QStringLiteral("IP:127.0.0.1"), &certificate, &key, &error), qPrintable(error));
    QVERIFY(serve(QStringLiteral("second authority of caFile"), certificate, key));
    QVERIFY2(stranger.issue(QStringLiteral("IP:127.0.0.1"), &certificate, &key, &error), qPrintable(error));
    QVERIFY(serve(QStringLiteral("unknown authority"), certificate, key));
    QVERIFY2(deployer.issue(QStringLiteral("DNS:elsewhere.example"), &certificate, &key, &error),
        qPrintable(error));
    QVERIFY(serve(QStringLiteral("another host name"), certificate, key));
    QVERIFY2(LocalHttpServer::makeTestCertificate(&certificate, &key, &error), qPrintable(error));
    QVERIFY(serve(QStringLiteral("self-signed"), certificate, key));

    // Two authorities in one file, as a deployer may keep them.
    authorityFile = dir.filePath(QStringLiteral("authorities.pem"));
    QFile file(authorityFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(deployer.certificate().toPem() + second.certificate().toPem());
    trustedNames = QStringList {
        deployer.certificate().subjectDisplayName(), second.certificate().subjectDisplayName()};
    strangerName = stranger.certificate().subjectDisplayName();
}

void TestTlsPolicy::cleanup()
{
    TlsPolicy::set(true, QString());
}

int TestTlsPolicy::request(const QString &client, LocalHttpServer &server, QByteArray *reply) const
{
    // Secrets travel in the query, as the clients' real requests carry them.
    const QString url = server.url(QStringLiteral("/service?accessKey=%1&sign=%1").arg(secret));
    const QByteArray body = R"({"image":"abc"})";
    if (client == QLatin1String("Qt get")) {
        HttpClient http;
        return http.get(url, reply, 10000);
    }
    if (client == QLatin1String("Qt postJson")) {
        HttpClient http;
        return http.postJson(url, &body, {{QStringLiteral("token"), secret}}, reply, 10000);
    }
    BaiduHttpTransport transport;
    const BaiduParameters parameters {{"access_token", secret.toStdString()}};
    std::string text;
    const int code = transport.post(
        server.url(QStringLiteral("/service")).toStdString(), &parameters, body.toStdString(), &text);
    *reply = QByteArray::fromStdString(text);
    return code;
}

void TestTlsPolicy::refusalNamesIssuerAndTrustedAuthorities_data()
{
    QTest::addColumn<QString>("client");

    QTest::newRow("Qt get") << "Qt get";
    QTest::newRow("Qt postJson") << "Qt postJson";
    QTest::newRow("libcurl") << "libcurl";
}

// A caFile of another authority (a stand-in's of an earlier start, say) is
// seen at once: the refusal names the certificate's issuer beside caFile and
// the names of its authorities, and says the system's are used too.
void TestTlsPolicy::refusalNamesIssuerAndTrustedAuthorities()
{
    QFETCH(QString, client);

    TlsPolicy::set(true, authorityFile);
    LocalHttpServer &target = *servers.at(QStringLiteral("unknown authority"));
    LogCapture log;
    QByteArray reply;
    QVERIFY(request(client, target, &reply) != 0);
    const QStringList said = log.linesWith(QStringLiteral("https://127.0.0.1:%1/service").arg(target.port()))
                                 .filter(strangerName);
    QCOMPARE(said.size(), 1);
    const QString line = said.first();
    QVERIFY2(line.contains(QStringLiteral("issued by"))
            && line.contains(QStringLiteral("caFile ") + authorityFile)
            && line.contains(QStringLiteral("the system's authorities")),
        qPrintable(line));
    for (const QString &name : trustedNames)
        QVERIFY2(line.contains(QLatin1Char('"') + name + QLatin1Char('"')), qPrintable(line));
}

void TestTlsPolicy::verification_data()
{
    QTest::addColumn<QString>("client");
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("verify");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("reason"); // in the log of a refusal

    QTest::newRow("Qt get: deployer's authority") << "Qt get"
                                                  << "deployer's authority" << true << true << QString();
    QTest::newRow("Qt get: second authority of caFile")
        << "Qt get"
        << "second authority of caFile" << true << true << QString();
    QTest::newRow("Qt get: unknown authority")
        << "Qt get"
        << "unknown authority" << true << false << "issuer certificate of a locally looked up certificate";
    QTest::newRow("Qt get: self-signed") << "Qt get"
                                         << "self-signed" << true << false << "self-signed, and untrusted";
    QTest::newRow("Qt get: another host name")
        << "Qt get"
        << "another host name" << true << false << "host name did not match";
    QTest::newRow("Qt get: tlsVerify=0, unknown authority")
        << "Qt get"
        << "unknown authority" << false << true << QString();

    QTest::newRow("Qt postJson: deployer's authority") << "Qt postJson"
                                                       << "deployer's authority" << true << true << QString();
    QTest::newRow("Qt postJson: second authority of caFile")
        << "Qt postJson"
        << "second authority of caFile" << true << true << QString();
    QTest::newRow("Qt postJson: unknown authority")
        << "Qt postJson"
        << "unknown authority" << true << false << "issuer certificate of a locally looked up certificate";
    QTest::newRow("Qt postJson: self-signed")
        << "Qt postJson"
        << "self-signed" << true << false << "self-signed, and untrusted";
    QTest::newRow("Qt postJson: another host name")
        << "Qt postJson"
        << "another host name" << true << false << "host name did not match";
    QTest::newRow("Qt postJson: tlsVerify=0, unknown authority")
        << "Qt postJson"
        << "unknown authority" << false << true << QString();

    QTest::newRow("libcurl: deployer's authority") << "libcurl"
                                                   << "deployer's authority" << true << true << QString();
    QTest::newRow("libcurl: second authority of caFile")
        << "libcurl"
        << "second authority of caFile" << true << true << QString();
    QTest::newRow("libcurl: unknown authority")
        << "libcurl"
        << "unknown authority" << true << false << "unable to get local issuer certificate";
    QTest::newRow("libcurl: self-signed") << "libcurl"
                                          << "self-signed" << true << false << "self-signed certificate";
    QTest::newRow("libcurl: another host name")
        << "libcurl"
        << "another host name" << true << false
        << "no alternative certificate subject name matches target host name";
    QTest::newRow("libcurl: tlsVerify=0, unknown authority")
        << "libcurl"
        << "unknown authority" << false << true << QString();
}

void TestTlsPolicy::verification()
{
    QFETCH(QString, client);
    QFETCH(QString, server);
    QFETCH(bool, verify);
    QFETCH(bool, accepted);
    QFETCH(QString, reason);

    TlsPolicy::set(verify, authorityFile);
    LocalHttpServer &target = *servers.at(server);
    const int before = target.requestCount();
    LogCapture log;
    QByteArray reply;
    const int result = request(client, target, &reply);

    if (accepted) {
        QCOMPARE(result, 0);
        QCOMPARE(reply, QByteArray(R"({"ok":true})"));
        QCOMPARE(target.requestCount(), before + 1);
    } else {
        QVERIFY(result != 0);
        QVERIFY(reply.isEmpty());
        // Nothing of the request, its secrets least of all, reached the server.
        QCOMPARE(target.requestCount(), before);
        const QString address = QStringLiteral("https://127.0.0.1:%1/service").arg(target.port());
        const QStringList said = log.linesWith(address);
        QVERIFY2(!said.filter(reason).isEmpty(), qPrintable(log.lines().join(QLatin1Char('\n'))));
    }
    QVERIFY2(log.linesWith(secret).isEmpty(), qPrintable(log.linesWith(secret).join(QLatin1Char('\n'))));
}

void TestTlsPolicy::unusableAuthorityFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // empty: the name is left as it is

    QTest::newRow("missing") << "missing.pem" << QByteArray();
    QTest::newRow("a folder") << "folder" << QByteArray();
    QTest::newRow("no certificate") << "notes.pem" << QByteArray("the authority comes next week\n");
    QTest::newRow("a broken certificate")
        << "broken.pem"
        << QByteArray("-----BEGIN CERTIFICATE-----\nMIIBnotbase64!!\n-----END CERTIFICATE-----\n");
}

void TestTlsPolicy::unusableAuthorityFile()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);

    const QString path = dir.filePath(name);
    if (name == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (!content.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    LogCapture log;
    TlsPolicy::set(true, path);
    const QStringList warned = log.linesWith(path);
    QCOMPARE(warned.size(), 1);
    QVERIFY2(
        warned.first().contains(QStringLiteral("system's authorities only")), qPrintable(warned.first()));
    QVERIFY(TlsPolicy::verifies());
    QVERIFY(TlsPolicy::extraAuthorities().isEmpty());

    // Still verified, against the system's authorities, which do not know the
    // deployer's; and the file's absence breaks nothing else.
    QByteArray reply;
    LocalHttpServer &deployer = *servers.at(QStringLiteral("deployer's authority"));
    QCOMPARE(
        request(QStringLiteral("Qt get"), deployer, &reply), int(QNetworkReply::SslHandshakeFailedError));
    QCOMPARE(request(QStringLiteral("libcurl"), deployer, &reply), 60); // CURLE_PEER_FAILED_VERIFICATION
}

void TestTlsPolicy::systemAuthoritiesStay()
{
    TlsPolicy::set(true, authorityFile);
    QCOMPARE(TlsPolicy::extraAuthorities().size(), 2);
    const QList<QSslCertificate> trusted
        = TlsPolicy::applied(QSslConfiguration::defaultConfiguration()).caCertificates();
    for (const QSslCertificate &system : QSslConfiguration::systemCaCertificates())
        QVERIFY2(trusted.contains(system), qPrintable(system.subjectDisplayName()));
    for (const QSslCertificate &extra : TlsPolicy::extraAuthorities())
        QVERIFY(trusted.contains(extra));
}

// The run log says how the face API was reached: at its first answer, and at
// the first after its address or the trust in it changed; nothing of the path
// or query. A refused server was not reached.
void TestTlsPolicy::faceApiReachLogged()
{
    const QString libcurl = QStringLiteral("libcurl");
    LocalHttpServer &deployer = *servers.at(QStringLiteral("deployer's authority"));
    LocalHttpServer &second = *servers.at(QStringLiteral("second authority of caFile"));
    LocalHttpServer &stranger = *servers.at(QStringLiteral("unknown authority"));
    LocalHttpServer plain;
    QVERIFY(plain.listen());
    plain.setResponse("/service", LocalHttpResponse::json(R"({"ok":true})"));
    QByteArray reply;
    TlsPolicy::set(true, authorityFile);
    QCOMPARE(request(libcurl, second, &reply), 0);

    LogCapture log;
    QCOMPARE(request(libcurl, deployer, &reply), 0);
    QCOMPARE(request(libcurl, deployer, &reply), 0);
    QVERIFY(request(libcurl, stranger, &reply) != 0);
    TlsPolicy::set(false, authorityFile);
    QCOMPARE(request(libcurl, deployer, &reply), 0);
    QCOMPARE(request(libcurl, plain, &reply), 0);

    const QString address = QStringLiteral("https://127.0.0.1:%1").arg(deployer.port());
    const QStringList expected {
        QStringLiteral("face API: %1 reached over HTTPS, its certificate verified against the system's "
                       "authorities and those of caFile %2: \"%3\", \"%4\"")
            .arg(address, authorityFile, trustedNames.at(0), trustedNames.at(1)),
        QStringLiteral("face API: %1 reached over HTTPS without verifying its certificate (tlsVerify=0)")
            .arg(address),
        QStringLiteral("face API: http://127.0.0.1:%1 reached over plain HTTP, unencrypted")
            .arg(plain.port()),
    };
    const QStringList said = log.linesWith(QStringLiteral(" reached "));
    QCOMPARE(said.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(
            said.at(i).endsWith(expected.at(i)), qPrintable(said.at(i) + QLatin1Char('\n') + expected.at(i)));
}

void TestTlsPolicy::loggedUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("logged");

    QTest::newRow("query") << "https://valid.example:8443/auth?accessKey=K&sign=S"
                           << "https://valid.example:8443/auth";
    QTest::newRow("user and password") << "https://user:pass@valid.example/valid/detect"
                                       << "https://valid.example/valid/detect";
    QTest::newRow("fragment") << "http://127.0.0.1:7001/check#token=T"
                              << "http://127.0.0.1:7001/check";
    QTest::newRow("no URL") << "accessKey=K"
                            << "(an address that is no URL)";
}

void TestTlsPolicy::loggedUrl()
{
    QFETCH(QString, url);
    QFETCH(QString, logged);
    QCOMPARE(LoggedUrl::of(url), logged);
}

QTEST_GUILESS_MAIN(TestTlsPolicy)
#include "tst_tlspolicy.moc"
