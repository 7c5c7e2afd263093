/*
 * Tests the loader and writer of Setup.ini through Settings' static functions and the values they
 * set. Before each test, init points Settings at a Setup.ini in a fresh temporary folder, and
 * cleanup clears that path again. Loader tests write INI text, call loadSettings, then read a
 * setting by name through current(). The comparison is between QVariants built from each getter's
 * own type. Writer tests call writeSetting or writeSettings and then read the file back, through
 * QSettings or as raw bytes, to see what changed and what stayed. A path must be set before any
 * load or write, and values are only current after a loadSettings call.
 */
#include "config/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// Every setting by the name it has in the file's documentation and the code.
QVariant current(const QString &name)
{
    // Built once, on the first call. Each lambda calls the getter when it is looked up, so it sees
    // the state left by the latest loadSettings rather than the state at first use.
    static const QHash<QString, std::function<QVariant()>> values {
        {"fileUrl", [] { return QVariant(Settings::fileUrl.get()); }},
        {"checkUrl", [] { return QVariant(Settings::checkUrl.get()); }},
        {"authUrl", [] { return QVariant(Settings::authUrl.get()); }},
        {"validUrl", [] { return QVariant(Settings::validUrl.get()); }},
        {"accessKeyValue", [] { return QVariant(Settings::accessKeyValue.get()); }},
        {"accessSecretValue", [] { return QVariant(Settings::accessSecretValue.get()); }},
        {"collectTimer", [] { return QVariant(Settings::collectTimer.get()); }},
        {"verifyType", [] { return QVariant(Settings::verifyType.get()); }},
        {"videoIndex", [] { return QVariant(Settings::videoIndex.get()); }},
        {"extraPort", [] { return QVariant(Settings::extraPort.get()); }},
        {"faceApiUrl", [] { return QVariant(Settings::faceApiUrl.get()); }},
        {"videoSource", [] { return QVariant(Settings::videoSource.get()); }},
        {"listenAddress", [] { return QVariant(Settings::listenAddress.get()); }},
        {"allowedOrigins", [] { return QVariant(Settings::allowedOrigins.get()); }},
        {"occlusionMax", [] { return QVariant(Settings::occlusionMax.get()); }},
        {"illuminationMin", [] { return QVariant(Settings::illuminationMin.get()); }},
        {"illuminationMax", [] { return QVariant(Settings::illuminationMax.get()); }},
        {"blurMax", [] { return QVariant(Settings::blurMax.get()); }},
        {"widthMin", [] { return QVariant(Settings::widthMin.get()); }},
        {"widthMax", [] { return QVariant(Settings::widthMax.get()); }},
        {"heightMin", [] { return QVariant(Settings::heightMin.get()); }},
        {"heightMax", [] { return QVariant(Settings::heightMax.get()); }},
        {"leftMin", [] { return QVariant(Settings::leftMin.get()); }},
        {"leftMax", [] { return QVariant(Settings::leftMax.get()); }},
        {"topMin", [] { return QVariant(Settings::topMin.get()); }},
        {"topMax", [] { return QVariant(Settings::topMax.get()); }},
        {"rotationMin", [] { return QVariant(Settings::rotationMin.get()); }},
        {"rotationMax", [] { return QVariant(Settings::rotationMax.get()); }},
    };
    // A name not in the table gives an invalid QVariant, so a misspelt name in a data row fails
    // the comparison instead of crashing.
    const auto found = values.constFind(name);
    return found == values.constEnd() ? QVariant() : found.value()();
}

} // namespace

// Holds one temporary folder per test and the Setup.ini path inside it. Test functions with a
// matching _data function run once per data row.
class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls init before each test function, once per data row for data-driven ones. Every
    // test therefore starts with an empty folder and no Setup.ini in it.
    void init();
    // Clearing the path makes Settings fall back to its default location, so no test's temporary
    // path leaks into the next one.
    void cleanup();

    void defaultPathIsProgramFolder();
    void noFileGivesDefaults_data();
    void noFileGivesDefaults();
    void loader_data();
    void loader();
    void extraPortThatIsNoPortKeepsTheDefault_data();
    void extraPortThatIsNoPortKeepsTheDefault();
    void readSettingsGroupPattern();
    void writerKeepsOtherKeys();
    void writerKeepsTheFilesMode();
    void writerFeedsTheLoader();
    void writeFailureIsLogged();
    void storedObjectIsNeitherReadNorLost();
    void userFileWinsAndTakesTheWrites();

private:
    // Truncates any earlier content, so a test's file holds exactly the bytes given.
    void writeFile(const QByteArray &text);

    // Resetting the pointer in init deletes the previous QTemporaryDir, which removes its folder
    // and files by default.
    QScopedPointer<QTemporaryDir> dir;
    QString path;
};

void TestSettings::init()
{
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    // Only a path: nothing is created here, and the no-file tests depend on that.
    path = dir->filePath(QStringLiteral("Setup.ini"));
    Settings::setSettingsFilePath(path);
}

void TestSettings::cleanup()
{
    Settings::setSettingsFilePath(QString());
}

void TestSettings::writeFile(const QByteArray &text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

void TestSettings::defaultPathIsProgramFolder()
{
    // An empty path selects the default, which is Setup.ini next to the executable.
    Settings::setSettingsFilePath(QString());
    QCOMPARE(
        Settings::settingsFilePath(), QCoreApplication::applicationDirPath() + QStringLiteral("/Setup.ini"));
}

void TestSettings::noFileGivesDefaults_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("expected");

    // The defaults the loader sets when no file exists. Ranges stored in the file as "min|max"
    // appear here as separate double values.
    QTest::newRow("fileUrl") << "fileUrl"
                             << QVariant("http://127.0.0.1/pravon/iccardURLTotal/facesetting.json");
    QTest::newRow("checkUrl") << "checkUrl"
                              << QVariant("http://127.0.0.1:7001/dunmere/faceCheck/baiduFaceCheck");
    QTest::newRow("authUrl") << "authUrl" << QVariant("https://127.0.0.1/auth");
    QTest::newRow("validUrl") << "validUrl" << QVariant("https://127.0.0.1/valid/detect");
    QTest::newRow("accessKeyValue") << "accessKeyValue" << QVariant("A79635E563665AB30A250EFD9B8BA6DA");
    QTest::newRow("accessSecretValue") << "accessSecretValue" << QVariant("6EAC1F5AA3223224BC838E47778EDC32");
    QTest::newRow("collectTimer") << "collectTimer" << QVariant(1);
    QTest::newRow("verifyType") << "verifyType" << QVariant(1);
    QTest::newRow("videoIndex") << "videoIndex" << QVariant(0);
    // This default is the same 10081 that the warning for an invalid extraPort names.
    QTest::newRow("extraPort") << "extraPort" << QVariant(10081);
    QTest::newRow("faceApiUrl") << "faceApiUrl" << QVariant(QStringLiteral("https://127.0.0.1"));
    QTest::newRow("videoSource") << "videoSource" << QVariant(QString());
    QTest::newRow("listenAddress") << "listenAddress" << QVariant(QString());
    QTest::newRow("allowedOrigins") << "allowedOrigins" << QVariant(QString());
    QTest::newRow("occlusionMax") << "occlusionMax" << QVariant(0.2);
    QTest::newRow("illuminationMin") << "illuminationMin" << QVariant(80.0);
    QTest::newRow("illuminationMax") << "illuminationMax" << QVariant(300.0);
    QTest::newRow("blurMax") << "blurMax" << QVariant(0.3);
    QTest::newRow("widthMin") << "widthMin" << QVariant(180.0);
    QTest::newRow("widthMax") << "widthMax" << QVariant(300.0);
    QTest::newRow("heightMin") << "heightMin" << QVariant(180.0);
    QTest::newRow("heightMax") << "heightMax" << QVariant(300.0);
    QTest::newRow("leftMin") << "leftMin" << QVariant(200.0);
    QTest::newRow("leftMax") << "leftMax" << QVariant(300.0);
    QTest::newRow("topMin") << "topMin" << QVariant(160.0);
    QTest::newRow("topMax") << "topMax" << QVariant(300.0);
    QTest::newRow("rotationMin") << "rotationMin" << QVariant(-5.0);
    QTest::newRow("rotationMax") << "rotationMax" << QVariant(5.0);
}

// No writeFile call, so loadSettings finds no file at the path set by init.
void TestSettings::noFileGivesDefaults()
{
    QFETCH(QString, name);
    QFETCH(QVariant, expected);

    Settings::loadSettings();
    QCOMPARE(current(name), expected);
    // Defaults are never written.
    QVERIFY(!QFile::exists(path));
}

void TestSettings::loader_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("expected");

    // One file key feeds two settings: "facecount=0.5|0.9" splits at "|", and its second number,
    // 0.9, becomes occlusionMax.
    QTest::newRow("facecount: second number")
        << QByteArray("[face]\nfacecount=0.5|0.9\n") << "occlusionMax" << QVariant(0.9);
    QTest::newRow("blur: second number")
        << QByteArray("[face]\nblur=0.7|0.4\n") << "blurMax" << QVariant(0.4);
    // Without a "|", the whole text is the first number (150) and the second falls to 0.0.
    QTest::newRow("width without |: first")
        << QByteArray("[face]\nwidth=150\n") << "widthMin" << QVariant(150.0);
    QTest::newRow("width without |: second 0")
        << QByteArray("[face]\nwidth=150\n") << "widthMax" << QVariant(0.0);
    // A part that is not a number gives 0.0 on its own side only, so "abc|200" yields min 0.0 and
    // max 200.0.
    QTest::newRow("illumination abc|200: first 0")
        << QByteArray("[face]\nillumination=abc|200\n") << "illuminationMin" << QVariant(0.0);
    QTest::newRow("illumination abc|200: second")
        << QByteArray("[face]\nillumination=abc|200\n") << "illuminationMax" << QVariant(200.0);
    QTest::newRow("rotation negative")
        << QByteArray("[face]\nrotation=-12.5|7\n") << "rotationMin" << QVariant(-12.5);
    QTest::newRow("empty range") << QByteArray("[face]\ntop=\n") << "topMin" << QVariant(0.0);
    // "1|2|3" yields max 2.0, so anything past the second part is not used.
    QTest::newRow("range with three parts")
        << QByteArray("[face]\nheight=1|2|3\n") << "heightMax" << QVariant(2.0);
    // "nan" and "inf" are not taken as numbers, so both sides become 0.0.
    QTest::newRow("nan is no number") << QByteArray("[face]\nleft=nan|inf\n") << "leftMax" << QVariant(0.0);
    // The same key in [face] beats [base], whichever group comes first in the file, as the next
    // row shows.
    QTest::newRow("face wins over base")
        << QByteArray("[base]\nleft=1|2\n[face]\nleft=3|4\n") << "leftMin" << QVariant(3.0);
    QTest::newRow("face wins, file order reversed")
        << QByteArray("[face]\nvideoIndex=4\n[base]\nvideoIndex=2\n") << "videoIndex" << QVariant(4);
    QTest::newRow("videoIndex under base")
        << QByteArray("[base]\nvideoIndex=1\n") << "videoIndex" << QVariant(1);
    QTest::newRow("videoIndex under face")
        << QByteArray("[face]\nvideoIndex=1\n") << "videoIndex" << QVariant(1);
    QTest::newRow("range under base") << QByteArray("[base]\nblur=0|0.6\n") << "blurMax" << QVariant(0.6);
    // Only [base] and [face] are read, so videoIndex keeps its default of 0.
    QTest::newRow("other groups are not read")
        << QByteArray("[extra]\nvideoIndex=5\n") << "videoIndex" << QVariant(0);
    QTest::newRow("collectTimer integer")
        << QByteArray("[base]\ncollectTimer=3\n") << "collectTimer" << QVariant(3);
    // Integer keys do not fall back to their default on bad text: "soon", "2.5" and an empty value
    // all give 0.
    QTest::newRow("collectTimer text gives 0")
        << QByteArray("[base]\ncollectTimer=soon\n") << "collectTimer" << QVariant(0);
    QTest::newRow("verifyType fraction gives 0")
        << QByteArray("[base]\nverifyType=2.5\n") << "verifyType" << QVariant(0);
    QTest::newRow("verifyType empty gives 0")
        << QByteArray("[base]\nverifyType=\n") << "verifyType" << QVariant(0);
    QTest::newRow("fileUrl") << QByteArray(
        "[base]\nfileUrl=http://settings.example:8080/a/facesetting.json\n")
                             << "fileUrl" << QVariant("http://settings.example:8080/a/facesetting.json");
    QTest::newRow("URL with unquoted commas") << QByteArray("[base]\ncheckUrl=http://h/check?a=1,2,3\n")
                                              << "checkUrl" << QVariant("http://h/check?a=1,2,3");
    QTest::newRow("UTF-8 text") << QByteArray("[base]\naccessKeyValue=密钥\n") << "accessKeyValue"
                                << QVariant(QStringLiteral("密钥"));
    QTest::newRow("other keys keep defaults")
        << QByteArray("[base]\nfileUrl=http://h/f.json\n") << "authUrl" << QVariant("https://127.0.0.1/auth");
    QTest::newRow("extraPort") << QByteArray("[base]\nextraPort=10090\n") << "extraPort" << QVariant(10090);
    QTest::newRow("faceApiUrl") << QByteArray("[base]\nfaceApiUrl=http://127.0.0.1:8443\n") << "faceApiUrl"
                                << QVariant(QStringLiteral("http://127.0.0.1:8443"));
    QTest::newRow("videoSource") << QByteArray("[base]\nvideoSource=/tmp/clip.avi\n") << "videoSource"
                                 << QVariant(QStringLiteral("/tmp/clip.avi"));
    QTest::newRow("extraPort 0 for none")
        << QByteArray("[base]\nextraPort=0\n") << "extraPort" << QVariant(0);
    QTest::newRow("listenAddress, one")
        << QByteArray("[base]\nlistenAddress=0.0.0.0\n") << "listenAddress" << QVariant("0.0.0.0");
    // Unquoted commas make a list for QSettings; the text comes back whole.
    QTest::newRow("listenAddress, a list") << QByteArray("[base]\nlistenAddress=127.0.0.1,::1,192.168.1.20\n")
                                           << "listenAddress" << QVariant("127.0.0.1,::1,192.168.1.20");
    QTest::newRow("allowedOrigins, a list")
        << QByteArray("[base]\nallowedOrigins=https://platform.example.gov.cn,null\n") << "allowedOrigins"
        << QVariant("https://platform.example.gov.cn,null");
    // Quotes keep QSettings from splitting the value into a list, and the space after the comma
    // survives.
    QTest::newRow("allowedOrigins, quoted")
        << QByteArray("[base]\nallowedOrigins=\"https://a.example, https://b.example\"\n") << "allowedOrigins"
        << QVariant("https://a.example, https://b.example");
}

void TestSettings::loader()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, name);
    QFETCH(QVariant, expected);

    // The file must exist before loadSettings, which reads it afresh on each call.
    writeFile(ini);
    Settings::loadSettings();
    QCOMPARE(current(name), expected);
}

void TestSettings::extraPortThatIsNoPortKeepsTheDefault_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("shown");
    // "shown" is the raw file text that the warning quotes back; an empty value is shown as "".
    QTest::newRow("text") << QByteArray("[base]\nextraPort=abc\n") << "abc";
    QTest::newRow("above 65535") << QByteArray("[base]\nextraPort=70000\n") << "70000";
    QTest::newRow("negative") << QByteArray("[base]\nextraPort=-1\n") << "-1";
    QTest::newRow("empty") << QByteArray("[base]\nextraPort=\n") << "";
}

void TestSettings::extraPortThatIsNoPortKeepsTheDefault()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, shown);
    writeFile(ini);
    // Registered before loadSettings because the warning comes from that call. QtTest also fails
    // the test if the expected message never appears.
    QTest::ignoreMessage(QtWarningMsg,
        qPrintable(
            QStringLiteral("Setup.ini: extraPort \"%1\" is no TCP port; 10081 is used instead").arg(shown)));
    Settings::loadSettings();
    QCOMPARE(Settings::extraPort.get(), 10081);
}

void TestSettings::readSettingsGroupPattern()
{
    // "widthExtra" checks that an anchored pattern excludes longer names. "[base] width" checks
    // that only the named group is read.
    writeFile("[face]\nwidth=1|2\nheight=3|4\nwidthExtra=5\n[base]\nwidth=9|9\n");

    // Entries already in the hash are overwritten or kept, not cleared: "width" is replaced and
    // "kept" stays.
    QHash<QString, QVariant> table {{"width", "old"}, {"kept", "yes"}};
    Settings::readSettingsGroup(table, QStringLiteral("face"), QStringLiteral("^(width|height)$"));
    QCOMPARE(table.value("width").toString(), QStringLiteral("1|2"));
    QCOMPARE(table.value("height").toString(), QStringLiteral("3|4"));
    QVERIFY(!table.contains("widthExtra"));
    QCOMPARE(table.value("kept").toString(), QStringLiteral("yes"));

    // Case-sensitive, and matched anywhere in the name.
    QHash<QString, QVariant> some;
    Settings::readSettingsGroup(some, QStringLiteral("face"), QStringLiteral("Extra"));
    QCOMPARE(some.keys(), QStringList {"widthExtra"});
    some.clear();
    Settings::readSettingsGroup(some, QStringLiteral("face"), QStringLiteral("WIDTH"));
    QVERIFY(some.isEmpty());

    QHash<QString, QVariant> none;
    // A missing group adds nothing to the hash, even with an empty pattern.
    Settings::readSettingsGroup(none, QStringLiteral("missing"), QString());
    QVERIFY(none.isEmpty());

    // An invalid pattern logs a warning and adds nothing, rather than matching every key.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("not a valid regular expression"));
    Settings::readSettingsGroup(none, QStringLiteral("face"), QStringLiteral("(width"));
    QVERIFY(none.isEmpty());
}

void TestSettings::writerKeepsOtherKeys()
{
    // "myOwnKey" and [tools] are keys the settings table does not know. They must survive a write.
    writeFile("[base]\nfileUrl=http://h/f.json\nmyOwnKey=keep me\n[face]\nblur=0|0.3\n[tools]\nlevel=7\n");

    // writeSetting takes (name, group, value), while writeSettings entries are {group, name,
    // value}.
    Settings::writeSetting(QStringLiteral("blur"), QStringLiteral("face"), QStringLiteral("0|0.8"));
    Settings::writeSetting(QStringLiteral("collectTimer"), QStringLiteral("base"), 2);

    QSettings file(path, QSettings::IniFormat);
    // The same UTF-8 codec the program uses, so non-ASCII values compare equal.
    file.setIniCodec("UTF-8");
    QCOMPARE(file.value("base/myOwnKey").toString(), QStringLiteral("keep me"));
    QCOMPARE(file.value("base/fileUrl").toString(), QStringLiteral("http://h/f.json"));
    QCOMPARE(file.value("tools/level").toInt(), 7);
    QCOMPARE(file.value("face/blur").toString(), QStringLiteral("0|0.8"));
    QCOMPARE(file.value("base/collectTimer").toInt(), 2);
}

// The program makes its new files private; a Setup.ini a deployer made
// readable for others stays so when a value is written.
void TestSettings::writerKeepsTheFilesMode()
{
#ifndef Q_OS_UNIX
    QSKIP("POSIX file modes only");
#else
    writeFile("[base]\nfileUrl=http://h/f.json\n");
    // Gives group and others read access, which a private file would lack.
    const QFile::Permissions readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser
        | QFile::WriteUser | QFile::ReadGroup | QFile::ReadOther;
    QVERIFY(QFile::setPermissions(path, readable));
    // With umask 077, any newly created file loses its group and other bits. If the writer
    // replaced the file without carrying its mode over, the comparison below would fail. The umask
    // is restored right after the single write.
    const mode_t previous = ::umask(077);
    Settings::writeSetting(QStringLiteral("collectTimer"), QStringLiteral("base"), 3);
    ::umask(previous);
    QCOMPARE(QFile::permissions(path), readable);
    // Reloading shows that the write landed in the file the loader reads.
    Settings::loadSettings();
    QCOMPARE(Settings::collectTimer.get(), 3);
#endif
}

void TestSettings::writerFeedsTheLoader()
{
    // Written without a file at first: the writer creates it where the loader looks.
    Settings::writeSetting(
        QStringLiteral("fileUrl"), QStringLiteral("base"), QStringLiteral("http://h:81/a,b.json"));
    // A value with a comma, a range and UTF-8 text are each written as one string and must come
    // back unchanged through the loader.
    Settings::writeSetting(QStringLiteral("facecount"), QStringLiteral("face"), QStringLiteral("0.3|0.6"));
    Settings::writeSetting(QStringLiteral("accessKeyValue"), QStringLiteral("base"), QStringLiteral("钥匙"));
    // An empty range value gives 0.0 for both its min and its max, as checked below.
    Settings::writeSetting(QStringLiteral("width"), QStringLiteral("face"), QString());
    QVERIFY(QFile::exists(path));

    Settings::loadSettings();
    QCOMPARE(Settings::fileUrl.get(), QStringLiteral("http://h:81/a,b.json"));
    QCOMPARE(Settings::occlusionMax.get(), 0.6);
    QCOMPARE(Settings::accessKeyValue.get(), QStringLiteral("钥匙"));
    QCOMPARE(Settings::widthMin.get(), 0.0);
    QCOMPARE(Settings::widthMax.get(), 0.0);
}

void TestSettings::writeFailureIsLogged()
{
    // The folder of the file is a plain file, so nothing can be written there.
    QFile blocker(dir->filePath(QStringLiteral("blocker")));
    // Creates "blocker" as an empty plain file, so "blocker/Setup.ini" can never be created.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Settings::setSettingsFilePath(dir->filePath(QStringLiteral("blocker/Setup.ini")));

    // The warning names the value as "group/key".
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("could not write \"face/blur\""));
    Settings::writeSetting(QStringLiteral("blur"), QStringLiteral("face"), QStringLiteral("0|1"));
}

// Qt would decode "@Variant(…)" through a QDataStream, and this one asks it for
// gigabytes. The key gets its default, the others are read, and a rewrite keeps the
// line as it stands.
void TestSettings::storedObjectIsNeitherReadNorLost()
{
    // A value in QSettings' stored-object form, written raw into the file.
    const QByteArray stored = "accessKeyValue=@Variant(\\0\\0\\0\\x7f\\0\\0\\xf2\\0\\n)";
    writeFile("[base]\nfileUrl=http://h/f.json\n" + stored + "\n[face]\nblur=0|0.5\n");

    // Only this key is refused. The keys before it and the [face] key after it still load, as the
    // next lines check.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("stored object as \"base/accessKeyValue\""));
    Settings::loadSettings();
    QCOMPARE(Settings::fileUrl.get(), QStringLiteral("http://h/f.json"));
    QCOMPARE(Settings::blurMax.get(), 0.5);
    // defaultOf gives the same default the loader falls back to for a value it refuses.
    QCOMPARE(Settings::accessKeyValue.get(), Settings::defaultOf(Settings::accessKeyValue));

    // The expected bytes below show how the rewrite works. The stored line stays as it stands,
    // face/blur is replaced in place, and the new checkUrl is added after the existing [base]
    // lines.
    QVERIFY(
        Settings::writeSettings({{QStringLiteral("face"), QStringLiteral("blur"), QStringLiteral("0|0.7")},
            {QStringLiteral("base"), QStringLiteral("checkUrl"), QStringLiteral("http://c/")}}));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(),
        "[base]\nfileUrl=http://h/f.json\n" + stored + "\ncheckUrl=http://c/\n[face]\nblur=0|0.7\n");
}

// A program installed for all users: its own file first, then the user's,
// whose values win (also over a key of the program file's [face]); the
// settings server's values go to the user's file only.
void TestSettings::userFileWinsAndTakesTheWrites()
{
    const QString userPath = dir->filePath(QStringLiteral("user/Setup.ini"));
    // The user's file lives in its own subfolder so that both files can share the name Setup.ini.
    QVERIFY(QDir().mkpath(dir->filePath(QStringLiteral("user"))));
    writeFile("[base]\ncollectTimer=3\nverifyType=2\ncheckUrl=http://program/check\n[face]\nwidth=100|200\n");
    // A byte snapshot of the program file, compared after the write to prove it was left
    // untouched.
    const QByteArray programFile = [this] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    QFile user(userPath);
    QVERIFY(user.open(QIODevice::WriteOnly));
    user.write("[base]\nverifyType=3\nwidth=150|250\n");
    user.close();
    // Program file first, user file last. As the next line shows, the write target that
    // settingsFilePath reports is the last path.
    Settings::setSettingsFilePaths({path, userPath});
    QCOMPARE(Settings::settingsFilePath(), userPath);

    Settings::loadSettings();
    // collectTimer comes only from the program file and gives 3. verifyType is in both files, and
    // the user's 3 wins over 2.
    QCOMPARE(Settings::collectTimer.get(), 3);
    QCOMPARE(Settings::verifyType.get(), 3);
    QCOMPARE(Settings::checkUrl.get(), QStringLiteral("http://program/check"));
    // The user's [base] width=150|250 beats the program file's [face] width=100|200.
    QCOMPARE(Settings::widthMin.get(), 150.0);
    QCOMPARE(Settings::widthMax.get(), 250.0);
    QHash<QString, QVariant> base;
    // readSettingsGroup merges both files as well: verifyType is 3 from the user's file, and
    // collectTimer is 3 from the program file.
    Settings::readSettingsGroup(base, QStringLiteral("base"), QString());
    QCOMPARE(base.value(QStringLiteral("verifyType")).toInt(), 3);
    QCOMPARE(base.value(QStringLiteral("collectTimer")).toInt(), 3);

    QVERIFY(Settings::writeSettings(
        {{QStringLiteral("base"), QStringLiteral("checkUrl"), QStringLiteral("http://server/check")}}));
    QFile program(path);
    QVERIFY(program.open(QIODevice::ReadOnly));
    QCOMPARE(program.readAll(), programFile);
    Settings::loadSettings();
    QCOMPARE(Settings::checkUrl.get(), QStringLiteral("http://server/check"));
    // After the reload, keys only the program file sets still load from it.
    QCOMPARE(Settings::collectTimer.get(), 3);
}

// Creates a QCoreApplication without a GUI, which applicationDirPath in defaultPathIsProgramFolder
// needs.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
