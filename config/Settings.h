#ifndef TOLVANE_SETTINGS_H
#define TOLVANE_SETTINGS_H

#include "config/SettingValue.h"

#include <QHash>
#include <QJsonValue>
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
// the settings server's document replaces it, else Local, what it does), or
// RANGE(group, name, default, Server|Local, value of the first number, value
// of the second, what it does) for a "first|second" range. The loader, the
// defaults, the settings server's apply and the tests take every key from
// here, and so do the package's sample Setup.ini and the README's table
// (SettingsDocument.h; `cmake --build build --target settings-doc` writes the
// README's). Adding a key is one line here and the code that uses its value.
//
// Kinds: Text; Path (text, trimmed); Integer (text that is no integer is 0);
// Switch (1 on, anything else 0); OnUnlessZero (only 0 turns it off);
// Days (whole days; anything else is the default, with a warning); Port (a
// TCP port, 0 for none; anything else is the default, with a warning).
#define TOLVANE_SETTING_KEYS(KEY, RANGE)                                                                     \
    KEY(base, extraPort, Port, "10081", Local,                                                               \
        "the second port of the browser bridge; `0` turns it off, other text that is no port keeps 10081")   \
    KEY(base, listenAddress, Text, "", Local,                                                                \
        "addresses to listen on (see [For deployers](#for-deployers)); empty for 127.0.0.1 and ::1")         \
    KEY(base, allowedOrigins, Text, "", Local,                                                               \
        "web origins whose pages are served (see [For deployers](#for-deployers)); `*` serves any; empty "   \
        "lets the clerk decide")                                                                             \
    KEY(base, consentAllowed, Text, "", Local,                                                               \
        "web sites the clerk allowed, kept by the program (see [For deployers](#for-deployers))")            \
    KEY(base, consentRefused, Text, "", Local, "web sites the clerk refused, kept by the program")           \
    KEY(base, pictureRetentionDays, Days, "1", Local,                                                        \
        "whole days card photos and face pictures are kept; `0` removes them once their reply has gone; "    \
        "other text keeps 1")                                                                                \
    KEY(base, logPersonalData, Switch, "0", Local,                                                           \
        "`1` logs each card's record in full; otherwise it is masked")                                       \
    KEY(base, tlsVerify, OnUnlessZero, "1", Local,                                                           \
        "`0` turns off the verification of HTTPS services (self-signed certificates), with a warning at "    \
        "every start")                                                                                       \
    KEY(base, caFile, Path, "", Local,                                                                       \
        "a certificate authority (PEM file) trusted beside the system's for the HTTPS services")             \
    KEY(base, videoIndex, Integer, "0", Local, "the camera's index")                                         \
    KEY(base, videoSource, Text, "", Local,                                                                  \
        "a video file, image-sequence pattern or stream URL used as the camera instead")                     \
    KEY(base, faceApiUrl, Text, "https://127.0.0.1", Local, "scheme, host and port of the face API")         \
    KEY(base, verifyType, Integer, "1", Server,                                                              \
        "which check a photo must pass (see [The face collection](#the-face-collection))")                   \
    KEY(base, collectTimer, Integer, "1", Server, "seconds between two collection attempts")                 \
    KEY(base, localCheck, Switch, "1", Local,                                                                \
        "`1` judges the live picture on the workstation first: guidance over the picture, and an attempt "   \
        "goes to the face services only once the face is right (see [The face collection](#the-face-"        \
        "collection)); `0` sends every attempt")                                                             \
    KEY(base, autoCapture, Switch, "0", Local,                                                               \
        "`1` starts the collection as a page's face request opens and takes the photo once the face is "     \
        "right, without a click")                                                                            \
    KEY(base, checkUrl, Text, "http://127.0.0.1:7001/dunmere/faceCheck/baiduFaceCheck", Server,              \
        "the face-check server (`verifyType` 2)")                                                            \
    KEY(base, authUrl, Text, "https://127.0.0.1/auth", Server,                                               \
        "the face validation service's authentication")                                                      \
    KEY(base, validUrl, Text, "https://127.0.0.1/valid/detect", Server,                                      \
        "the face validation service's check")                                                               \
    KEY(base, accessKeyValue, Text, "A7D2E90B3F6C4815B0E9D27C6A1F3E84", Server,                              \
        "the face validation service's access key")                                                          \
    KEY(base, accessSecretValue, Text, "6E0C93A5D1B74F28E3C05B9A7D62F1C0", Server,                           \
        "the face validation service's secret")                                                              \
    KEY(base, fileUrl, Text, "http://127.0.0.1/pravon/iccardURLTotal/facesetting.json", Server,              \
        "the settings server's document of face settings, fetched at start and every 30 minutes")            \
    RANGE(face, facecount, "0.1|0.2", Server, facecountMin, occlusionMax,                                    \
        "the second number: the largest share of a face part that may be covered")                           \
    RANGE(face, illumination, "80|300", Server, illuminationMin, illuminationMax,                            \
        "the smallest and largest brightness of the face")                                                   \
    RANGE(face, blur, "0.1|0.3", Server, blurMin, blurMax, "the second number: the largest blur")            \
    RANGE(face, width, "180|300", Server, widthMin, widthMax,                                                \
        "the smallest and largest face width, in pixels")                                                    \
    RANGE(face, height, "180|300", Server, heightMin, heightMax,                                             \
        "the smallest and largest face height, in pixels")                                                   \
    RANGE(face, left, "200|300", Server, leftMin, leftMax,                                                   \
        "the smallest and largest distance of the face from the picture's left edge")                        \
    RANGE(face, top, "160|300", Server, topMin, topMax,                                                      \
        "the smallest and largest distance of the face from the picture's top edge")                         \
    RANGE(face, rotation, "-5|5", Server, rotationMin, rotationMax,                                          \
        "the smallest and largest rotation of the face, in degrees")                                         \
    KEY(face, localSteadyMs, Integer, "300", Local,                                                          \
        "milliseconds the local check must pass on every frame before an attempt goes to the face services") \
    KEY(face, localYaw, Integer, "15", Local,                                                                \
        "the local check's largest sideways turn: the nose's distance from the eyes' midpoint along the "    \
        "eye line, in percent of the eye distance")                                                          \
    RANGE(face, localPitch, "45|100", Local, localPitchMin, localPitchMax,                                   \
        "the local check's nod: the nose's distance below the eye line, in percent of the eye distance; "    \
        "less is a raised head, more a bowed one")                                                           \
    KEY(face, localExposure, Integer, "25", Local,                                                           \
        "the local check's largest share of the face, in percent, that is black (under-exposed) or white "   \
        "(over-exposed)")                                                                                    \
    KEY(face, localUneven, Integer, "35", Local,                                                             \
        "the local check's largest difference between the brightness of the face's halves, in percent of "   \
        "the brighter")                                                                                      \
    KEY(face, localEyesOpen, Integer, "18", Local,                                                           \
        "with the 68-point landmark model: the smallest eye opening, in percent of the eye's width")         \
    KEY(face, localMouthOpen, Integer, "35", Local,                                                          \
        "with the 68-point landmark model: the largest mouth opening, in percent of the mouth's width")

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

#define TOLVANE_DECLARE_KEY(group, name, kind, fallback, source, description)                                \
    extern SettingValue<ValueType<Kind::kind>::type> name;
#define TOLVANE_DECLARE_RANGE(group, name, fallback, source, first, second, description)                     \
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
    const void *value; // the key's value; a range's first
    const char *description; // what it does, for the README (Markdown)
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
// The entry whose value (a range's first) is `value`.
const Key &keyOf(const void *value);
// A key's built-in default, as the file holds it.
template<typename T> QString defaultOf(const SettingValue<T> &value)
{
    return QString::fromUtf8(keyOf(&value).fallback);
}
// What a key's kind makes of the settings server's JSON member `value`: the
// text its apply() reads, or `fallback` (the key's default) where the member
// is none of the kind's. A range takes a string; a text or path a string; an
// integer a JSON number that is an integer (anything else gives 2); a switch,
// a port or days a whole JSON number or a string, which apply() then judges
// as it judges the file's text.
QString documentText(const Key &key, const QJsonValue &value, const QString &fallback);
// The kind's name in the README's table: "text", "integer", "port" or "range".
QString typeName(Kind kind);
// Sets the value of a key that is no range from `text`, by its kind: what a
// key's apply() does. For tables of keys other than the program's (tests).
void applyByKind(const Key &key, const QString &text);
// Every value at its built-in default, as without a settings file.
void applyDefaults();
// The values of every key of `kind` at their built-in defaults.
void applyDefaults(Kind kind);

// Where the refresher looks next when a downloaded "base" names no fileUrl:
// the alternative path on the settings server the document came from (its
// scheme, host and port), or on the built-in one when that URL names no host.
QString alternativeFileUrl(const QString &downloadedFrom);

} // namespace Settings

// One value to write: "<group>/<key>" = value.
struct SettingEntry
{
    QString group;
    QString key;
    QVariant value;
};

// "first|second" as two numbers: a missing part or one that is not a finite
// number counts as 0.
struct SettingRange
{
    double first = 0.0;
    double second = 0.0;
};

namespace Settings {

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

// Writes all entries in one rewrite of the file that loadSettings() reads; the
// other keys, known or not, stay. The file is replaced as a whole, so a crash
// at any moment leaves either the old file or the new one. A lock file left by
// a writer that is gone is taken over at once; one that a running process
// holds means nothing is written this time (no waiting). Returns false, with
// a warning, when nothing was written.
bool writeSettings(const QVector<SettingEntry> &entries);

// The entry that writes `text` as the key of `value`.
template<typename T> SettingEntry entryOf(const SettingValue<T> &value, const QVariant &text)
{
    const Key &key = keyOf(&value);
    return {QLatin1String(key.group), QLatin1String(key.name), text};
}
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

SettingRange parseSettingRange(const QString &text);

// A stored value as text. An unquoted value holding commas reads as a list; its
// parts are joined again.
QString settingText(const QVariant &value);

} // namespace Settings

#endif
