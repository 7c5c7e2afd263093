#ifndef TOLVANE_SETTINGS_H
#define TOLVANE_SETTINGS_H

#include "SettingValue.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

// The program's settings, kept in "Setup.ini" (INI, UTF-8, groups "base" and
// "face") in the program's own folder (and the user's, see settingsFilePaths()). Every value below is
// process-wide, empty or zero until loadSettings() runs, and safe to read from any thread with get(); only
// loadSettings() and the settings refresher set() them.

// [base] texts.
extern SettingValue<QString> fileUrl; // the face settings document on the settings server
extern SettingValue<QString> checkUrl; // the face-check server
extern SettingValue<QString> authUrl; // face validation service: authentication
extern SettingValue<QString> validUrl; // face validation service: detection
extern SettingValue<QString> accessKeyValue;
extern SettingValue<QString> accessSecretValue;
// Scheme, host and port under which the face API's "/oauth/2.0/token" and
// "/rest/2.0/face/v3/detect" are reached. Never written by the refresher.
extern SettingValue<QString> faceApiUrl;
// When not empty, the camera is opened from this video file, image-sequence
// pattern or stream URL instead of the camera index. Never written by the refresher.
extern SettingValue<QString> videoSource;
// Where the browser bridge listens: empty for this machine only (127.0.0.1 and
// ::1), otherwise addresses separated by commas ("0.0.0.0" for every IPv4
// interface). Never written by the refresher.
extern SettingValue<QString> listenAddress;
// Web origins whose pages the bridge serves, separated by commas
// ("https://platform.example.gov.cn", "null" for pages opened from files);
// "*" serves every origin; empty lets the clerk decide for each origin.
// Never written by the refresher.
extern SettingValue<QString> allowedOrigins;
// The clerk's decisions about web origins while allowedOrigins is empty,
// separated by commas; written by the program alone, never by the refresher.
extern SettingValue<QString> consentAllowed;
extern SettingValue<QString> consentRefused;
// A deployer's own certificate authority (a PEM file) trusted beside the
// system's for the HTTPS services; empty for none. Never written by the refresher.
extern SettingValue<QString> caFile;

// [base] integers.
extern SettingValue<int> collectTimer; // seconds between two collection attempts
extern SettingValue<int> verifyType;
extern SettingValue<int> videoIndex; // camera index
extern SettingValue<int> extraPort; // second port of the browser bridge, 0 for none
// Whole days card photos and face pictures are kept; 0 removes them once their
// reply has gone. Never written by the refresher.
extern SettingValue<int> pictureRetentionDays;
// 1: card records are logged in full; otherwise masked. Never written by the refresher.
extern SettingValue<int> logPersonalData;
// 0: HTTPS peers are not verified (self-signed certificates); otherwise they
// are. Never written by the refresher.
extern SettingValue<int> tlsVerify;

// [face] thresholds, each range stored in the file as "first|second".
extern SettingValue<double> occlusionMax; // facecount, second number
extern SettingValue<double> illuminationMin;
extern SettingValue<double> illuminationMax;
extern SettingValue<double> blurMax; // blur, second number
extern SettingValue<double> widthMin;
extern SettingValue<double> widthMax;
extern SettingValue<double> heightMin;
extern SettingValue<double> heightMax;
extern SettingValue<double> leftMin;
extern SettingValue<double> leftMax;
extern SettingValue<double> topMin;
extern SettingValue<double> topMax;
extern SettingValue<double> rotationMin;
extern SettingValue<double> rotationMax;

// Every key of Setup.ini, in one table: its built-in default, and whether the
// settings server's document may replace it. The README's table of settings
// and the sample Setup.ini of the package list the same keys and defaults.
struct SettingKey
{
    const char *group;
    const char *key;
    const char *type; // "text", "integer", "port" or "range" ("first|second")
    const char *fallback; // the built-in default as it stands in the file; "" for empty
    bool fromServer; // the settings server's document replaces it
};
extern const SettingKey settingKeys[28];
// The entry of `key`, or nullptr for a key the program does not read.
const SettingKey *settingKey(const char *key);

namespace SettingsDefaults {
// A deployment names its servers in Setup.ini; without one nothing leaves this machine.
QString fileUrl();
// Where the refresher looks next when a downloaded "base" names no fileUrl:
// the alternative path on the settings server the document came from (its
// scheme, host and port), or on the built-in one when that URL names no host.
QString alternativeFileUrl(const QString &downloadedFrom);
QString checkUrl();
QString authUrl();
QString validUrl();
QString accessKeyValue();
QString accessSecretValue();
QString faceApiUrl();
constexpr int collectTimer = 1;
constexpr int verifyType = 1;
constexpr int videoIndex = 0;
constexpr int extraPort = 10081;
constexpr int pictureRetentionDays = 1;
constexpr int logPersonalData = 0;
constexpr int tlsVerify = 1;
} // namespace SettingsDefaults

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

// One "[face]" key holding a range, with the values it sets: `min` is null for
// the keys whose first number is ignored (facecount, blur).
struct FaceRangeSetting
{
    const char *key;
    const char *fallback; // the built-in default, as it stands in the file
    SettingValue<double> *min;
    SettingValue<double> *max;
};
// The eight of them, in the file's key order.
extern const FaceRangeSetting faceRangeSettings[8];

// Sets a range's values from its "first|second" text.
void applyFaceRange(const FaceRangeSetting &setting, const QString &text);

// A stored value as text. An unquoted value holding commas reads as a list; its
// parts are joined again.
QString settingText(const QVariant &value);

#endif
