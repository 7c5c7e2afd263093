#include "face/FacePageInterface.h"
#include "tests/testlib/ProgramCopy.h"
#include "tests/testlib/WsTestClient.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

// The face library as the running program loads it: not for cards, the
// settings or the status, but once the face page is needed; and when it cannot
// serve (missing, refused, broken, of another build), the face page says why,
// version 2 pages get UNAVAILABLE, and the card service goes on.
class tst_FaceLibrary : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void loadedOnlyForTheFacePage();
    void unusableLibrary_data();
    void unusableLibrary();

private:
    QStringList mappedFiles() const;
    bool maps(const QString &pattern) const;
    void startProgram();

    QScopedPointer<ProgramCopy> copy;
};

namespace {

const QString faceLibrary = QStringLiteral("libTolvaneFace.so");
// What the face stack brings into the process; the first one is ours.
const QStringList faceStack {QStringLiteral("libTolvaneFace\\.so"), QStringLiteral("libopencv_"),
    QStringLiteral("libcurl"), QStringLiteral("libjsoncpp")};

QJsonObject parsed(const QString &message)
{
    return QJsonDocument::fromJson(message.toUtf8()).object();
}

} // namespace

void tst_FaceLibrary::initTestCase()
{
#ifndef Q_OS_LINUX
    QSKIP("/proc only");
#endif
}

void tst_FaceLibrary::init()
{
    copy.reset(new ProgramCopy);
    QVERIFY(copy->isValid());
    copy->setChannelMode(QProcess::SeparateChannels);
}

void tst_FaceLibrary::cleanup()
{
    if (copy)
        QCOMPARE(copy->stop(15000), 0);
    copy.reset();
}

void tst_FaceLibrary::startProgram()
{
    // No camera here: videoSource stays the first camera, which is missing.
    QFile setup(copy->binDir() + QStringLiteral("/Setup.ini"));
    QVERIFY(setup.open(QIODevice::WriteOnly));
    setup.write("[base]\nextraPort=0\n");
    setup.close();
    copy->start();
    QVERIFY(copy->waitUntilServing(20000));
}

QStringList tst_FaceLibrary::mappedFiles() const
{
    QFile file(QStringLiteral("/proc/%1/maps").arg(copy->process()->processId()));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList files;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const int slash = line.indexOf('/');
        if (slash >= 0)
            files << QString::fromLocal8Bit(line.mid(slash));
    }
    files.removeDuplicates();
    return files;
}

bool tst_FaceLibrary::maps(const QString &pattern) const
{
    const QRegularExpression expression(pattern);
    for (const QString &file : mappedFiles()) {
        if (expression.match(file).hasMatch())
            return true;
    }
    return false;
}

void tst_FaceLibrary::loadedOnlyForTheFacePage()
{
    startProgram();
    WsTestClient page;
    page.setSubprotocols("tolvane.v2");
    QVERIFY(page.open(10080));
    page.send(QStringLiteral("ID_CARD_RED"));
    page.send(QStringLiteral("TOLVANE_STATUS"));
    QVERIFY(page.waitForMessages(2, 15000));
    // The status is answered at once, the card once read.
    const QJsonObject status = parsed(page.messages.at(0));
    QCOMPARE(status.value(QStringLiteral("type")).toInt(), 0);
    QCOMPARE(status.value(QStringLiteral("collecting")), QJsonValue(false));
    QCOMPARE(parsed(page.messages.at(1)).value(QStringLiteral("type")).toInt(), 1);
    // Cards, the status, the settings and the tray: none of the face stack.
    QVERIFY(maps(QStringLiteral("libTolvaneBase\\.so")));
    for (const QString &library : faceStack)
        QVERIFY2(!maps(library), qPrintable(mappedFiles().join(QLatin1Char('\n'))));

    // A face request needs the face page: everything comes in with it, and the
    // page opens the (missing) camera.
    page.send(QStringLiteral("ID_FACE_RED"));
    QVERIFY(page.waitForMessages(3, 15000));
    QCOMPARE(parsed(page.messages.at(2)).value(QStringLiteral("event")).toString(),
        QStringLiteral("CAMERA_FAILED"));
    for (const QString &library : faceStack)
        QVERIFY2(maps(library), qPrintable(library));
    // One copy of the shared libraries, from the program's folder.
    QStringList base = mappedFiles().filter(QStringLiteral("libTolvaneConfig.so"));
    QCOMPARE(base, QStringList {copy->binDir() + QStringLiteral("/libTolvaneConfig.so")});
    QVERIFY(copy->runLog().contains(
        QStringLiteral("Face library loaded: %1/%2").arg(copy->binDir(), faceLibrary)));
}

void tst_FaceLibrary::unusableLibrary_data()
{
    QTest::addColumn<QString>("replacement"); // what lies in the library's place; empty: nothing
    QTest::addColumn<bool>("groupWritable");
    QTest::addColumn<QString>("headline");
    QTest::addColumn<QString>("reason");

    const QString unusable = QString::fromUtf8("人脸采集组件无法加载,人脸采集暂不可用");
    const QString otherBuild = QString::fromUtf8("人脸采集组件已更新,请重新启动程序");
    QTest::newRow("missing") << QString() << false << unusable
                             << QStringLiteral("libTolvaneFace.so is missing");
    QTest::newRow("not a library") << QStringLiteral("text") << false << unusable
                                   << QStringLiteral("libTolvaneFace.so cannot be loaded");
    QTest::newRow("writable by others")
        << QStringLiteral("own") << true << unusable << QStringLiteral("is writable by group or others");
    QTest::newRow("another interface") << QStringLiteral(OTHER_INTERFACE_LIBRARY) << false << otherBuild
                                       << QStringLiteral("has interface %1, the program %2")
                                              .arg(FaceModule::interfaceNumber + 1)
                                              .arg(FaceModule::interfaceNumber);
    QTest::newRow("another version") << QStringLiteral(OTHER_VERSION_LIBRARY) << false << otherBuild
                                     << QStringLiteral("is of version 0.0.1, the program of version");
}

void tst_FaceLibrary::unusableLibrary()
{
    QFETCH(QString, replacement);
    QFETCH(bool, groupWritable);
    QFETCH(QString, headline);
    QFETCH(QString, reason);

    const QString path = copy->binDir() + QLatin1Char('/') + faceLibrary;
    if (replacement != QLatin1String("own")) {
        QVERIFY(copy->removeFromBin(faceLibrary));
        if (replacement == QLatin1String("text")) {
            QFile text(path);
            QVERIFY(text.open(QIODevice::WriteOnly));
            text.write("not a library\n");
        } else if (!replacement.isEmpty()) {
            QVERIFY(QFile::copy(replacement, path));
        }
    }
    if (groupWritable)
        QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFile::WriteGroup));
    startProgram();

    WsTestClient page;
    page.setSubprotocols("tolvane.v2");
    QVERIFY(page.open(10080));
    page.send(QStringLiteral("ID_FACE_RED"));
    QVERIFY(page.waitForMessages(1, 15000));
    QCOMPARE(page.messages.first(),
        QStringLiteral(R"({"type":3,"request":"ID_FACE_RED","code":"UNAVAILABLE","message":"%1"})")
            .arg(headline));
    // The card service goes on; nothing else came for the face request.
    page.send(QStringLiteral("ID_CARD_RED"));
    QVERIFY(page.waitForMessages(2, 15000));
    QCOMPARE(parsed(page.messages.at(1)).value(QStringLiteral("type")).toInt(), 1);
    QCOMPARE(page.messages.size(), 2);

    // Asked again, the same answer, without another try at loading.
    page.send(QStringLiteral("ID_FACE_RED"));
    QVERIFY(page.waitForMessages(3, 15000));
    QCOMPARE(page.messages.at(2), page.messages.first());

    QTRY_VERIFY(copy->runLog().contains(reason));
    QCOMPARE(copy->runLog().count(QStringLiteral("Face library unusable")), 1);
    QVERIFY(!maps(QStringLiteral("libopencv_")));
    QCOMPARE(copy->stop(15000), 0);
    const QString errors = QString::fromLocal8Bit(copy->process()->readAllStandardError());
    QVERIFY2(errors.contains(QStringLiteral("the face page cannot work")) && errors.contains(reason),
        qPrintable(errors));
}

QTEST_GUILESS_MAIN(tst_FaceLibrary)
#include "tst_facelibrary.moc"
