#include "config/Settings.h"
#include "config/SettingsDocument.h"
#include "config/SettingsRefresher.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <iterator>

namespace {

// Where a key stands and what it holds, as a document lists it.
struct Listed
{
    QString group;
    QString fallback;
    QString fromServer; // "yes", "no"; empty where the document does not say
    bool operator==(const Listed &other) const
    {
        return group == other.group && fallback == other.fallback && fromServer == other.fromServer;
    }
};

QMap<QString, Listed> tableEntries(bool withServer)
{
    QMap<QString, Listed> entries;
    for (const Settings::Key &entry : Settings::keys)
        entries.insert(QLatin1String(entry.name),
            {QLatin1String(entry.group), QString::fromUtf8(entry.fallback),
                withServer ? QString::fromLatin1(entry.fromServer ? "yes" : "no") : QString()});
    return entries;
}

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Every value the loader sets, as text, in the table's order.
QStringList loadedValues()
{
    QStringList values;
    for (const Settings::Key &entry : Settings::keys)
        values << entry.current();
    return values;
}

// The keys as the settings file lists them.
QStringList fileOrder(const QString &text)
{
    QStringList names;
    const QRegularExpression key(QStringLiteral(R"(^;(\w+)=)"), QRegularExpression::MultilineOption);
    for (auto match = key.globalMatch(text); match.hasNext();)
        names << match.next().captured(1);
    return names;
}

// A key of every kind, all of them replaced by the settings server: a table
// of the test's own, since the program's keeps the settings server away from
// most kinds.
SettingValue<QString> aText;
SettingValue<QString> aPath;
SettingValue<int> anInteger;
SettingValue<int> aSwitch;
SettingValue<int> aCheck;
SettingValue<int> someDays;
SettingValue<int> aPort;

QString textOf(const SettingValue<QString> &value)
{
    return value.get();
}

QString textOf(const SettingValue<int> &value)
{
    return QString::number(value.get());
}

#define TEST_KEY(name, kind, fallback)                                                                       \
    {                                                                                                        \
        "base", #name, Settings::Kind::kind, fallback, true, &name, "", Settings::applyByKind,               \
            [] { return textOf(name); }                                                                      \
    }
const Settings::Key everyKind[] = {
    TEST_KEY(aText, Text, "fallback"),
    TEST_KEY(aPath, Path, ""),
    TEST_KEY(anInteger, Integer, "1"),
    TEST_KEY(aSwitch, Switch, "0"),
    TEST_KEY(aCheck, OnUnlessZero, "1"),
    TEST_KEY(someDays, Days, "1"),
    TEST_KEY(aPort, Port, "10081"),
};
#undef TEST_KEY

} // namespace

// The one table of Setup.ini's keys against what reads, writes and documents them.
class tst_SettingKeys : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void loaderDefaultsAreTheTables();
    void settingsServerReplacesTheMarkedKeys();
    void settingsServerValueOfEveryKind_data();
    void settingsServerValueOfEveryKind();
    void readmeDocumentsEveryKey();
    void sampleFileListsEveryKey();

private:
    QScopedPointer<QTemporaryDir> dir;
    QString path;
};

void tst_SettingKeys::init()
{
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    path = dir->filePath(QStringLiteral("Setup.ini"));
    Settings::setSettingsFilePath(path);
}

void tst_SettingKeys::cleanup()
{
    Settings::setSettingsFilePath(QString());
}

// Without a file the loader gives what a file holding every default gives.
void tst_SettingKeys::loaderDefaultsAreTheTables()
{
    Settings::loadSettings();
    const QStringList withoutFile = loadedValues();
    {
        QSettings file(path, QSettings::IniFormat);
        file.setIniCodec("UTF-8");
        for (const Settings::Key &entry : Settings::keys)
            file.setValue(QLatin1String(entry.group) + QLatin1Char('/') + QLatin1String(entry.name),
                QString::fromUtf8(entry.fallback));
    }
    // Something else first, so that the second load has to set every value.
    Settings::setSettingsFilePath(dir->filePath(QStringLiteral("other.ini")));
    Settings::writeSettings({{QStringLiteral("base"), QStringLiteral("collectTimer"), 7},
        {QStringLiteral("face"), QStringLiteral("width"), QStringLiteral("1|2")}});
    Settings::loadSettings();
    QVERIFY(loadedValues() != withoutFile);
    Settings::setSettingsFilePath(path);
    Settings::loadSettings();
    QCOMPARE(loadedValues(), withoutFile);
}

void tst_SettingKeys::settingsServerReplacesTheMarkedKeys()
{
    // Empty objects: the refresher writes every key it knows, with its fallback.
    QVERIFY(
        SettingsRefresher::applyDocument(R"({"base": {}, "face": {}})", QStringLiteral("http://h/f.json")));
    QSettings file(path, QSettings::IniFormat);
    QStringList written = file.allKeys();
    written.sort();
    QStringList marked;
    for (const Settings::Key &entry : Settings::keys) {
        if (entry.fromServer)
            marked << QLatin1String(entry.group) + QLatin1Char('/') + QLatin1String(entry.name);
    }
    marked.sort();
    QCOMPARE(written, marked);
    // What opens the program to others or changes whom it trusts stays the
    // deployer's and the clerk's.
    for (const char *local : {"tlsVerify", "caFile", "listenAddress", "allowedOrigins", "extraPort",
             "consentAllowed", "consentRefused"})
        QVERIFY2(!Settings::key(local)->fromServer, local);
}

void tst_SettingKeys::settingsServerValueOfEveryKind_data()
{
    QTest::addColumn<QByteArray>("member");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    QTest::newRow("text") << QByteArray(R"("aText": "given")") << "aText"
                          << "given";
    QTest::newRow("text, not a string") << QByteArray(R"("aText": 7)") << "aText"
                                        << "fallback";
    QTest::newRow("path, trimmed") << QByteArray(R"("aPath": " /etc/ca.pem ")") << "aPath"
                                   << "/etc/ca.pem";
    QTest::newRow("integer") << QByteArray(R"("anInteger": 3)") << "anInteger"
                             << "3";
    QTest::newRow("integer, a string") << QByteArray(R"("anInteger": "3")") << "anInteger"
                                       << "2";
    QTest::newRow("switch on") << QByteArray(R"("aSwitch": 1)") << "aSwitch"
                               << "1";
    QTest::newRow("switch on, as text") << QByteArray(R"("aSwitch": "1")") << "aSwitch"
                                        << "1";
    QTest::newRow("switch, another number") << QByteArray(R"("aSwitch": 2)") << "aSwitch"
                                            << "0";
    QTest::newRow("switch, missing") << QByteArray(R"("other": 1)") << "aSwitch"
                                     << "0";
    QTest::newRow("on unless zero: zero") << QByteArray(R"("aCheck": 0)") << "aCheck"
                                          << "0";
    QTest::newRow("on unless zero: a mistake") << QByteArray(R"("aCheck": true)") << "aCheck"
                                               << "1";
    QTest::newRow("days") << QByteArray(R"("someDays": 7)") << "someDays"
                          << "7";
    QTest::newRow("days, as text") << QByteArray(R"("someDays": "0")") << "someDays"
                                   << "0";
    QTest::newRow("days, negative") << QByteArray(R"("someDays": -1)") << "someDays"
                                    << "1";
    QTest::newRow("days, a fraction") << QByteArray(R"("someDays": 2.5)") << "someDays"
                                      << "1";
    QTest::newRow("port") << QByteArray(R"("aPort": 10090)") << "aPort"
                          << "10090";
    QTest::newRow("port zero: off") << QByteArray(R"("aPort": 0)") << "aPort"
                                    << "0";
    QTest::newRow("port, too large") << QByteArray(R"("aPort": 70000)") << "aPort"
                                     << "10081";
    QTest::newRow("port, null") << QByteArray(R"("aPort": null)") << "aPort"
                                << "10081";
}

// Each kind reads the settings server's JSON its own way, as it reads the
// file's text: a port is no integer of 2.
void tst_SettingKeys::settingsServerValueOfEveryKind()
{
    QFETCH(QByteArray, member);
    QFETCH(QString, key);
    QFETCH(QString, expected);

    QVERIFY(SettingsRefresher::applyDocument("{\"base\": {" + member + "}}",
        QStringLiteral("http://h/f.json"), everyKind, int(std::size(everyKind))));
    for (const Settings::Key &entry : everyKind) {
        if (QLatin1String(entry.name) == key)
            QCOMPARE(entry.current(), expected);
    }
}

// README.md's table: | `key` | group | type | `default` or empty | yes or no | what it does |,
// read here on its own and then held to what the table of keys writes.
void tst_SettingKeys::readmeDocumentsEveryKey()
{
    const QString readme = readText(QStringLiteral(TOLVANE_README));
    const int start = readme.indexOf(QStringLiteral("\n## Every setting"));
    QVERIFY2(start >= 0, "README.md has no section \"Every setting\"");
    const int end = readme.indexOf(QStringLiteral("\n## "), start + 1);
    const QString section = readme.mid(start, end < 0 ? -1 : end - start);
    QMap<QString, Listed> listed;
    const QRegularExpression row(
        QStringLiteral(R"(^\| `(\w+)` \| (\w+) \| \w+ \| (?:`([^`]*)`|empty) \| (yes|no) \| .+\|$)"),
        QRegularExpression::MultilineOption);
    for (auto match = row.globalMatch(section); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        QVERIFY2(!listed.contains(found.captured(1)), qPrintable(found.captured(1)));
        // README writes a "|" in a table cell as "\|".
        QString fallback = found.captured(3);
        fallback.replace(QStringLiteral("\\|"), QStringLiteral("|"));
        listed.insert(found.captured(1), {found.captured(2), fallback, found.captured(4)});
    }
    QCOMPARE(listed.keys(), tableEntries(true).keys());
    QCOMPARE(listed, tableEntries(true));
    QVERIFY2(Settings::withReadmeTable(readme) == readme,
        "README.md's table of settings is not the one the keys write: "
        "cmake --build build --target settings-doc");
}

// The package's Setup.ini: every key in its group, commented out at its default.
void tst_SettingKeys::sampleFileListsEveryKey()
{
    QMap<QString, Listed> listed;
    QString group;
    for (const QString &line : readText(QStringLiteral(TOLVANE_SAMPLE_SETTINGS)).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch header
            = QRegularExpression(QStringLiteral(R"(^\[(\w+)\]$)")).match(line);
        if (header.hasMatch())
            group = header.captured(1);
        const QRegularExpressionMatch key
            = QRegularExpression(QStringLiteral(R"(^;(\w+)=(.*)$)")).match(line);
        if (key.hasMatch())
            listed.insert(key.captured(1), {group, key.captured(2), QString()});
    }
    QCOMPARE(listed.keys(), tableEntries(false).keys());
    QCOMPARE(listed, tableEntries(false));
    // In the table's order.
    QStringList names;
    for (const Settings::Key &entry : Settings::keys)
        names << QLatin1String(entry.name);
    QCOMPARE(fileOrder(readText(QStringLiteral(TOLVANE_SAMPLE_SETTINGS))), names);
}

QTEST_GUILESS_MAIN(tst_SettingKeys)
#include "tst_settingkeys.moc"
