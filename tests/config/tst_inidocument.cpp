/*
 * Tests IniDocument with QSettings as the reference: it reads files QSettings wrote, writes files
 * QSettings reads back, handles a table of parsing edge cases, keeps lines it does not set byte
 * for byte, scales to 200000 keys and matches QSettings' case rules. Each test builds an
 * IniDocument from bytes, then queries value() and keys(), or calls setValue() and toByteArray()
 * and parses the result again. The one QTemporaryDir holds every file QSettings touches, and tests
 * remove or truncate their file first so rows stay independent.
 */
#include "config/IniDocument.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

// Registers the Reading enum with the meta-type system so that it can be a QTest data column and
// be fetched with QFETCH.
Q_DECLARE_METATYPE(IniDocument::Reading)

// QSettings, Qt's own reader and writer of the format, is the reference here: files
// that it wrote read the same, and what IniDocument writes reads the same to it.
class TestIniDocument : public QObject
{
    Q_OBJECT

private slots:
    void readsWhatQSettingsWrites_data();
    void readsWhatQSettingsWrites();
    void qsettingsReadsWhatItWrites_data();
    void qsettingsReadsWhatItWrites();
    void reads_data();
    void reads();
    void changesOnlyTheLinesItSets();
    void manyKeysAreReadInOnePass();
    void addedLinesStayApartFromAnOpenLastLine_data();
    void addedLinesStayApartFromAnOpenLastLine();
    void namesCompareAsQSettingsCompareThem_data();
    void namesCompareAsQSettingsCompareThem();

private:
    // Lives as long as the test object, so the same file names are reused from row to row.
    QTemporaryDir dir;
};

namespace {

// Checks the type as well as the content, so a list read back as one joined string, or a string
// read as a one-item list, fails; a failed QCOMPARE returns only from this helper, but QtTest has
// already recorded the failure.
void compareText(const QVariant &actual, const QVariant &expected)
{
    if (expected.userType() == QMetaType::QStringList) {
        QCOMPARE(actual.userType(), int(QMetaType::QStringList));
        QCOMPARE(actual.toStringList(), expected.toStringList());
    } else {
        QCOMPARE(actual.userType(), int(QMetaType::QString));
        QCOMPARE(actual.toString(), expected.toString());
    }
}

} // namespace

void TestIniDocument::readsWhatQSettingsWrites_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::newRow("address") << QVariant(QStringLiteral("http://10.1.2.3:8080/a/b.json?x=1&y=2"));
    QTest::newRow("semicolon, comma, equals") << QVariant(QStringLiteral("a;b,c=d"));
    QTest::newRow("blanks around") << QVariant(QStringLiteral("  spaced  "));
    QTest::newRow("quote and backslash") << QVariant(QStringLiteral("say \"hi\" C:\\dir\\"));
    QTest::newRow("control characters") << QVariant(QStringLiteral("line\nbreak\ttab\r\x01\x7f"));
    // The literal is split so that the digit does not extend the \0 escape into an octal number;
    // the explicit length 4 keeps the embedded NUL, giving 'a', NUL, '1', 'b'.
    QTest::newRow("nul before a digit") << QVariant(QString::fromLatin1("a\0"
                                                                        "1b",
        4));
    QTest::newRow("chinese") << QVariant(QStringLiteral("请摘下眼镜|钥匙"));
    QTest::newRow("at sign") << QVariant(QStringLiteral("@home"));
    // A string that starts with @ and looks like a stored object must still read back as Text,
    // because QSettings escapes a leading @ when it writes plain text.
    QTest::newRow("text that looks stored") << QVariant(QStringLiteral("@Variant(\\0\\0\\0\\x7f)"));
    QTest::newRow("empty") << QVariant(QString());
    QTest::newRow("list") << QVariant(
        QStringList {QStringLiteral("a"), QStringLiteral(" b c"), QStringLiteral("d;")});
    // QSettings writes the integer as "7", so it reads back as the text "7", which is why the
    // check below compares with value.toString().
    QTest::newRow("number") << QVariant(7);
}

void TestIniDocument::readsWhatQSettingsWrites()
{
    QFETCH(QVariant, value);
    const QString path = dir.filePath(QStringLiteral("qt.ini"));
    // Removes the previous row's file so that its keys do not carry over into this row.
    QFile::remove(path);
    {
        // The inner block ends the QSettings object, whose destructor writes the file before it is
        // read below.
        QSettings settings(path, QSettings::IniFormat);
        settings.setIniCodec("UTF-8");
        settings.setValue(QStringLiteral("base/other"), QStringLiteral("x"));
        settings.setValue(QStringLiteral("base/key"), value);
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const IniDocument document(file.readAll());

    IniDocument::Reading reading;
    // The third argument reports whether the value was read as text, as a stored object, or was
    // absent.
    const QVariant read = document.value(QStringLiteral("base"), QStringLiteral("key"), &reading);
    QCOMPARE(reading, IniDocument::Reading::Text);
    compareText(read, value.userType() == QMetaType::QStringList ? value : QVariant(value.toString()));
    // In the order of the file, which is QSettings' own and not the same everywhere.
    QStringList keys = document.keys(QStringLiteral("base"));
    keys.sort();
    QCOMPARE(keys, (QStringList {QStringLiteral("key"), QStringLiteral("other")}));
}

void TestIniDocument::qsettingsReadsWhatItWrites_data()
{
    // Reuses every earlier row and adds three values that Qt can read correctly even though it
    // cannot write them correctly.
    readsWhatQSettingsWrites_data();
    // Qt's writer takes a character outside the basic plane apart; it reads one whole.
    QTest::newRow("outside the basic plane") << QVariant(QStringLiteral("face \U0001F600"));
    QTest::newRow("byte order mark within") << QVariant(QStringLiteral("a\x04\uFEFFb"));
    QTest::newRow("half a surrogate pair") << QVariant(QString(QChar(0xD83D)) + QStringLiteral("x"));
}

void TestIniDocument::qsettingsReadsWhatItWrites()
{
    QFETCH(QVariant, value);
    // Starts with an existing [base] section, so one setValue call adds to a section already
    // present and the other creates a new [face] section.
    IniDocument document(QByteArrayLiteral("[base]\nother=x\n"));
    document.setValue(QStringLiteral("base"), QStringLiteral("key"), value);
    document.setValue(QStringLiteral("face"), QStringLiteral("key"), value);

    const QString path = dir.filePath(QStringLiteral("ours.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(document.toByteArray());
    file.close();

    const QVariant expected = value.userType() == QMetaType::QStringList ? value : QVariant(value.toString());
    QSettings settings(path, QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    QCOMPARE(settings.status(), QSettings::NoError);
    for (const QString &group : {QStringLiteral("base"), QStringLiteral("face")}) {
        const QVariant read = settings.value(group + QStringLiteral("/key"));
        if (expected.userType() == QMetaType::QStringList)
            QCOMPARE(read.toStringList(), expected.toStringList());
        else
            QCOMPARE(read.toString(), expected.toString());
        // IniDocument must also read its own output back as the same value QSettings sees.
        compareText(IniDocument(document.toByteArray()).value(group, QStringLiteral("key")), expected);
    }
    QCOMPARE(settings.value(QStringLiteral("base/other")).toString(), QStringLiteral("x"));
}

void TestIniDocument::reads_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<IniDocument::Reading>("reading");

    const auto text = IniDocument::Reading::Text;
    const auto object = IniDocument::Reading::Object;
    const auto absent = IniDocument::Reading::Absent;
    // The semicolon inside the quotes is part of the value, while the one after the closing quote
    // starts a comment.
    QTest::newRow("quoted, then a comment")
        << QByteArray("[base]\nk=\"a;b\" ;c\n") << "base" << QVariant("a;b") << text;
    QTest::newRow("comment after the value")
        << QByteArray("[base]\nk=a ;c\n") << "base" << QVariant("a") << text;
    QTest::newRow("comment line") << QByteArray("[base]\n;k=a\n") << "base" << QVariant() << absent;
    QTest::newRow("quotes over two lines")
        << QByteArray("[base]\nk=\"two\nlines\"\n") << "base" << QVariant("two\nlines") << text;
    // A backslash at the end of a line joins it to the next, here with CRLF line ends, giving
    // "con" plus "tinued".
    QTest::newRow("escaped line break")
        << QByteArray("[base]\r\nk=con\\\r\ntinued\r\n") << "base" << QVariant("continued") << text;
    // A later [base] section reopens the group, and the last assignment in file order wins.
    QTest::newRow("the last line wins") << QByteArray("[base]\nk=first\n[face]\nk=other\n[base]\nk=second\n")
                                        << "base" << QVariant("second") << text;
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF[base]\nk=v") << "base" << QVariant("v")
                                     << text;
    // The empty group name stands for keys placed before the first header, and [General] maps to
    // the same level.
    QTest::newRow("top level") << QByteArray("k=v\n[base]\nk=w\n") << "" << QVariant("v") << text;
    QTest::newRow("[General] is the top level")
        << QByteArray("[General]\nk=v\n") << "" << QVariant("v") << text;
    QTest::newRow("blanks around") << QByteArray("[base]\n  k \t=  v  \n") << "base" << QVariant("v") << text;
    // Unquoted list items are trimmed, while the quoted item keeps its trailing blank.
    QTest::newRow("list") << QByteArray("[base]\nk=a, b ,\"c \"") << "base"
                          << QVariant(QStringList {"a", "b", "c "}) << text;
    // \x41 is hexadecimal 65, 'A'; \102 is octal 66, 'B'; \n is a line break.
    QTest::newRow("escapes") << QByteArray("[base]\nk=\\x41\\102\\n\\;") << "base" << QVariant("AB\n")
                             << text;
    // The key is percent-escaped: 0x6B is 'k'.
    QTest::newRow("escaped key") << QByteArray("[base]\n%6B=v\n") << "base" << QVariant("v") << text;
    // [base\sub] is the group base/sub and sub\k is the key sub/k, so neither one is base/k.
    QTest::newRow("subgroup is apart")
        << QByteArray("[base\\sub]\nk=v\n[base]\nsub\\k=w\n") << "base" << QVariant() << absent;
    // @String wraps text; \0 and \x31 decode to NUL and '1', so the value has 3 characters.
    QTest::newRow("stored text") << QByteArray("[base]\nk=@String(a\\0\\x31)") << "base"
                                 << QVariant(QString::fromLatin1("a\0"
                                                                 "1",
                                        3))
                                 << text;
    QTest::newRow("@@ is text") << QByteArray("[base]\nk=@@x") << "base" << QVariant("@x") << text;
    QTest::newRow("lone @ is text") << QByteArray("[base]\nk=@x(") << "base" << QVariant("@x(") << text;
    // Stored objects are reported as Object with an invalid QVariant rather than being decoded;
    // @Variant, @ByteArray, @Rect and @Invalid all behave this way.
    QTest::newRow("stored object") << QByteArray("[base]\nk=@Variant(\\0\\0\\0\\x7f\\0\\0\\xf2\\0\\n)")
                                   << "base" << QVariant() << object;
    QTest::newRow("stored bytes") << QByteArray("[base]\nk=@ByteArray(abc)") << "base" << QVariant()
                                  << object;
    QTest::newRow("stored rectangle")
        << QByteArray("[base]\nk=@Rect(1 2 3 4)") << "base" << QVariant() << object;
    QTest::newRow("stored nothing") << QByteArray("[base]\nk=@Invalid()") << "base" << QVariant() << object;
    // An @ produced by an escape counts the same as a literal one.
    QTest::newRow("escaped @") << QByteArray("[base]\nk=\\x40Variant(x)") << "base" << QVariant() << object;
    // One stored item makes the whole list an Object.
    QTest::newRow("stored object in a list")
        << QByteArray("[base]\nk=a, @Variant(x)") << "base" << QVariant() << object;
}

void TestIniDocument::reads()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, group);
    QFETCH(QVariant, expected);
    QFETCH(IniDocument::Reading, reading);

    const IniDocument document(text);
    IniDocument::Reading read;
    const QVariant value = document.value(group, QStringLiteral("k"), &read);
    QCOMPARE(read, reading);
    // Only a text reading must also appear in keys(); objects and absent keys must give an invalid
    // QVariant.
    if (reading == IniDocument::Reading::Text) {
        compareText(value, expected);
        QVERIFY(document.keys(group).contains(QStringLiteral("k")));
    } else {
        QVERIFY(!value.isValid());
    }
}

void TestIniDocument::changesOnlyTheLinesItSets()
{
    // The input mixes CRLF endings, a comment line, blanks around '=', a trailing comment, a
    // quoted value with a comma, a blank line and a line without '='.
    const QByteArray original = "; deployed by hand\r\n"
                                "[base]\r\n"
                                "fileUrl = http://old/a.json   ; the settings server\r\n"
                                "unknown=\"kept, as it is\"\r\n"
                                "\r\n"
                                "[face]\r\n"
                                "blur=0.1|0.3\r\n"
                                "odd line without equals\r\n";
    IniDocument document(original);
    document.setValue(QStringLiteral("base"), QStringLiteral("fileUrl"), QStringLiteral("http://new/b.json"));
    document.setValue(QStringLiteral("base"), QStringLiteral("collectTimer"), 2);
    document.setValue(QStringLiteral("face"), QStringLiteral("width"), QStringLiteral("150|250"));
    document.setValue(QStringLiteral("extra"), QStringLiteral("a"), QStringLiteral("x;y"));
    document.setValue(QStringLiteral("extra"), QStringLiteral("b"), QStringLiteral("@z"));

    // The expected bytes show the rules: a replaced value keeps the key's text and its comment;
    // new keys go after the group's last assignment, ahead of blank lines; a new group is appended
    // after a blank line; a semicolon gets quotes; a leading @ is doubled.
    QCOMPARE(document.toByteArray(),
        QByteArray("; deployed by hand\r\n"
                   "[base]\r\n"
                   "fileUrl =http://new/b.json; the settings server\r\n"
                   "unknown=\"kept, as it is\"\r\n"
                   "collectTimer=2\r\n"
                   "\r\n"
                   "[face]\r\n"
                   "blur=0.1|0.3\r\n"
                   "width=150|250\r\n"
                   "odd line without equals\r\n"
                   "\r\n"
                   "[extra]\r\n"
                   "a=\"x;y\"\r\n"
                   "b=@@z\r\n"));
    // Without any setValue call, the output is the input byte for byte.
    QCOMPARE(IniDocument(original).toByteArray(), original);
}

// A file of the size the program still reads: each key is found without a
// search through all the others.
void TestIniDocument::manyKeysAreReadInOnePass()
{
    QByteArray text = "[base]\n";
    // With 200000 keys, a scan per lookup would make the loop below quadratic, on the order of
    // 4e10 comparisons.
    const int count = 200000;
    for (int i = 0; i < count; ++i)
        text += "key" + QByteArray::number(i) + '=' + QByteArray::number(i) + '\n';
    IniDocument document(text);
    const QStringList keys = document.keys(QStringLiteral("base"));
    QCOMPARE(keys.size(), count);
    for (const QString &key : keys)
        QCOMPARE(document.value(QStringLiteral("base"), key).toString(), key.mid(3));
    // Changes every 1000th key, 200 in all, among them key1000, which is checked after a fresh
    // parse.
    for (int i = 0; i < count; i += 1000)
        document.setValue(QStringLiteral("base"), QStringLiteral("key%1").arg(i), QStringLiteral("x"));
    QCOMPARE(IniDocument(document.toByteArray()).value(QStringLiteral("base"), QStringLiteral("key1000")),
        QVariant(QStringLiteral("x")));
}

void TestIniDocument::addedLinesStayApartFromAnOpenLastLine_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("lastValue");
    // Each input ends in an unfinished construct, and lines added after it must not be swallowed
    // by it.
    QTest::newRow("no line break at the end") << QByteArray("[base]\nk=v") << "v";
    // The open quote runs to the end of the data, so the value includes the line break.
    QTest::newRow("open quotes") << QByteArray("[base]\nk=\"v\n") << "v\n";
    // The trailing backslash joins with nothing, and the blanks before it are kept: "v  ".
    QTest::newRow("lone backslash") << QByteArray("[base]\nk=v  \\") << "v  ";
    QTest::newRow("open quotes and a lone backslash") << QByteArray("[base]\nk=\"v\\") << "v";
    QTest::newRow("escaped line break") << QByteArray("[base]\nk=v\\\r") << "v";
    // The unclosed header must not swallow the [face] section that setValue appends.
    QTest::newRow("open header") << QByteArray("[base]\nk=v\n[face\"") << "v";
}

void TestIniDocument::addedLinesStayApartFromAnOpenLastLine()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, lastValue);
    QCOMPARE(IniDocument(text).value(QStringLiteral("base"), QStringLiteral("k")).toString(), lastValue);

    IniDocument document(text);
    document.setValue(QStringLiteral("base"), QStringLiteral("added"), QStringLiteral("1"));
    document.setValue(QStringLiteral("face"), QStringLiteral("added"), QStringLiteral("2"));
    const IniDocument reread(document.toByteArray());
    QCOMPARE(reread.value(QStringLiteral("base"), QStringLiteral("k")).toString(), lastValue);
    QCOMPARE(reread.value(QStringLiteral("base"), QStringLiteral("added")).toString(), QStringLiteral("1"));
    QCOMPARE(reread.value(QStringLiteral("face"), QStringLiteral("added")).toString(), QStringLiteral("2"));
}

void TestIniDocument::namesCompareAsQSettingsCompareThem_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("key");

    QTest::newRow("key of other case") << QByteArray("[base]\nServerIP=1\n") << "base"
                                       << "serverIp";
    QTest::newRow("group of other case") << QByteArray("[BASE]\nserverIp=1\n") << "base"
                                         << "serverIp";
    QTest::newRow("two spellings, the last wins") << QByteArray("[base]\nk=1\nK=2\n") << "base"
                                                  << "k";
    QTest::newRow("two sections of one group") << QByteArray("[Base]\nk=1\n[base]\nK=2\n") << "BASE"
                                               << "K";
    QTest::newRow("same case") << QByteArray("[base]\nk=1\n") << "base"
                               << "k";
}

// On Windows QSettings takes names regardless of case, elsewhere exactly; the
// program's reader and writer take them as QSettings does on the same platform.
void TestIniDocument::namesCompareAsQSettingsCompareThem()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, group);
    QFETCH(QString, key);

    // Writes the bytes and returns a new heap QSettings that the caller owns; the QScopedPointers
    // below delete it.
    const auto qsettingsOf = [this](const QByteArray &bytes, const QString &name) {
        const QString path = dir.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
        file.close();
        return new QSettings(path, QSettings::IniFormat);
    };
    const QScopedPointer<QSettings> reference(qsettingsOf(text, QStringLiteral("case.ini")));
    const QString name = group + QLatin1Char('/') + key;
    IniDocument document(text);
    // Both presence and value must agree with QSettings for the same group/key name on this
    // platform.
    QCOMPARE(document.value(group, key).isValid(), reference->contains(name));
    QCOMPARE(document.value(group, key).toString(), reference->value(name).toString());

    // A changed value lands where QSettings reads it, and adds a key only where
    // QSettings saw none.
    const int keysBefore = document.keys(group).size();
    document.setValue(group, key, QStringLiteral("new"));
    const QScopedPointer<QSettings> written(
        qsettingsOf(document.toByteArray(), QStringLiteral("written.ini")));
    QCOMPARE(written->value(name).toString(), QStringLiteral("new"));
    // The key count grows by one only when QSettings had no such key; otherwise setValue changed
    // the entry QSettings reads.
    QCOMPARE(document.keys(group).size(), keysBefore + (reference->contains(name) ? 0 : 1));
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestIniDocument)
#include "tst_inidocument.moc"
