/*
 * Checks the run log by pointing Qt's message handler at tolvane::writeRunLog in initTestCase and
 * then reading the log file back. All tests append to one shared file that also keeps lines from
 * earlier runs. Each test therefore tags its lines with a fresh UUID marker, and logLinesWith
 * picks out only those lines. Regular expressions built from the marker and dateTimePattern check
 * the expected shape, "Type:… Message:… File:… Line:…  Function:…  DateTime:…". Every later test
 * relies on initTestCase having installed the handler first.
 */
#include "shell/base/RunLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <thread>

namespace {

// Lines of the run log that carry `marker`, with their "\r\n" checked.
QStringList logLinesWith(const QString &marker)
{
    // Only the current log path is read, so lines already moved into rotated files are not seen
    // here. An unopenable file gives an empty list, which makes the callers' line-count checks
    // fail rather than crash.
    QFile file(tolvane::runLogPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromLocal8Bit(file.readAll());
    QStringList found;
    // Splitting on "\r\n" alone is how the line ending gets checked. A line ended by a bare "\n"
    // would merge with its neighbour and fail the anchored patterns.
    for (const QString &line : text.split(QStringLiteral("\r\n"))) {
        if (line.contains(marker))
            found << line;
    }
    return found;
}

// A random UUID keeps markers apart across tests and across repeated runs that append to the same
// file.
QString uniqueMarker()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Matches a four-digit year, two-digit date and time fields, then one token without spaces.
// messageWithContext checks that this token is the local abbreviated day name.
const QString dateTimePattern = QStringLiteral(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \S+)");

} // namespace

class tst_RunLog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void lineOfEachType_data();
    void lineOfEachType();
    void messageWithContext();
    void debugStreamQuotesText();
    void placeholdersInTheMessageStayAsTheyAre();
    void concurrentWritersGiveWholeLines();
    void createsWorkingDirectoriesBelowCurrentDirectory();
    void rotatesAtItsSize();
    void outsideTextCannotForgeALine_data();
    void outsideTextCannotForgeALine();
};

void tst_RunLog::initTestCase()
{
    // This must come first, because qDebug, qInfo and the rest reach the file only through this
    // handler. The comparison pins the log below the executable's folder, not below the current
    // directory.
    qInstallMessageHandler(tolvane::writeRunLog);
    QCOMPARE(
        tolvane::runLogPath(), QCoreApplication::applicationDirPath() + QStringLiteral("/log/RunLog.log"));
}

void tst_RunLog::lineOfEachType_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("word");
    QTest::newRow("debug") << int(QtDebugMsg) << "Debug:";
    // The odd capitalisation "InFo:" is what the log writes. The word is escaped before it goes
    // into the pattern.
    QTest::newRow("info") << int(QtInfoMsg) << "InFo:";
    QTest::newRow("warning") << int(QtWarningMsg) << "Warning:";
    QTest::newRow("critical") << int(QtCriticalMsg) << "Critical:";
}

void tst_RunLog::lineOfEachType()
{
    QFETCH(int, type);
    QFETCH(QString, word);
    const QString marker = uniqueMarker();
    // Each call uses the "%s" overload so the marker is passed as an argument and never read as a
    // format string.
    switch (QtMsgType(type)) {
    case QtDebugMsg:
        qDebug("%s", qPrintable(marker));
        break;
    case QtInfoMsg:
        qInfo("%s", qPrintable(marker));
        break;
    case QtWarningMsg:
        qWarning("%s", qPrintable(marker));
        break;
    default:
        qCritical("%s", qPrintable(marker));
        break;
    }
    const QStringList lines = logLinesWith(marker);
    // Exactly one line is expected: zero would mean nothing reached the file, and two would mean a
    // duplicate write.
    QCOMPARE(lines.size(), 1);
    // The program's own statements carry no source context.
    const QRegularExpression expected(
        QStringLiteral("^Type:%1 Message:%2 File:  Line:0  Function:  DateTime:%3$")
            .arg(QRegularExpression::escape(word), marker, dateTimePattern));
    QVERIFY2(expected.match(lines.first()).hasMatch(), qPrintable(lines.first()));
}

void tst_RunLog::messageWithContext()
{
    const QString marker = uniqueMarker();
    // The handler is called directly with a filled context, so File, Line and Function get these
    // values. Logging QtFatalMsg this way avoids the abort that qFatal would cause.
    QMessageLogContext context("server.cpp", 42, "void f()", "default");
    tolvane::writeRunLog(QtFatalMsg, context, marker);
    const QStringList lines = logLinesWith(marker);
    QCOMPARE(lines.size(), 1);
    const QRegularExpression expected(QStringLiteral(
        "^Type:Fatal: Message:%1 File:server.cpp  Line:42  Function:void f\\(\\)  DateTime:%2$")
                                          .arg(marker, dateTimePattern));
    QVERIFY2(expected.match(lines.first()).hasMatch(), qPrintable(lines.first()));

    // The day name is the local abbreviation, after date and time.
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("ddd"));
    QVERIFY(lines.first().endsWith(QLatin1Char(' ') + now));
}

void tst_RunLog::debugStreamQuotesText()
{
    const QString marker = uniqueMarker();
    // __LINE__ + 1 is the number of the next line, where TOLVANE_SOURCE is expanded. The expected
    // prefix is the file's base name followed by that number.
    const int line = __LINE__ + 1;
    // QDebug quotes QString values and puts a space between items. So the marker shows up as
    // "\"marker\"", while the C string and the 7 appear unquoted.
    qDebug() << TOLVANE_SOURCE << "Failed to" << marker << 7;
    const QStringList lines = logLinesWith(marker);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(
                 QStringLiteral("Type:Debug: Message:tst_runlog.cpp %1 Failed to \"%2\" 7 File:  ")
                     .arg(line)
                     .arg(marker)),
        qPrintable(lines.first()));
}

void tst_RunLog::placeholdersInTheMessageStayAsTheyAre()
{
    // Texts from pages, files and servers reach the log; a "%2" in them is no field.
    const QString text = uniqueMarker() + QStringLiteral(" %1 %2 %6 100%");
    // If the message went through QString::arg, "%1" and "%2" would be replaced and the prefix
    // check below would fail.
    qWarning("%s", qPrintable(text));
    const QStringList lines = logLinesWith(text);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(
                 QStringLiteral("Type:Warning: Message:") + text + QStringLiteral(" File:  Line:0")),
        qPrintable(lines.first()));
}

void tst_RunLog::concurrentWritersGiveWholeLines()
{
    const QString marker = uniqueMarker();
    constexpr int perThread = 200;
    // Each thread writes 200 lines of roughly 250 characters each, long enough that interleaved
    // writes would show up as mixed letters inside one line.
    auto writer = [&marker](char name) {
        for (int i = 0; i < perThread; ++i)
            qInfo("%s %c %d %s", qPrintable(marker), name, i, qPrintable(QString(200, QLatin1Char(name))));
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    a.join();
    b.join();

    const QStringList lines = logLinesWith(marker);
    // 2 × 200 = 400 lines are expected: none lost and none split in two.
    QCOMPARE(lines.size(), 2 * perThread);
    const QRegularExpression whole(
        QStringLiteral("^Type:InFo: Message:%1 ([ab]) \\d+ (a{200}|b{200}) File:  Line:0  "
                       "Function:  DateTime:%2$")
            .arg(marker, dateTimePattern));
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = whole.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        // Group 1 names the writer and group 2 is its letter run. A torn line would either fail
        // the pattern or show a mismatch here.
        QCOMPARE(match.captured(2).at(0), match.captured(1).at(0));
    }
}

void tst_RunLog::createsWorkingDirectoriesBelowCurrentDirectory()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    tolvane::createWorkingDirectories();
    // The previous directory is restored before any check, so a failed check cannot leave the
    // process inside a folder that is deleted when dir goes out of scope.
    QDir::setCurrent(previous);
    for (const char *name : {"cardphoto", "log", "gatherPhoto", "facePhoto"})
        QVERIFY2(QDir(dir.filePath(QLatin1String(name))).exists(), name);
}

void tst_RunLog::rotatesAtItsSize()
{
    // About 330 bytes a line: some thirteen lines a file of 4096 bytes.
    tolvane::setRunLogMaxBytes(4096);
    const QString marker = uniqueMarker();
    constexpr int lines = 100;
    for (int i = 0; i < lines; ++i)
        qInfo("%s %03d %s", qPrintable(marker), i, qPrintable(QString(200, QLatin1Char('r'))));
    // The limit is reset before any check, so a failing check cannot leave the 4096-byte limit in
    // force for the tests that follow.
    tolvane::setRunLogMaxBytes(0);

    // No rotated file past runLogKept may exist, so older files have to be dropped.
    QVERIFY(!QFile::exists(tolvane::rotatedRunLogPath(tolvane::runLogKept + 1)));
    // The 400 bytes of slack allow the last whole line of about 330 bytes to end past the 4096
    // mark.
    QVERIFY(QFileInfo(tolvane::runLogPath()).size() < 4096 + 400);
    // Oldest file first: the latest lines, none lost between the files, each
    // in the unchanged format.
    const QRegularExpression whole(
        QStringLiteral("^Type:InFo: Message:%1 (\\d{3}) r{200} File:  Line:0  Function:  DateTime:%2$")
            .arg(marker, dateTimePattern));
    QList<int> numbers;
    QStringList files;
    // Files are read from the highest number down to the live log, which is oldest first. That
    // order makes the captured numbers rise by one across file boundaries.
    for (int number = tolvane::runLogKept; number >= 1; --number)
        files << tolvane::rotatedRunLogPath(number);
    files << tolvane::runLogPath();
    for (const QString &path : qAsConst(files)) {
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        const QByteArray text = file.readAll();
        QVERIFY(text.size() < 4096 + 400);
        QVERIFY(text.endsWith("\r\n"));
        for (const QString &line : QString::fromLocal8Bit(text).split(QStringLiteral("\r\n"))) {
            if (!line.contains(marker))
                continue;
            const QRegularExpressionMatch match = whole.match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line));
            numbers << match.captured(1).toInt();
        }
    }
    // More than ten lines per kept file shows that the rotated files were really filled and not
    // just created.
    QVERIFY(numbers.size() > tolvane::runLogKept * 10);
    // The last number must be 99 and each step must be +1, so no line was lost at a rotation. Only
    // the earliest lines may be missing, because only runLogKept old files remain.
    QCOMPARE(numbers.constLast(), lines - 1);
    for (int i = 1; i < numbers.size(); ++i)
        QCOMPARE(numbers.at(i), numbers.at(i - 1) + 1);
}

void tst_RunLog::outsideTextCannotForgeALine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("logged");

    // Plain text comes back wrapped in double quotes and otherwise unchanged.
    QTest::newRow("a site") << "https://platform.example.gov.cn"
                            << "\"https://platform.example.gov.cn\"";
    QTest::newRow("a line break and a forged line")
        << "https://a.example\r\n2026-01-01 00:00:00 [Info] forged"
        << "\"https://a.example\\u000d\\u000a2026-01-01 00:00:00 [Info] forged\"";
    QTest::newRow("a bare carriage return") << "a\rb"
                                            << "\"a\\u000db\"";
    QTest::newRow("quotes and backslashes") << "a\"b\\c"
                                            << "\"a\\\"b\\\\c\"";
    // U+0085 and U+2028, which Unicode counts as line breaks, are escaped too. Non-ASCII letters,
    // as in the next row, are kept as they are.
    QTest::newRow("next line and line separator")
        << QString::fromUtf8("a\u0085b\u2028c") << "\"a\\u0085b\\u2028c\"";
    QTest::newRow("Chinese stays") << QString::fromUtf8("测试") << QString::fromUtf8("\"测试\"");
    // Example: 300 x's are cut to 200, followed by an ellipsis inside the closing quote.
    QTest::newRow("cut after 200 characters") << QString(300,
        QLatin1Char('x')) << QLatin1Char('"') + QString(200, QLatin1Char('x')) + QString::fromUtf8("…\"");
}

void tst_RunLog::outsideTextCannotForgeALine()
{
    QFETCH(QString, text);
    QFETCH(QString, logged);
    // logQuoted is checked on its own, without going through the log file.
    QCOMPARE(tolvane::logQuoted(text), logged);
}

QTEST_GUILESS_MAIN(tst_RunLog)
#include "tst_runlog.moc"
