/*
 * Checks that the protocol's names in bridge/Protocol.h appear in the README's section on pages,
 * in the JavaScript client and in its TypeScript declarations. Files are read as text from the
 * source folder; member sets are pulled out of the named const blocks by regular expressions, and
 * README table rows are matched line by line. An unreadable file or a missing section gives empty
 * text, which each test rejects.
 */
#include "bridge/Protocol.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace {

QString sourceText(const char *path)
{
    // Paths are relative to TOLVANE_SOURCE_DIR; a file that cannot be opened gives an empty
    // string.
    QFile file(QStringLiteral(TOLVANE_SOURCE_DIR "/") + QLatin1String(path));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The README's part on pages: from its heading to the next one of its level.
QString readmePages()
{
    const QString text = sourceText("README.md");
    // A missing heading leaves start at -1, and the result is empty.
    const int start = text.indexOf(QStringLiteral("\n## How a page connects"));
    // The search starts after the heading's own newline, so the next heading of level two ends the
    // section.
    const int end = text.indexOf(QStringLiteral("\n## "), start + 1);
    return start < 0 ? QString() : text.mid(start, end - start);
}

// The members of a frozen JavaScript object or TypeScript declaration named `name`.
QSet<QString> membersOf(const QString &text, const QString &name)
{
    // Matches "const" and the name as a whole word (the \b keeps ErrorCodes from matching
    // ErrorCode), skips to the first brace, and captures up to the first closing brace, so only a
    // flat block is read.
    const QRegularExpression block(
        QStringLiteral("const\\s+%1\\b[^{]*\\{([^}]*)\\}").arg(QRegularExpression::escape(name)));
    const QRegularExpressionMatch match = block.match(text);
    QSet<QString> members;
    if (!match.hasMatch())
        return members;
    // A member is an upper-case name followed by a colon, optionally after readonly as in the
    // declarations: "readonly NO_CARD: 'NO_CARD'" gives NO_CARD, while the quoted value is skipped
    // because no colon follows it.
    QRegularExpressionMatchIterator member
        = QRegularExpression(QStringLiteral("(?:readonly\\s+)?([A-Z_]+)\\s*:"))
              .globalMatch(match.captured(1));
    while (member.hasNext())
        members << member.next().captured(1);
    return members;
}

QSet<QString> setOf(const QStringList &list)
{
    return QSet<QString>(list.begin(), list.end());
}

} // namespace

// The protocol's names live in the bridge's protocol header; the JavaScript
// client, its declarations and the README's protocol tables must say the same.
class tst_ProtocolNames : public QObject
{
    Q_OBJECT

private slots:
    void documentsAndClientNameEveryWord_data();
    void documentsAndClientNameEveryWord();
    void clientErrorsAreTheAgentsAndItsOwn_data();
    void clientErrorsAreTheAgentsAndItsOwn();
    void readmeTablesNameNoOtherCode();
};

void tst_ProtocolNames::documentsAndClientNameEveryWord_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<QStringList>("words");

    // Every request name, the version 2 subprotocol, the close reason and both default ports
    // written as decimals.
    const QStringList common = Protocol::allRequests
        + QStringList {QString::fromLatin1(Protocol::versionTwo), Protocol::notAllowedCloseReason,
            QString::number(Protocol::defaultPort), QString::number(Protocol::defaultExtraPort)};
    // The README must name every code; the client and its declarations only the codes that end a
    // request, and the declarations need no request names.
    QTest::newRow("README") << "README" << common + Protocol::allCodes + Protocol::allEvents;
    QTest::newRow("client") << "client/tolvane.js"
                            << common + Protocol::requestEndCodes + Protocol::allEvents;
    QTest::newRow("client declarations")
        << "client/tolvane.d.ts" << Protocol::requestEndCodes + Protocol::allEvents;
}

void tst_ProtocolNames::documentsAndClientNameEveryWord()
{
    QFETCH(QString, document);
    QFETCH(QStringList, words);
    const QString text
        = document == QLatin1String("README") ? readmePages() : sourceText(qPrintable(document));
    QVERIFY(!text.isEmpty());
    for (const QString &word : words)
        QVERIFY2(text.contains(word), qPrintable(QStringLiteral("%1 does not name %2").arg(document, word)));
}

void tst_ProtocolNames::clientErrorsAreTheAgentsAndItsOwn_data()
{
    QTest::addColumn<QString>("document");
    QTest::newRow("client") << "client/tolvane.js";
    QTest::newRow("client declarations") << "client/tolvane.d.ts";
}

// Beside the agent's codes the client has only errors of its own making.
void tst_ProtocolNames::clientErrorsAreTheAgentsAndItsOwn()
{
    QFETCH(QString, document);
    // Errors the client raises itself, which the agent never sends.
    const QSet<QString> clientOwn {QStringLiteral("NOT_CONNECTED"), QStringLiteral("TIMEOUT"),
        QStringLiteral("PORT_REFUSED"), QStringLiteral("CANCELLED")};
    const QSet<QString> errors = membersOf(sourceText(qPrintable(document)), QStringLiteral("ErrorCode"));
    QVERIFY(!errors.isEmpty());
    // Nothing beyond the agent's end codes and the client's own errors: a client ErrorCode FOO
    // would leave {FOO} here and fail.
    QCOMPARE(errors - clientOwn - setOf(Protocol::requestEndCodes), QSet<QString>());
    // Each end code the agent sends must be in the client's ErrorCode as well.
    QCOMPARE(setOf(Protocol::requestEndCodes) - errors, QSet<QString>());
    const QSet<QString> events = membersOf(sourceText(qPrintable(document)), QStringLiteral("FaceEvent"));
    // FaceEvent must match the agent's events exactly, with none missing or extra.
    QCOMPARE(events, setOf(Protocol::allEvents));
}

// Every code a table row of the README's names is one the agent sends.
void tst_ProtocolNames::readmeTablesNameNoOtherCode()
{
    // A row starts the line with a back-quoted upper-case name in its first cell, as in |
    // `NO_CARD` |.
    QRegularExpressionMatchIterator row
        = QRegularExpression(QStringLiteral("^\\| `([A-Z_]+)` \\|"), QRegularExpression::MultilineOption)
              .globalMatch(readmePages());
    QSet<QString> named;
    while (row.hasNext())
        named << row.next().captured(1);
    // Rows for requests are dropped; what is left must be non-empty and made only of codes.
    named -= setOf(Protocol::allRequests);
    QVERIFY(!named.isEmpty());
    QCOMPARE(named - setOf(Protocol::allCodes), QSet<QString>());
}

QTEST_GUILESS_MAIN(tst_ProtocolNames)
#include "tst_protocolnames.moc"
