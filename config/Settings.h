#ifndef TOLVANE_SETTINGS_H
#define TOLVANE_SETTINGS_H

#include "config/SettingValue.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

// The program's settings, kept in "Setup.ini" (INI, UTF-8, groups "base" and
// "face") in the program's own folder (and the user's, see settingsFilePaths()).
// Every value is process-wide, empty or zero until loadSettings() runs, and
// safe to read from any thread with get(); only loadSettings() and the
// settings refresher set() them.
//
// Every key of Setup.ini is one line below, in the order the settings file
// lists them: KEY(group, name, kind, default as the file holds it, Server when
// the settings server's document replaces it, else Local), or RANGE(group,
// name, default, Server|Local, value of the first number, value of the second)
// for a "first|second" range. The loader, the defaults, the settings server's
// apply and the tests take every key from here; the README's table and the
// package's sample Setup.ini are held to it by a test. Adding a key is one
// line here and the code that uses its value.
//
// Kinds: Text; Path (text, trimmed); Integer (text that is no integer is 0);
// Switch (1 on, anything else 0); OnUnlessZero (only 0 turns it off);
// Days (whole days; anything else is the default, with a warning); Port (a
// TCP port, 0 for none; anything else is the default, with a warning).
#define TOLVANE_SETTING_KEYS(KEY, RANGE)                                                                     \
    /* Second port of the browser bridge, for browsers that refuse 10080. */                                 \
    KEY(base, extraPort, Port, "10081", Local)                                                               \
    /* Where the bridge listens: empty for this machine only (127.0.0.1 and ::1), else addresses separated   \
       by commas ("0.0.0.0" for every IPv4 interface). */                                                    \
    KEY(base, listenAddress, Text, "", Local)                                                                \
    /* Web origins whose pages are served, separated by commas ("null" for pages opened from files); "*"     \
       serves every origin; empty lets the clerk decide for each origin. */                                  \
    KEY(base, allowedOrigins, Text, "", Local)                                                               \
    /* The clerk's decisions while allowedOrigins is empty; written by the program alone. */                 \
    KEY(base, consentAllowed, Text, "", Local)                                                               \
    KEY(base, consentRefused, Text, "", Local)                                                               \
    /* Whole days card photos and face pictures are kept; 0 removes them once their reply has gone. */       \
    KEY(base, pictureRetentionDays, Days, "1", Local)                                                        \
    /* 1: card records are logged in full; otherwise masked. */                                              \
    KEY(base, logPersonalData, Switch, "0", Local)                                                           \
    /* 0: HTTPS peers are not verified (self-signed certificates). */                                        \
    KEY(base, tlsVerify, OnUnlessZero, "1", Local)                                                           \
    /* A deployer's certificate authority (PEM file) trusted beside the system's; empty for none. */         \
    KEY(base, caFile, Path, "", Local)                                                                       \
    /* The camera index, and a video file, image-sequence pattern or stream URL used in its place. */        \
    KEY(base, videoIndex, Integer, "0", Local)                                                               \
    KEY(base, videoSource, Text, "", Local)                                                                  \
    /* Scheme, host and port of the face API's "/oauth/2.0/token" and "/rest/2.0/face/v3/detect". */         \
    KEY(base, faceApiUrl, Text, "https://127.0.0.1", Local)                                                  \
    KEY(base, verifyType, Integer, "1", Server)                                                              \
    KEY(base, collectTimer, Integer, "1", Server) /* seconds between two collection attempts */              \
    KEY(base, checkUrl, Text, "http://127.0.0.1:7001/dunmere/faceCheck/baiduFaceCheck", Server)              \
    KEY(base, authUrl, Text, "https://127.0.0.1/auth", Server) /* face validation service */                 \
    KEY(base, validUrl, Text, "https://127.0.0.1/valid/detect", Server)                                      \
    KEY(base, accessKeyValue, Text, "A7D2E90B3F6C4815B0E9D27C6A1F3E84", Server)                              \
    KEY(base, accessSecretValue, Text, "6E0C93A5D1B74F28E3C05B9A7D62F1C0", Server)                           \
    /* The face settings document on the settings server. */                                                 \
    KEY(base, fileUrl, Text, "http://127.0.0.1/pravon/iccardURLTotal/facesetting.json", Server)              \
    RANGE(face, facecount, "0.1|0.2", Server, facecountMin, occlusionMax)                                    \
    RANGE(face, illumination, "80|300", Server, illuminationMin, illuminationMax)                            \
    RANGE(face, blur, "0.1|0.3", Server, blurMin, blurMax)                                                   \
    RANGE(face, width, "180|300", Server, widthMin, widthMax)                                                \
    RANGE(face, height, "180|300", Server, heightMin, heightMax)                                             \
    RANGE(face, left, "200|300", Server, leftMin, leftMax)                                                   \
    RANGE(face, top, "160|300", Server, topMin, topMax)                                                      \
    RANGE(face, rotation, "-5|5", Server, rotationMin, rotationMax)

namespace Settings {

enum class Kind
{
    Text,
    Path,
    Integer,
    Switch,
    OnUnlessZero,
    Days,
    Port,
    Range,
};

template<Kind kind> struct ValueType
{
    using type = int;
};
template<> struct ValueType<Kind::Text>
{
    using type = QString;
};
template<> struct ValueType<Kind::Path>
{
    using type = QString;
};

#define TOLVANE_DECLARE_KEY(group, name, kind, fallback, source)                                             \
    extern SettingValue<ValueType<Kind::kind>::type> name;
#define TOLVANE_DECLARE_RANGE(group, name, fallback, source, first, second)                                  \
    extern SettingValue<double> first;                                                                       \
    extern SettingValue<double> second;
TOLVANE_SETTING_KEYS(TOLVANE_DECLARE_KEY, TOLVANE_DECLARE_RANGE)
#undef TOLVANE_DECLARE_KEY
#undef TOLVANE_DECLARE_RANGE

// One key of Setup.ini, as its line above gives it.
struct Key
{
    const char *group;
    const char *name;
    Kind kind;
    const char *fallback; // the built-in default as it stands in the file; "" for empty
    bool fromServer; // the settings server's document replaces it
    // Sets the key's value (both, for a range) from the text the file or the
    // settings server holds.
    void (*apply)(const Key &key, const QString &text);
    // The key's value (both, for a range) as text, the way the file holds it.
    QString (*current)();
};

#define TOLVANE_COUNT_KEY(...) +1
constexpr int keyCount = 0 TOLVANE_SETTING_KEYS(TOLVANE_COUNT_KEY, TOLVANE_COUNT_KEY);
#undef TOLVANE_COUNT_KEY
extern const Key keys[keyCount];
// The entry of `name`, or nullptr for a key the program does not read.
const Key *key(const char *name);
// A key's built-in default, as text.
QString defaultText(const char *name);
// A key's built-in default, as an integer.
int defaultNumber(const char *name);
// Every value at its built-in default, as without a settings file.
void applyDefaults();
// The values of every key of `kind` at their built-in defaults.
void applyDefaults(Kind kind);

// Where the refresher looks next when a downloaded "base" names no fileUrl:
// the alternative path on the settings server the document came from (its
// scheme, host and port), or on the built-in one when that URL names no host.
QString alternativeFileUrl(const QString &downloadedFrom);

} // namespace Settings

// Fills every value above from the file; a missing file, group or key leaves the
// built-in default. A key found under [face] wins over the same key under [base].
void loadSettings();

// Why a file of settingsFilePaths() that exists cannot be used (it cannot be
// read, or is far too large), one text a file; empty when every one can.
QStringList settingsFileProblems();

// Adds, from each file of settingsFilePaths() in turn, each key of `group` whose name contains a match of the
// regular expression `pattern` (case-sensitive; empty selects every key) to `table`, replacing an entry of
// the same name. An invalid pattern is refused with a warning.
void readSettingsGroup(QHash<QString, QVariant> &table, const QString &group, const QString &pattern);

// One value to write: "<group>/<key>" = value.
struct SettingEntry
{
    QString group;
    QString key;
    QVariant value;
};

// Writes all entries in one rewrite of the file that loadSettings() reads; the
// other keys, known or not, stay. The file is replaced as a whole, so a crash
// at any moment leaves either the old file or the new one. A lock file left by
// a writer that is gone is taken over at once; one that a running process
// holds means nothing is written this time (no waiting). Returns false, with
// a warning, when nothing was written.
bool writeSettings(const QVector<SettingEntry> &entries);
// writeSettings() with one entry.
void writeSetting(const QString &key, const QString &group, const QVariant &value);

// The files loadSettings() reads, in order; a later file's values win:
// "<program folder>/Setup.ini", and after it the user's own
// "<user data folder>/Setup.ini" when the program's folder is read-only.
QStringList settingsFilePaths();
// The file writeSettings() writes: the last of settingsFilePaths(), so the
// settings server's values go to the user's file when the program's is read-only.
QString settingsFilePath();
// Points loader and writer at another file (tests, tools); empty restores the default.
void setSettingsFilePath(const QString &path);
// Loader reads these files in order, writer writes the last; empty restores the default.
void setSettingsFilePaths(const QStringList &paths);

// "first|second" as two numbers: a missing part or one that is not a finite
// number counts as 0.
struct SettingRange
{
    double first = 0.0;
    double second = 0.0;
};
SettingRange parseSettingRange(const QString &text);

// A stored value as text. An unquoted value holding commas reads as a list; its
// parts are joined again.
QString settingText(const QVariant &value);

#endif
