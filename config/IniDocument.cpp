/*
 * Edits a QSettings-style INI text while keeping every byte it does not change. parse() walks
 * logical lines once, recording each key line's group, unescaped key and raw value span, where
 * each group's lines end, and an index from a path's lookup name to all its lines. value()
 * unescapes the last of those lines; setValue() rewrites all of them or queues a new line anchored
 * after its group; toByteArray() splices the changes into the original and appends new sections
 * last.
 */
#include "config/IniDocument.h"

#include "config/SettingsKeyCase.h"

#include "shell/base/HexDigit.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isLineBreak(char c)
{
    return c == '\n' || c == '\r';
}

// One logical line: a key line ends at a line break or a ';' outside quotes; quotes
// and a backslash before the line break carry it over to the next physical line.
// A ';' that starts a line makes it a comment, which is skipped.
struct LogicalLine
{
    int start = 0;
    int length = 0;
    int equals = -1; // the first '=' outside quotes
    bool openQuote = false; // it ends inside quotes
    bool danglingEscape = false; // it ends with a backslash that escapes nothing
};

// Reads the logical line starting at pos into line and moves pos to the line break or ';' that
// ended it; false when only blanks or a comment remained.
bool nextLine(const QByteArray &data, int &pos, LogicalLine &line)
{
    const int size = data.size();
    bool inQuotes = false;
    line.equals = -1;
    line.danglingEscape = false;
    int start = pos;
    while (start < size && isSpace(data.at(start)))
        ++start;
    int i = start;
    while (i < size) {
        const char c = data.at(i++);
        if (c == '=') {
            if (!inQuotes && line.equals == -1)
                line.equals = i - 1;
        } else if (isLineBreak(c)) {
            // A break right at start is the one left after a skipped comment; it moves start on
            // instead of ending an empty line.
            if (i == start + 1) {
                ++start;
            } else if (!inQuotes) {
                --i;
                break;
            }
        } else if (c == '\\') {
            // True only when the backslash is the last byte of the data; any later backslash
            // resets it.
            line.danglingEscape = i == size;
            if (i < size) {
                const char next = data.at(i++);
                if (i < size) {
                    const char after = data.at(i);
                    if ((next == '\n' && after == '\r') || (next == '\r' && after == '\n'))
                        ++i;
                }
            }
        } else if (c == '"') {
            inQuotes = !inQuotes;
        } else if (c == ';') {
            // A ';' as the line's first byte starts a comment: it is skipped up to the next break,
            // start moves to that break, and the loop goes on with the following line.
            if (i == start + 1) {
                while (i < size && !isLineBreak(data.at(i)))
                    ++i;
                start = i;
            } else if (!inQuotes) {
                // Elsewhere an unquoted ';' ends the line before it; the next call finds it at its
                // start and skips the rest as a comment.
                --i;
                break;
            }
        }
    }
    pos = i;
    line.start = start;
    line.length = i - start;
    line.openQuote = inQuotes;
    return line.length > 0;
}

// Key and group names: '\' stands for '/', "%XX" and "%UXXXX" for other characters,
// and every other byte is Latin-1.
QString unescapedName(const QByteArray &data, int from, int to)
{
    QString name;
    int i = from;
    while (i < to) {
        const char c = data.at(i);
        if (c == '\\') {
            name += QLatin1Char('/');
            ++i;
            continue;
        }
        // A '%' whose escape is incomplete or not hex stays a literal '%', and the bytes after it
        // are read one by one.
        if (c == '%' && i + 1 < to) {
            // A 'U' asks for four hex digits instead of two: "%41" gives 'A', "%U00E9" gives
            // U+00E9.
            const bool wide = data.at(i + 1) == 'U';
            const int first = wide ? i + 2 : i + 1;
            const int digits = wide ? 4 : 2;
            if (first + digits <= to) {
                ushort code = 0;
                bool ok = true;
                for (int k = first; k < first + digits && ok; ++k) {
                    const int d = tolvane::hexDigit(data.at(k));
                    ok = d >= 0;
                    code = ushort(code * 16 + d);
                }
                if (ok) {
                    name += QChar(code);
                    i = first + digits;
                    continue;
                }
            }
        }
        name += QLatin1Char(c);
        ++i;
    }
    return name;
}

QByteArray escapedName(const QString &name)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    for (const QChar qc : name) {
        ushort c = qc.unicode();
        // The reverse of unescapedName(): '/' is written as a backslash, so a group path used as a
        // name reads back with its slashes.
        if (c == '/') {
            out += '\\';
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
            || c == '-' || c == '.') {
            out += char(c);
        } else if (c <= 0xFF) {
            out += '%';
            out += hex[c / 16];
            out += hex[c % 16];
        } else {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += hex[(c >> shift) & 0xF];
        }
    }
    return out;
}

QString groupName(const QByteArray &header)
{
    // A header of "general" in any case names the top level, which is the empty group.
    if (header.compare("general", Qt::CaseInsensitive) == 0)
        return QString();
    // A leading '%' keeps a real group of that name apart; the rest is taken as written, e.g.
    // "%General" gives "General".
    if (header.compare("%general", Qt::CaseInsensitive) == 0)
        return QString::fromLatin1(header.mid(1));
    return unescapedName(header, 0, header.size());
}

QString path(const QString &group, const QString &key)
{
    return group.isEmpty() ? key : group + QLatin1Char('/') + key;
}

// The name two spellings of one key share on this platform.
QString lookupName(const QString &name)
{
    return tolvane::settingsKeyCase() == Qt::CaseInsensitive ? name.toCaseFolded() : name;
}

// A value's text, unescaped: "…" quotes (keeping ';', ',' and blanks), backslash
// escapes (\n, \x41, \101 …; an unknown one is dropped), and an unquoted ','
// that makes the value a list. Blanks around unquoted parts are dropped.
struct Unescaped
{
    bool isList = false;
    QString text;
    QStringList list;
};

Unescaped unescapedValue(const QByteArray &s)
{
    static const char simpleEscapes[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'}, {'r', '\r'},
        {'t', '\t'}, {'v', '\v'}, {'"', '"'}, {'?', '?'}, {'\'', '\''}, {'\\', '\\'}};
    Unescaped out;
    QString &current = out.text;
    const int n = s.size();
    int i = 0;
    bool inQuotes = false;
    bool currentIsQuoted = false;
    // Blanks at or past this index of current may be chopped; it moves past whatever an escape or
    // a closing quote produced, so "\t" or "\x20" keep their blanks.
    int chopLimit = 0;
    // Cleared when the value ends in an escape, which keeps every trailing blank: "abc  \" stays
    // "abc  ".
    bool chopAtEnd = true;

    const auto skipBlanks = [&] {
        while (i < n && (s.at(i) == ' ' || s.at(i) == '\t'))
            ++i;
    };
    const auto chopTrailingBlanks = [&current](int limit) {
        int k = current.size() - 1;
        while (k >= limit && (current.at(k) == QLatin1Char(' ') || current.at(k) == QLatin1Char('\t')))
            current.truncate(k--);
    };
    // \x and \0 take as many digits as follow; the character is their value's low 16 bits.
    const auto numericEscape = [&](quint32 value, int base) {
        while (i < n) {
            const int d = tolvane::hexDigit(s.at(i));
            if (d < 0 || d >= base)
                break;
            value = value * quint32(base) + quint32(d);
            ++i;
        }
        current += QChar(ushort(value & 0xFFFF));
        if (i >= n)
            chopAtEnd = false;
    };

    skipBlanks();
    while (i < n) {
        const char c = s.at(i);
        if (c == '\\') {
            ++i;
            if (i >= n) {
                chopAtEnd = false;
                break;
            }
            const char e = s.at(i++);
            const auto simple = std::find_if(std::begin(simpleEscapes), std::end(simpleEscapes),
                [e](const char(&pair)[2]) { return pair[0] == e; });
            if (simple != std::end(simpleEscapes)) {
                current += QLatin1Char((*simple)[1]);
            } else if (e == 'x') {
                if (i >= n) {
                    chopAtEnd = false;
                    break;
                }
                // A "\x" not followed by a hex digit adds nothing, and the byte after it is read
                // normally.
                if (tolvane::hexDigit(s.at(i)) >= 0)
                    numericEscape(0, 16);
            } else if (e >= '0' && e <= '7') {
                // The first octal digit is the escape byte itself, so "\101" reads 1, 0, 1, giving
                // 1, 8, 65, which is 'A'.
                numericEscape(quint32(e - '0'), 8);
            } else if (isLineBreak(e)) {
                if (i < n && isLineBreak(s.at(i)) && s.at(i) != e)
                    ++i;
            }
            chopLimit = current.size();
        } else if (c == '"') {
            ++i;
            currentIsQuoted = true;
            // Each quote flips the state; once a part has held quotes, none of its trailing blanks
            // are chopped, at a ',' or at the end.
            inQuotes = !inQuotes;
            if (!inQuotes) {
                skipBlanks();
                chopLimit = current.size();
            }
        } else if (c == ',' && !inQuotes) {
            if (!currentIsQuoted)
                chopTrailingBlanks(chopLimit);
            out.isList = true;
            out.list.append(current);
            current.clear();
            currentIsQuoted = false;
            ++i;
            skipBlanks();
            chopLimit = 0;
        } else {
            // A run of plain bytes up to the next backslash, quote or comma is decoded as UTF-8 in
            // one piece; inside quotes a ',' reaches this branch and stays in the text.
            int j = i + 1;
            while (j < n && s.at(j) != '\\' && s.at(j) != '"' && s.at(j) != ',')
                ++j;
            current += QString::fromUtf8(s.constData() + i, j - i);
            i = j;
        }
    }
    if (chopAtEnd && !currentIsQuoted)
        chopTrailingBlanks(chopLimit);
    // The part after the last ',' joins the list too: a , "b,c" ,d gives the three parts a, b,c
    // and d.
    if (out.isList) {
        out.list.append(current);
        current.clear();
    }
    return out;
}

bool isStoredString(const QString &text)
{
    return text.startsWith(QLatin1String("@String(")) && text.endsWith(QLatin1Char(')'));
}

// QSettings reads "@Name(…)" as an object of that type ("@Variant(…)" through a
// QDataStream), "@String(…)" (text holding a NUL) as the text within, and "@@…" as
// text beginning with '@'.
bool isStoredObject(const QString &text)
{
    // Needs an '@', at least one letter, '(' right after the letters and ')' last, so "@@x" or
    // "@1()" stay text.
    if (text.size() <= 3 || !text.startsWith(QLatin1Char('@')) || !text.endsWith(QLatin1Char(')'))
        || isStoredString(text))
        return false;
    int k = 1;
    while (k < text.size() && text.at(k).isLetter())
        ++k;
    return k > 1 && k < text.size() && text.at(k) == QLatin1Char('(');
}

QString storedText(const QString &text)
{
    if (isStoredString(text))
        return text.mid(8, text.size() - 9);
    return text.startsWith(QLatin1String("@@")) ? text.mid(1) : text;
}

QByteArray escapedText(const QString &value)
{
    // Text that begins with '@' is kept apart from stored objects by a second '@'.
    const QString str = value.startsWith(QLatin1Char('@')) ? QLatin1Char('@') + value : value;
    QByteArray out;
    bool needsQuotes = false;
    bool escapeNextIfHexDigit = false;
    for (int i = 0; i < str.size(); ++i) {
        const ushort c = str.at(i).unicode();
        // Any of ';', ',' or '=' quotes the whole value; unquoted, a ';' would end the line and a
        // ',' would split the value into a list.
        if (c == ';' || c == ',' || c == '=')
            needsQuotes = true;
        // After a numeric escape a following hex digit would be read as part of it.
        if (escapeNextIfHexDigit && c < 0x80 && tolvane::hexDigit(char(c)) >= 0) {
            // A NUL followed by '1' is written as \0 then \x31; the flag stays set, so further hex
            // digits are escaped the same way.
            out += "\\x" + QByteArray::number(c, 16);
            continue;
        }
        escapeNextIfHexDigit = false;
        switch (c) {
        case '\0':
            out += "\\0";
            escapeNextIfHexDigit = true;
            break;
        case '\a':
            out += "\\a";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\v':
            out += "\\v";
            break;
        case '"':
        case '\\':
            out += '\\';
            out += char(c);
            break;
        default:
            const bool pair
                = str.at(i).isHighSurrogate() && i + 1 < str.size() && str.at(i + 1).isLowSurrogate();
            // A byte order mark would be dropped where a run of text begins, and
            // half a surrogate pair has no UTF-8.
            if (c <= 0x1F || c == 0xFEFF || (str.at(i).isSurrogate() && !pair)) {
                out += "\\x" + QByteArray::number(c, 16);
                escapeNextIfHexDigit = true;
            } else if (pair) {
                out += str.mid(i, 2).toUtf8();
                ++i;
            } else {
                out += QString(str.at(i)).toUtf8();
            }
        }
    }
    // Leading or trailing spaces need quotes, since reading drops unquoted blanks at both ends; a
    // tab never appears raw here.
    if (needsQuotes || (!out.isEmpty() && (out.startsWith(' ') || out.endsWith(' '))))
        return '"' + out + '"';
    return out;
}

} // namespace

IniDocument::IniDocument(const QByteArray &text)
    : original(text)
{
    // The file's own line ending wins: CR LF if it occurs anywhere, else LF, else the platform's.
    if (original.contains("\r\n"))
        eol = "\r\n";
    else if (original.contains('\n'))
        eol = "\n";
    else
#ifdef Q_OS_WIN
        eol = "\r\n";
#else
        eol = "\n";
#endif
    parse();
}

void IniDocument::parse()
{
    // A UTF-8 byte order mark at the start is skipped, and topLevelStart lies after it, so new
    // top-level lines never precede it.
    int pos = original.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    topLevelStart = pos;
    QString group;
    LogicalLine line;
    while (nextLine(original, pos, line)) {
        // The logical line that reaches the end of the data leaves tailFix: a space after a
        // dangling backslash, a quote to close an open one, and a fresh line break when the data's
        // last break belongs to that line.
        if (line.start + line.length == original.size())
            tailFix = QByteArray(line.danglingEscape ? " " : "") + QByteArray(line.openQuote ? "\"" : "")
                + (isLineBreak(original.back()) ? eol : QByteArray());
        // The physical end runs past a ';' comment that ended the line, so text added after the
        // line goes below the comment.
        int physicalEnd = line.start + line.length;
        while (physicalEnd < original.size() && !isLineBreak(original.at(physicalEnd)))
            ++physicalEnd;
        if (original.at(line.start) == '[') {
            int close = original.indexOf(']', line.start);
            // Without a ']' on this logical line the header runs to the line's end.
            if (close == -1 || close >= line.start + line.length)
                close = line.start + line.length;
            group = groupName(original.mid(line.start + 1, close - line.start - 1).trimmed());
            // Each header and key line records where it ends; the last record of a group is where
            // setValue() adds its new keys.
            groupEnds.append({group, physicalEnd});
            continue;
        }
        if (line.equals == -1)
            continue;
        int keyEnd = line.equals;
        while (keyEnd > line.start && (original.at(keyEnd - 1) == ' ' || original.at(keyEnd - 1) == '\t'))
            --keyEnd;
        Entry entry;
        entry.group = group;
        entry.key = unescapedName(original, line.start, keyEnd);
        // The span holds everything after '=' to the line's end, blanks and quotes included, so a
        // rewrite replaces exactly these bytes.
        entry.valueOffset = line.equals + 1;
        entry.valueLength = line.start + line.length - entry.valueOffset;
        entry.value = original.mid(entry.valueOffset, entry.valueLength);
        if (line.start + line.length == original.size())
            lastEntryAtEnd = entries.size();
        linesOf[lookupName(path(entry.group, entry.key))].append(entries.size());
        entries.append(entry);
        groupEnds.append({group, physicalEnd});
    }
}

QStringList IniDocument::keys(const QString &group) const
{
    const QString prefix = group.isEmpty() ? QString() : group + QLatin1Char('/');
    QStringList found;
    QSet<QString> seen;
    for (const Entry &entry : entries) {
        const QString full = path(entry.group, entry.key);
        if (!full.startsWith(prefix, tolvane::settingsKeyCase()))
            continue;
        const QString key = full.mid(prefix.size());
        // Only direct children count: a rest holding '/' lies in a subgroup, and of spellings that
        // fold together only the first found is kept.
        if (!key.isEmpty() && !key.contains(QLatin1Char('/')) && !seen.contains(lookupName(key))) {
            seen.insert(lookupName(key));
            found.append(key);
        }
    }
    return found;
}

QVariant IniDocument::value(const QString &group, const QString &key, Reading *reading) const
{
    // The last line of the path decides; setValue() writes the same text to all of them.
    const QVector<int> lines = linesOf.value(lookupName(path(group, key)));
    Reading result = Reading::Absent;
    QVariant found;
    if (!lines.isEmpty()) {
        const Unescaped text = unescapedValue(entries.at(lines.last()).value);
        const QStringList parts = text.isList ? text.list : QStringList {text.text};
        // One stored object in any part makes the whole value an object, which is reported through
        // reading and returned as a null QVariant.
        const bool object = std::any_of(parts.begin(), parts.end(), isStoredObject);
        result = object ? Reading::Object : Reading::Text;
        if (!object && text.isList) {
            QStringList list;
            for (const QString &part : parts)
                list.append(storedText(part));
            found = list;
        } else if (!object) {
            found = storedText(text.text);
        }
    }
    if (reading)
        *reading = result;
    return found;
}

QByteArray IniDocument::escapedValue(const QVariant &value)
{
    // A QStringList is always a list; a QVariantList only when it does not hold exactly one item,
    // so an empty one writes an empty value.
    const bool isList = value.userType() == QMetaType::QStringList
        || (value.userType() == QMetaType::QVariantList && value.toList().size() != 1);
    if (!isList)
        return escapedText(value.toString());
    QByteArray out;
    for (const QVariant &item : value.toList()) {
        if (!out.isEmpty())
            out += ", ";
        out += escapedText(item.toString());
    }
    return out;
}

void IniDocument::setValue(const QString &group, const QString &key, const QVariant &value)
{
    const QByteArray text = escapedValue(value);
    QVector<int> &lines = linesOf[lookupName(path(group, key))];
    // Every line of the path gets the new text, so no other spelling or section keeps the old
    // value.
    for (int line : qAsConst(lines)) {
        entries[line].value = text;
        entries[line].changed = true;
    }
    if (!lines.isEmpty())
        return;

    // A new line in the group's last section, or the group's first section at the end.
    Entry entry;
    entry.group = group;
    entry.key = key;
    entry.value = text;
    entry.changed = true;
    // A top-level key lands after the last top-level line, or at the start if there is none; for a
    // group the loop picks the last recorded end of a matching section.
    entry.anchor = group.isEmpty() ? topLevelStart : Entry::appendedGroup;
    for (const auto &end : groupEnds) {
        if (end.first.compare(group, tolvane::settingsKeyCase()) == 0)
            entry.anchor = end.second;
    }
    lines.append(entries.size());
    entries.append(entry);
}

QByteArray IniDocument::toByteArray() const
{
    struct Splice
    {
        int offset;
        int length;
        QByteArray text;
    };
    QVector<Splice> splices;
    QVector<QString> appendedGroups;
    QHash<QString, QByteArray> appendedLines;
    for (const Entry &entry : entries) {
        if (!entry.changed)
            continue;
        if (entry.valueOffset >= 0) {
            splices.append({entry.valueOffset, entry.valueLength, entry.value});
            continue;
        }
        const QByteArray line = escapedName(entry.key) + '=' + entry.value;
        // Keys of groups the file lacks are gathered per group, with the groups in the order they
        // were first used.
        if (entry.anchor == Entry::appendedGroup) {
            if (!appendedGroups.contains(entry.group))
                appendedGroups.append(entry.group);
            appendedLines[entry.group] += line + eol;
        } else if (entry.group.isEmpty() && entry.anchor == topLevelStart) {
            splices.append({entry.anchor, 0, line + eol});
        } else {
            splices.append({entry.anchor, 0, eol + line});
        }
    }
    // Stable: lines added at one place keep the order they were added in.
    std::stable_sort(
        splices.begin(), splices.end(), [](const Splice &a, const Splice &b) { return a.offset < b.offset; });

    // Text added after the original's last line must not be read as part of it.
    bool tailPending = !tailFix.isEmpty() && !(lastEntryAtEnd >= 0 && entries.at(lastEntryAtEnd).changed);
    // Adds tailFix once, at the first addition at the very end: a line anchored there or the first
    // appended section.
    const auto fixTail = [&](QByteArray &out) {
        if (tailPending)
            out += tailFix;
        tailPending = false;
    };
    QByteArray out;
    int pos = 0;
    for (const Splice &splice : splices) {
        out += original.mid(pos, splice.offset - pos);
        // Only an insertion at the end needs it; a replaced value there belongs to the last entry,
        // whose change has already cleared tailPending.
        if (splice.offset == original.size() && splice.length == 0)
            fixTail(out);
        out += splice.text;
        pos = splice.offset + splice.length;
    }
    out += original.mid(pos);

    if (!appendedGroups.isEmpty())
        fixTail(out);
    for (const QString &group : appendedGroups) {
        if (!out.isEmpty() && !isLineBreak(out.at(out.size() - 1)))
            out += eol;
        if (!out.isEmpty())
            out += eol;
        const QByteArray name = escapedName(group);
        // A group named general in any case is written with a leading '%', which groupName() reads
        // back as that group and not the top level.
        out += '[' + (name.compare("general", Qt::CaseInsensitive) == 0 ? '%' + name : name) + ']' + eol;
        out += appendedLines.value(group);
    }
    return out;
}
