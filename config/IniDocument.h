#ifndef TOLVANE_INIDOCUMENT_H
#define TOLVANE_INIDOCUMENT_H

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

// The text of an INI file in QSettings' INI format (UTF-8), read and changed by
// the program itself. QSettings would decode a value such as "@Variant(…)" into
// whatever a QDataStream describes, and a crafted one makes it allocate without
// bound; here values are only ever text. Lines that are not changed keep every
// byte, comments and order included.
class IniDocument
{
public:
    explicit IniDocument(const QByteArray &text = QByteArray());

    // How a value reads.
    enum class Reading
    {
        Absent,
        Text, // a QString, or a QStringList for an unquoted comma list
        Object, // a value QSettings stores as an object ("@Variant(…)", "@Rect(…)" …): not read
    };

    // The keys of `group` ("" for the top level), in the order of the file, each once.
    // Keys of subgroups ("a\b=") are not among them.
    QStringList keys(const QString &group) const;
    // The value of `key` in `group`: the last line of it wins, as in QSettings.
    QVariant value(const QString &group, const QString &key, Reading *reading = nullptr) const;
    // Every line of `key` in `group` gets `value` (text, a number or a list of texts);
    // a new key goes after the last line of the group's last section, and a new group
    // to the end of the file.
    void setValue(const QString &group, const QString &key, const QVariant &value);

    QByteArray toByteArray() const;

private:
    // The text that QSettings writes for `value` after "key=".
    static QByteArray escapedValue(const QVariant &value);

    struct Entry
    {
        static constexpr int appendedGroup = -2;
        QString group;
        QString key;
        QByteArray value; // as it stands after '=' (escaped)
        int valueOffset = -1; // in the original text; -1 for a new line
        int valueLength = 0;
        int anchor = -1; // where a new line goes, or appendedGroup
        bool changed = false;
    };

    void parse();

    QByteArray original;
    QByteArray eol;
    int topLevelStart = 0; // after a byte order mark
    // The end of each group's lines in the original text, in order: a new key of a
    // group goes after the last.
    QVector<QPair<QString, int>> groupEnds;
    // What makes the original's last line end where it ends when more follows: it
    // runs to the end inside quotes, after a lone backslash, or over an escaped line
    // break. Empty when the last line ends at a line break of its own.
    QByteArray tailFix;
    int lastEntryAtEnd = -1; // the entry whose value runs to the end of the text
    QVector<Entry> entries;
    QHash<QString, QVector<int>> linesOf; // the entries of each key ("group/key"), in order
};

#endif // TOLVANE_INIDOCUMENT_H
