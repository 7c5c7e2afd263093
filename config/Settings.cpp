/*
 * Defines the storage of every setting declared in Settings.h and the table of Key rows that
 * loading, defaults and the settings server's document all go through, each generated from the one
 * TOLVANE_SETTING_KEYS list. Loading takes settingsFilePaths() in order, reads each file's text
 * under a size cap, parses it with IniDocument and collects a name-to-text table in which a later
 * group or a later file replaces an earlier entry; each Key's apply() then parses its text by the
 * key's kind through kindRules. Writing takes the lock beside the last file, rereads its current
 * text, changes only the given keys through IniDocument and replaces the file through QSaveFile.
 * The chosen file list is the state reader and writer share.
 */
#include "config/Settings.h"

#include "config/IniDocument.h"
#include "shell/base/ProgramDirectory.h"
#include "shell/base/UserDataFolder.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>
#include <QUrl>

#include <cmath>
#include <limits>

namespace Settings {
// The definitions matching the header's extern declarations: one SettingValue per KEY, of the type
// ValueType gives its kind, and two doubles per RANGE.
#define TOLVANE_DEFINE_KEY(group, name, kind, fallback, source, description)                                 \
    SettingValue<ValueType<Kind::kind>::type> name;
#define TOLVANE_DEFINE_RANGE(group, name, fallback, source, first, second, description)                      \
    SettingValue<double> first;                                                                              \
    SettingValue<double> second;
TOLVANE_SETTING_KEYS(TOLVANE_DEFINE_KEY, TOLVANE_DEFINE_RANGE)
#undef TOLVANE_DEFINE_KEY
#undef TOLVANE_DEFINE_RANGE
} // namespace Settings

namespace {

// Paths set by setSettingsFilePaths(); while empty, settingsFilePaths() works out the default
// ones.
SettingValue<QStringList> chosenSettingsFiles;

// Setup.ini holds a few dozen short values; a file far larger is not one.
constexpr qint64 maxSettingsFileSize = 4 * 1024 * 1024;

enum class FileText
{
    Read,
    Missing,
    Unusable
};

// The whole text of `path`, or why not: a missing file is an empty one. Why
// a file cannot be used goes to `problem` when given, else to the log.
FileText readSettingsText(const QString &path, QByteArray &text, QString *problem = nullptr)
{
    text.clear();
    QFile file(path);
    // A missing file leaves `text` empty and is not logged, so the loader skips it and the writer
    // starts a new file from nothing.
    if (!file.exists())
        return FileText::Missing;
    QString why;
    if (!file.open(QIODevice::ReadOnly)) {
        why = QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString());
    } else {
        // Reading one byte past the cap tells an oversized file apart without reading all of it: a
        // file of 4 MiB + 1 bytes yields 4 MiB + 1 bytes here, fails the test below and is
        // dropped.
        text = file.read(maxSettingsFileSize + 1);
        if (text.size() > maxSettingsFileSize) {
            why = QStringLiteral("%1 is larger than %2 bytes and is not used")
                      .arg(path)
                      .arg(maxSettingsFileSize);
            text.clear();
        }
    }
    if (why.isEmpty())
        return FileText::Read;
    if (problem)
        *problem = why;
    else
        qWarning().noquote() << "Setup.ini:" << why;
    return FileText::Unusable;
}

// A hash lookup that yields `fallback` only when the key is absent; a key present with an empty
// value returns that empty value.
QVariant valueOr(const QHash<QString, QVariant> &table, const QString &key, const QVariant &fallback)
{
    const auto found = table.constFind(key);
    return found == table.constEnd() ? fallback : found.value();
}

} // namespace

namespace Settings {

namespace {

void setText(SettingValue<QString> &value, const Key &, const QString &text)
{
    value.set(text);
}

void setPath(SettingValue<QString> &value, const Key &, const QString &text)
{
    value.set(text.trimmed());
}

void setInteger(SettingValue<int> &value, const Key &, const QString &text)
{
    // Text that is not an integer counts as 0.
    value.set(text.trimmed().toInt());
}

// Only the exact trimmed text "1" turns it on: " 1 " gives 1, while "01", "yes" or "2" give 0.
void setSwitch(SettingValue<int> &value, const Key &, const QString &text)
{
    value.set(text.trimmed() == QLatin1String("1") ? 1 : 0);
}

// Only 0 turns it off; a mistake keeps it on.
void setOnUnlessZero(SettingValue<int> &value, const Key &, const QString &text)
{
    value.set(text.trimmed() == QLatin1String("0") ? 0 : 1);
}

// Accepts only a whole number from 0 to `highest`; anything else (text, a negative, too large)
// logs a warning and falls back to the key's built-in default, parsed from its fallback text. With
// highest 65535, "70000" or "-1" gives the fallback 10081 for extraPort.
void setBounded(SettingValue<int> &value, const Key &key, const QString &text, int highest, const char *what)
{
    bool isNumber = false;
    const int number = text.trimmed().toInt(&isNumber);
    if (isNumber && number >= 0 && number <= highest) {
        value.set(number);
        return;
    }
    qWarning().noquote() << QStringLiteral("Setup.ini: %1 \"%2\" is no %3; %4 is used instead")
                                .arg(QLatin1String(key.name), text.trimmed(), QLatin1String(what),
                                    QLatin1String(key.fallback));
    value.set(QByteArray(key.fallback).toInt());
}

void setDays(SettingValue<int> &value, const Key &key, const QString &text)
{
    // The upper bound is INT_MAX, so only negatives and text that toInt() cannot read fall back to
    // the default.
    setBounded(value, key, text, std::numeric_limits<int>::max(), "number of whole days");
}

// The second port is the one today's browsers reach: a value that is no port
// keeps it rather than turning it off; only 0 does that.
void setPort(SettingValue<int> &value, const Key &key, const QString &text)
{
    setBounded(value, key, text, 65535, "TCP port");
}

void setRange(SettingValue<double> &first, SettingValue<double> &second, const QString &text)
{
    const SettingRange range = Settings::parseSettingRange(text);
    first.set(range.first);
    second.set(range.second);
}

QString textOf(const SettingValue<QString> &value)
{
    return value.get();
}

QString textOf(const SettingValue<int> &value)
{
    return QString::number(value.get());
}

QString textFromDocument(const QJsonValue &value, const QString &fallback)
{
    return value.toString(fallback);
}

// The fallback is not used: a member that is no integer gives 2, and apply() then reads "2".
QString integerFromDocument(const QJsonValue &value, const QString &)
{
    return QString::number(value.toInt(2));
}

// A whole number as its digits, a string as it is: the kind's own rule judges it.
QString judgedFromDocument(const QJsonValue &value, const QString &fallback)
{
    if (value.isString())
        return value.toString();
    // The NaN default makes any non-number, such as a JSON bool or null, fail isfinite() and give
    // the fallback. 8080.0 becomes "8080", 1.5 is not whole and gives the fallback; the 1e15 bound
    // keeps the conversion to qint64 exact.
    const double number = value.toDouble(std::nan(""));
    if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 1e15)
        return QString::number(qint64(number));
    return fallback;
}

QString rangeFromDocument(const QJsonValue &value, const QString &)
{
    return value.toString();
}

// The Key holds its value as const void*; this cast back is correct because each kind's row below
// pairs it with the SettingValue type ValueType gives that kind (QString for Text and Path, int
// for the others).
template<typename T> SettingValue<T> &valueOf(const Key &key)
{
    return *static_cast<SettingValue<T> *>(const_cast<void *>(key.value));
}

// Each kind's rules in one row: its name in the README, what it makes of the
// settings server's JSON, and how it reads the file's text.
struct KindRule
{
    Kind kind;
    const char *typeName;
    QString (*fromDocument)(const QJsonValue &value, const QString &fallback);
    void (*apply)(const Key &key, const QString &text);
};

// ruleOf() searches these rows in order, so their order does not matter, but every Kind must have
// a row or ruleOf() reaches Q_UNREACHABLE.
const KindRule kindRules[] = {
    {Kind::Text, "text", textFromDocument,
        [](const Key &key, const QString &text) { setText(valueOf<QString>(key), key, text); }},
    {Kind::Path, "text", textFromDocument,
        [](const Key &key, const QString &text) { setPath(valueOf<QString>(key), key, text); }},
    {Kind::Integer, "integer", integerFromDocument,
        [](const Key &key, const QString &text) { setInteger(valueOf<int>(key), key, text); }},
    {Kind::Switch, "integer", judgedFromDocument,
        [](const Key &key, const QString &text) { setSwitch(valueOf<int>(key), key, text); }},
    {Kind::OnUnlessZero, "integer", judgedFromDocument,
        [](const Key &key, const QString &text) { setOnUnlessZero(valueOf<int>(key), key, text); }},
    {Kind::Days, "integer", judgedFromDocument,
        [](const Key &key, const QString &text) { setDays(valueOf<int>(key), key, text); }},
    {Kind::Port, "port", judgedFromDocument,
        [](const Key &key, const QString &text) { setPort(valueOf<int>(key), key, text); }},
    // A range sets two values; its key applies itself.
    {Kind::Range, "range", rangeFromDocument, nullptr},
};

const KindRule &ruleOf(Kind kind)
{
    for (const KindRule &rule : kindRules) {
        if (rule.kind == kind)
            return rule;
    }
    Q_UNREACHABLE();
}

} // namespace

QString documentText(const Key &key, const QJsonValue &value, const QString &fallback)
{
    return ruleOf(key.kind).fromDocument(value, fallback);
}

QString typeName(Kind kind)
{
    return QLatin1String(ruleOf(kind).typeName);
}

// A Range row has no apply here; such keys carry their own apply from TOLVANE_RANGE_ROW, so this
// does nothing for them.
void applyByKind(const Key &key, const QString &text)
{
    if (const auto apply = ruleOf(key.kind).apply)
        apply(key, text);
}

// Each KEY line becomes one Key row: group and name as strings, fromServer from its Source,
// `value` pointing at the global defined above, and `current` formatting that global as text.
#define TOLVANE_KEY_ROW(group, name, kind, fallback, source, description)                                    \
    {#group, #name, Kind::kind, fallback, Source::source == Source::Server, &name, description, applyByKind, \
        [] { return textOf(name); }},
// A range's `value` points at its first number, and `current` gives both numbers joined by '|': 80
// and 300 give "80|300".
#define TOLVANE_RANGE_ROW(group, name, fallback, source, first, second, description)                         \
    {#group, #name, Kind::Range, fallback, Source::source == Source::Server, &first, description,            \
        [](const Key &, const QString &text) { setRange(first, second, text); },                             \
        [] { return QString::number(first.get()) + QLatin1Char('|') + QString::number(second.get()); }},
namespace {
// Declared before `keys` so Source::Server and Source::Local exist where the rows expand.
enum class Source
{
    Server,
    Local,
};
} // namespace
// Rows follow the order of TOLVANE_SETTING_KEYS, which is also the order loadSettings() applies
// them in.
const Key keys[keyCount] = {TOLVANE_SETTING_KEYS(TOLVANE_KEY_ROW, TOLVANE_RANGE_ROW)};
#undef TOLVANE_KEY_ROW
#undef TOLVANE_RANGE_ROW

// A linear search by exact name; nullptr for a name with no row.
const Key *key(const char *name)
{
    for (const Key &entry : keys) {
        if (qstrcmp(entry.name, name) == 0)
            return &entry;
    }
    return nullptr;
}

// Matches by address, so a range is found only through its first value, the one its row stores.
const Key &keyOf(const void *value)
{
    for (const Key &entry : keys) {
        if (entry.value == value)
            return entry;
    }
    // Every value is in the table by construction.
    Q_UNREACHABLE();
}

// Defaults go through the same apply() as file text, so "0.1|0.2" is parsed into two doubles as a
// file's value would be.
void applyDefaults()
{
    for (const Key &entry : keys)
        entry.apply(entry, QString::fromUtf8(entry.fallback));
}

void applyDefaults(Kind kind)
{
    for (const Key &entry : keys) {
        if (entry.kind == kind)
            entry.apply(entry, QString::fromUtf8(entry.fallback));
    }
}

QString alternativeFileUrl(const QString &downloadedFrom)
{
    QUrl server(downloadedFrom, QUrl::TolerantMode);
    if (!server.isValid() || server.host().isEmpty())
        server = QUrl(defaultOf(fileUrl));
    QUrl alternative;
    alternative.setScheme(server.scheme());
    alternative.setHost(server.host());
    alternative.setPort(server.port());
    alternative.setPath(QStringLiteral("/pravonx/iccardURLTotal/facesetting.json"));
    return alternative.toString();
}

} // namespace Settings

// A chosen list wins as given; otherwise the program folder's file comes first and, when that
// folder is not writable, the user's file after it, so the user's values win.
QStringList Settings::settingsFilePaths()
{
    const QStringList chosen = chosenSettingsFiles.get();
    if (!chosen.isEmpty())
        return chosen;
    const QString own = tolvane::programDirectory() + QStringLiteral("/Setup.ini");
    if (tolvane::programFolderIsWritable())
        return {own};
    return {own, tolvane::userDataFolder() + QStringLiteral("/Setup.ini")};
}

QString Settings::settingsFilePath()
{
    // The list is never empty here: a chosen list is only returned when non-empty, and the default
    // holds at least one path.
    return Settings::settingsFilePaths().constLast();
}

void Settings::setSettingsFilePath(const QString &path)
{
    Settings::setSettingsFilePaths(path.isEmpty() ? QStringList() : QStringList {path});
}

void Settings::setSettingsFilePaths(const QStringList &paths)
{
    chosenSettingsFiles.set(paths);
}

// IniDocument returns an unquoted comma list as a QStringList; joining with ',' gives back the
// text, so "a,b" read as ["a", "b"] becomes "a,b" again.
QString Settings::settingText(const QVariant &value)
{
    if (value.userType() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

SettingRange Settings::parseSettingRange(const QString &text)
{
    // Empty parts are kept so each number stays in its place: "|5" gives 0 and 5, "7" gives 7 and
    // 0, and a third part is ignored.
    const QStringList parts = text.split(QLatin1Char('|'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    auto number = [&parts](int index) {
        bool ok = false;
        const double value = parts.value(index).toDouble(&ok);
        // "nan" and "inf" parse as doubles, but no threshold can compare with them.
        return ok && std::isfinite(value) ? value : 0.0;
    };
    return {number(0), number(1)};
}

namespace {

// A file that is missing or unusable adds nothing; why it is unusable goes to the log. insert()
// replaces an entry of the same name, which gives later groups and later files their precedence.
void readSettingsFileGroup(QHash<QString, QVariant> &table, const QString &path, const QString &group,
    const QRegularExpression &matcher)
{
    QByteArray text;
    if (readSettingsText(path, text) != FileText::Read)
        return;
    const IniDocument document(text);
    for (const QString &key : document.keys(group)) {
        // match() is unanchored, so a key is taken when the pattern matches any part of its name.
        if (!matcher.pattern().isEmpty() && !matcher.match(key).hasMatch())
            continue;
        IniDocument::Reading reading;
        const QVariant value = document.value(group, key, &reading);
        if (reading == IniDocument::Reading::Object) {
            qWarning() << "Setup.ini:" << path << "holds a stored object as" << group + QLatin1Char('/') + key
                       << "and it is not read; the value is text";
            continue;
        }
        table.insert(key, value);
    }
}

} // namespace

// Missing files are not problems; only files that exist but cannot be read or exceed the size cap
// are listed.
QStringList Settings::settingsFileProblems()
{
    QStringList problems;
    for (const QString &path : Settings::settingsFilePaths()) {
        QByteArray text;
        QString problem;
        if (readSettingsText(path, text, &problem) == FileText::Unusable)
            problems << problem;
    }
    return problems;
}

void Settings::readSettingsGroup(
    QHash<QString, QVariant> &table, const QString &group, const QString &pattern)
{
    // An invalid pattern stops before any file is read, leaving `table` unchanged.
    QRegularExpression matcher(pattern);
    if (!pattern.isEmpty() && !matcher.isValid()) {
        qWarning() << "Setup.ini: key pattern" << pattern
                   << "is not a valid regular expression:" << matcher.errorString();
        return;
    }
    for (const QString &path : Settings::settingsFilePaths())
        readSettingsFileGroup(table, path, group, matcher);
}

void Settings::loadSettings()
{
    // Within a file [face] wins over [base]; a later file wins over an earlier one.
    QHash<QString, QVariant> table;
    for (const QString &path : Settings::settingsFilePaths()) {
        // "base" is read before "face" in each file, so a key under [face] replaces the same key
        // under [base].
        for (const QString &group : {QStringLiteral("base"), QStringLiteral("face")})
            readSettingsFileGroup(table, path, group, QRegularExpression());
    }

    // Every key is applied, so a key absent from all files is reset to its built-in default; names
    // in the files with no Key row are ignored.
    for (const Settings::Key &key : Settings::keys)
        key.apply(key,
            Settings::settingText(valueOr(table, QLatin1String(key.name), QString::fromUtf8(key.fallback))));
}

namespace {

// An empty "Setup.ini.lock", left by a writer killed while it made it, looks like a
// live writer's to QLockFile for half a minute. A lock that no process holds any
// more is removed here first; a held one is left to its holder.
bool clearAbandonedLock(const QString &settingsPath)
{
    // True when no lock file is there, when an abandoned one was removed, or when it vanished
    // meanwhile; false only when the lock file is still there, meaning another process holds it.
    const QString lockPath = settingsPath + QStringLiteral(".lock");
    if (!QFileInfo::exists(lockPath))
        return true;
    QLockFile lock(lockPath);
    if (lock.removeStaleLockFile()) {
        qWarning() << "Setup.ini: took over the lock" << lockPath << "left by a writer that is gone";
        return true;
    }
    return !QFileInfo::exists(lockPath);
}

} // namespace

bool Settings::writeSettings(const QVector<SettingEntry> &entries)
{
    const QString path = Settings::settingsFilePath();
    QStringList names;
    for (const SettingEntry &entry : entries)
        names.append(entry.group + QLatin1Char('/') + entry.key);
    const auto refuse = [&](const QString &why) {
        qWarning() << "Setup.ini: could not write" << names.join(QStringLiteral(", ")) << "to" << path << ":"
                   << why;
        return false;
    };

    // The lock other copies of the program (and QSettings) take around a rewrite.
    if (!clearAbandonedLock(path)) {
        qWarning() << "Setup.ini:" << path << "is locked by another running program; not written this time";
        return false;
    }
    // tryLock(0) does not wait; the lock is released when `lock` goes out of scope at any return
    // below.
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!lock.tryLock(0)) {
        // LockFailedError means another process holds the lock; any other error (for instance no
        // permission to create it) is reported as a failure to make the lock.
        if (lock.error() == QLockFile::LockFailedError) {
            qWarning() << "Setup.ini:" << path
                       << "is locked by another running program; not written this time";
            return false;
        }
        return refuse(QStringLiteral("its lock cannot be made"));
    }

    // Only the entries' lines change; every other line, comment and key stays as it is.
    QByteArray text;
    // Only an unusable file refuses the write, so an unreadable or oversized file is never
    // replaced by a rebuilt one; a missing file gives an empty document.
    if (readSettingsText(path, text) == FileText::Unusable)
        return refuse(QStringLiteral("the file as it stands cannot be read"));
    IniDocument document(text);
    for (const SettingEntry &entry : entries)
        document.setValue(entry.group, entry.key, entry.value);

    // All or nothing: the new text goes to a file of its own that then replaces the old one.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return refuse(file.errorString());
    const QByteArray newText = document.toByteArray();
    // Without commit() QSaveFile discards its temporary file, so a short write leaves the old file
    // as it was.
    if (file.write(newText) != newText.size() || !file.commit())
        return refuse(file.errorString());
    return true;
}

void Settings::writeSetting(const QString &key, const QString &group, const QVariant &value)
{
    // The arguments come key first but SettingEntry holds group first; the result of
    // writeSettings() is dropped, so a failure shows only in its warning.
    Settings::writeSettings({{group, key, value}});
}
