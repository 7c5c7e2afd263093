/*
 * Turns the key table of Settings.h into two documents: a Markdown table for the README and a
 * sample Setup.ini. Both walk `keys` in table order. sampleFile() writes a new [group] header only
 * when a key's group differs from the previous key's, so keys of one group must be adjacent to
 * share a header. withReadmeTable() puts a fresh readmeTable() in place of the README's existing
 * table.
 */
#include "config/SettingsDocument.h"

#include "config/Settings.h"

#include <QRegularExpression>
#include <QStringList>

namespace Settings {

namespace {

const char readmeHeader[] = "| Key | Group | Type | Default | Server | What it does |\n"
                            "| --- | --- | --- | --- | --- | --- |\n";

const char sampleIntroduction[]
    = "; Tolvane's settings for every user of this machine. Each key shows its\n"
      "; built-in default, commented out: remove the \";\" and change the value to use\n"
      "; another. A user's own Setup.ini in their data folder (~/.local/share/Tolvane)\n"
      "; is read after this file and its values win; the settings server writes the\n"
      "; keys marked \"server\" there every 30 minutes. README.md describes every key.\n";

constexpr int sampleWidth = 78;

// Markdown to a plain sentence: a link names the README's section, code
// loses its backticks.
QString plain(const QString &markdown)
{
    QString text = markdown;
    // A link "[text](target)" becomes "\"text\" in README.md", so "see [Paths](#paths)" reads "see
    // \"Paths\" in README.md".
    text.replace(QRegularExpression(QStringLiteral(R"(\[([^\]]*)\]\([^)]*\))")),
        QStringLiteral("\"\\1\" in README.md"));
    text.remove(QLatin1Char('`'));
    if (!text.isEmpty())
        text[0] = text.at(0).toUpper();
    return text + QLatin1Char('.');
}

// `text` as comment lines of at most sampleWidth characters.
QString commentLines(const QString &text)
{
    QString lines;
    QString line = QStringLiteral(";");
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The size > 1 test keeps a word on a line holding only ";". A word longer than
        // sampleWidth then gets a line of its own, not an empty line before it.
        if (line.size() > 1 && line.size() + 1 + word.size() > sampleWidth) {
            lines += line + QLatin1Char('\n');
            line = QStringLiteral(";");
        }
        line += QLatin1Char(' ') + word;
    }
    return lines + line + QLatin1Char('\n');
}

} // namespace

QString readmeTable()
{
    QString table = QLatin1String(readmeHeader);
    for (const Key &key : keys) {
        QString fallback = QString::fromUtf8(key.fallback);
        // A "|" in a table cell is written "\|".
        fallback.replace(QLatin1Char('|'), QLatin1String("\\|"));
        table += QStringLiteral("| `%1` | %2 | %3 | %4 | %5 | %6 |\n")
                     .arg(QLatin1String(key.name), QLatin1String(key.group), typeName(key.kind),
                         fallback.isEmpty() ? QStringLiteral("empty")
                                            : QLatin1Char('`') + fallback + QLatin1Char('`'),
                         key.fromServer ? QStringLiteral("yes") : QStringLiteral("no"),
                         QString::fromUtf8(key.description));
    }
    return table;
}

QString sampleFile()
{
    QString text = QLatin1String(sampleIntroduction);
    QString group;
    for (const Key &key : keys) {
        if (group != QLatin1String(key.group)) {
            group = QLatin1String(key.group);
            text += QStringLiteral("\n[%1]\n").arg(group);
        }
        QString description = plain(QString::fromUtf8(key.description));
        if (key.fromServer)
            description += QStringLiteral(" (server)");
        text += commentLines(description);
        // An empty default gives ";name=".
        text += QStringLiteral(";%1=%2\n").arg(QLatin1String(key.name), QString::fromUtf8(key.fallback));
    }
    return text;
}

QString withReadmeTable(const QString &readme)
{
    // The search includes the newline before the header, so a table on the README's very first
    // line is not found.
    const int start = readme.indexOf(QStringLiteral("\n| Key | Group |"));
    if (start < 0)
        return QString();
    int end = start + 1;
    // Takes each following line that begins with "|", the header and separator included. It stops
    // at the first line that does not, or at the end.
    while (end < readme.size() && readme.at(end) == QLatin1Char('|')) {
        const int next = readme.indexOf(QLatin1Char('\n'), end);
        end = next < 0 ? readme.size() : next + 1;
    }
    // left(start + 1) keeps the newline before the table. readmeTable() ends with its own newline.
    return readme.left(start + 1) + readmeTable() + readme.mid(end);
}

} // namespace Settings
