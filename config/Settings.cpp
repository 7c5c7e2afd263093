#include "Settings.h"

#include "IniDocument.h"
#include "ProgramDirectory.h"
#include "UserDataFolder.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>
#include <QUrl>

#include <cmath>

SettingValue<QString> fileUrl;
SettingValue<QString> checkUrl;
SettingValue<QString> authUrl;
SettingValue<QString> validUrl;
SettingValue<QString> accessKeyValue;
SettingValue<QString> accessSecretValue;
SettingValue<QString> faceApiUrl;
SettingValue<QString> videoSource;
SettingValue<QString> listenAddress;
SettingValue<QString> allowedOrigins;
SettingValue<QString> consentAllowed;
SettingValue<QString> consentRefused;
SettingValue<QString> caFile;

SettingValue<int> collectTimer;
SettingValue<int> verifyType;
SettingValue<int> videoIndex;
SettingValue<int> extraPort;
SettingValue<int> pictureRetentionDays;
SettingValue<int> logPersonalData;
SettingValue<int> tlsVerify;

SettingValue<double> occlusionMax;
SettingValue<double> illuminationMin;
SettingValue<double> illuminationMax;
SettingValue<double> blurMax;
SettingValue<double> widthMin;
SettingValue<double> widthMax;
SettingValue<double> heightMin;
SettingValue<double> heightMax;
SettingValue<double> leftMin;
SettingValue<double> leftMax;
SettingValue<double> topMin;
SettingValue<double> topMax;
SettingValue<double> rotationMin;
SettingValue<double> rotationMax;

namespace {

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
    if (!file.exists())
        return FileText::Missing;
    QString why;
    if (!file.open(QIODevice::ReadOnly)) {
        why = QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString());
    } else {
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

int settingInt(const QVariant &value)
{
    // QVariant::toInt leaves 0 for text that is not an integer.
    return value.toInt();
}

QVariant valueOr(const QHash<QString, QVariant> &table, const QString &key, const QVariant &fallback)
{
    const auto found = table.constFind(key);
    return found == table.constEnd() ? fallback : found.value();
}

} // namespace

namespace {
// The face ranges' defaults, in both tables below.
constexpr char facecountDefault[] = "0.1|0.2";
constexpr char illuminationDefault[] = "80|300";
constexpr char blurDefault[] = "0.1|0.3";
constexpr char widthDefault[] = "180|300";
constexpr char heightDefault[] = "180|300";
constexpr char leftDefault[] = "200|300";
constexpr char topDefault[] = "160|300";
constexpr char rotationDefault[] = "-5|5";
} // namespace

const SettingKey settingKeys[28] = {
    {"base", "fileUrl", "text", "http://127.0.0.1/pravon/iccardURLTotal/facesetting.json", true},
    {"base", "checkUrl", "text", "http://127.0.0.1:7001/dunmere/faceCheck/baiduFaceCheck", true},
    {"base", "authUrl", "text", "https://127.0.0.1/auth", true},
    {"base", "validUrl", "text", "https://127.0.0.1/valid/detect", true},
    {"base", "accessKeyValue", "text", "A7D2E90B3F6C4815B0E9D27C6A1F3E84", true},
    {"base", "accessSecretValue", "text", "6E0C93A5D1B74F28E3C05B9A7D62F1C0", true},
    {"base", "collectTimer", "integer", "1", true},
    {"base", "verifyType", "integer", "1", true},
    {"base", "videoIndex", "integer", "0", false},
    {"base", "videoSource", "text", "", false},
    {"base", "faceApiUrl", "text", "https://127.0.0.1", false},
    {"base", "extraPort", "port", "10081", false},
    {"base", "listenAddress", "text", "", false},
    {"base", "allowedOrigins", "text", "", false},
    {"base", "consentAllowed", "text", "", false},
    {"base", "consentRefused", "text", "", false},
    {"base", "pictureRetentionDays", "integer", "1", false},
    {"base", "logPersonalData", "integer", "0", false},
    {"base", "tlsVerify", "integer", "1", false},
    {"base", "caFile", "text", "", false},
    {"face", "facecount", "range", facecountDefault, true},
    {"face", "illumination", "range", illuminationDefault, true},
    {"face", "blur", "range", blurDefault, true},
    {"face", "width", "range", widthDefault, true},
    {"face", "height", "range", heightDefault, true},
    {"face", "left", "range", leftDefault, true},
    {"face", "top", "range", topDefault, true},
    {"face", "rotation", "range", rotationDefault, true},
};

const SettingKey *settingKey(const char *key)
{
    for (const SettingKey &entry : settingKeys) {
        if (qstrcmp(entry.key, key) == 0)
            return &entry;
    }
    return nullptr;
}

namespace {
QString defaultText(const char *key)
{
    return QString::fromUtf8(settingKey(key)->fallback);
}
} // namespace

namespace SettingsDefaults {
QString fileUrl()
{
    return defaultText("fileUrl");
}
QString alternativeFileUrl(const QString &downloadedFrom)
{
    QUrl server(downloadedFrom, QUrl::TolerantMode);
    if (!server.isValid() || server.host().isEmpty())
        server = QUrl(fileUrl());
    QUrl alternative;
    alternative.setScheme(server.scheme());
    alternative.setHost(server.host());
    alternative.setPort(server.port());
    alternative.setPath(QStringLiteral("/pravonx/iccardURLTotal/facesetting.json"));
    return alternative.toString();
}
QString checkUrl()
{
    return defaultText("checkUrl");
}
QString authUrl()
{
    return defaultText("authUrl");
}
QString validUrl()
{
    return defaultText("validUrl");
}
QString accessKeyValue()
{
    return defaultText("accessKeyValue");
}
QString accessSecretValue()
{
    return defaultText("accessSecretValue");
}
QString faceApiUrl()
{
    return defaultText("faceApiUrl");
}
} // namespace SettingsDefaults

QStringList settingsFilePaths()
{
    const QStringList chosen = chosenSettingsFiles.get();
    if (!chosen.isEmpty())
        return chosen;
    const QString own = programDirectory() + QStringLiteral("/Setup.ini");
    if (programFolderIsWritable())
        return {own};
    return {own, userDataFolder() + QStringLiteral("/Setup.ini")};
}

QString settingsFilePath()
{
    return settingsFilePaths().constLast();
}

void setSettingsFilePath(const QString &path)
{
    setSettingsFilePaths(path.isEmpty() ? QStringList() : QStringList {path});
}

void setSettingsFilePaths(const QStringList &paths)
{
    chosenSettingsFiles.set(paths);
}

QString settingText(const QVariant &value)
{
    if (value.userType() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

SettingRange parseSettingRange(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('|'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    auto number = [&parts](int index) {
        bool ok = false;
        const double value = parts.value(index).toDouble(&ok);
        // "nan" and "inf" parse as doubles, but no threshold can compare with them.
        return ok && std::isfinite(value) ? value : 0.0;
    };
    return {number(0), number(1)};
}

const FaceRangeSetting faceRangeSettings[8] = {
    {"facecount", facecountDefault, nullptr, &occlusionMax},
    {"illumination", illuminationDefault, &illuminationMin, &illuminationMax},
    {"blur", blurDefault, nullptr, &blurMax},
    {"width", widthDefault, &widthMin, &widthMax},
    {"height", heightDefault, &heightMin, &heightMax},
    {"left", leftDefault, &leftMin, &leftMax},
    {"top", topDefault, &topMin, &topMax},
    {"rotation", rotationDefault, &rotationMin, &rotationMax},
};

void applyFaceRange(const FaceRangeSetting &setting, const QString &text)
{
    const SettingRange range = parseSettingRange(text);
    if (setting.min)
        setting.min->set(range.first);
    setting.max->set(range.second);
}

namespace {

void readSettingsFileGroup(QHash<QString, QVariant> &table, const QString &path, const QString &group,
    const QRegularExpression &matcher)
{
    QByteArray text;
    if (readSettingsText(path, text) != FileText::Read)
        return;
    const IniDocument document(text);
    for (const QString &key : document.keys(group)) {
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

QStringList settingsFileProblems()
{
    QStringList problems;
    for (const QString &path : settingsFilePaths()) {
        QByteArray text;
        QString problem;
        if (readSettingsText(path, text, &problem) == FileText::Unusable)
            problems << problem;
    }
    return problems;
}

void readSettingsGroup(QHash<QString, QVariant> &table, const QString &group, const QString &pattern)
{
    QRegularExpression matcher(pattern);
    if (!pattern.isEmpty() && !matcher.isValid()) {
        qWarning() << "Setup.ini: key pattern" << pattern
                   << "is not a valid regular expression:" << matcher.errorString();
        return;
    }
    for (const QString &path : settingsFilePaths())
        readSettingsFileGroup(table, path, group, matcher);
}

void loadSettings()
{
    // Within a file [face] wins over [base]; a later file wins over an earlier one.
    QHash<QString, QVariant> table;
    for (const QString &path : settingsFilePaths()) {
        for (const QString &group : {QStringLiteral("base"), QStringLiteral("face")})
            readSettingsFileGroup(table, path, group, QRegularExpression());
    }

    auto text = [&table](const char *key, const QString &fallback) {
        return settingText(valueOr(table, QLatin1String(key), fallback));
    };
    auto integer = [&table](const char *key, int fallback) {
        return settingInt(valueOr(table, QLatin1String(key), fallback));
    };

    fileUrl.set(text("fileUrl", SettingsDefaults::fileUrl()));
    checkUrl.set(text("checkUrl", SettingsDefaults::checkUrl()));
    for (const FaceRangeSetting &setting : faceRangeSettings)
        applyFaceRange(setting, text(setting.key, QLatin1String(setting.fallback)));

    collectTimer.set(integer("collectTimer", SettingsDefaults::collectTimer));
    verifyType.set(integer("verifyType", SettingsDefaults::verifyType));
    authUrl.set(text("authUrl", SettingsDefaults::authUrl()));
    validUrl.set(text("validUrl", SettingsDefaults::validUrl()));
    accessKeyValue.set(text("accessKeyValue", SettingsDefaults::accessKeyValue()));
    accessSecretValue.set(text("accessSecretValue", SettingsDefaults::accessSecretValue()));
    videoIndex.set(integer("videoIndex", SettingsDefaults::videoIndex));
    faceApiUrl.set(text("faceApiUrl", SettingsDefaults::faceApiUrl()));
    videoSource.set(text("videoSource", QString()));
    listenAddress.set(text("listenAddress", QString()));
    allowedOrigins.set(text("allowedOrigins", QString()));
    consentAllowed.set(text("consentAllowed", QString()));
    consentRefused.set(text("consentRefused", QString()));
    caFile.set(text("caFile", QString()).trimmed());
    logPersonalData.set(integer("logPersonalData", SettingsDefaults::logPersonalData) == 1 ? 1 : 0);
    // Only 0 turns verification off; a mistake keeps it on.
    tlsVerify.set(
        text("tlsVerify", QString::number(SettingsDefaults::tlsVerify)).trimmed() == QLatin1String("0") ? 0
                                                                                                        : 1);

    const QString daysText
        = text("pictureRetentionDays", QString::number(SettingsDefaults::pictureRetentionDays)).trimmed();
    bool isDays = false;
    const int days = daysText.toInt(&isDays);
    if (!isDays || days < 0) {
        qWarning() << "Setup.ini: pictureRetentionDays" << daysText << "is no number of whole days;"
                   << SettingsDefaults::pictureRetentionDays << "is used instead";
    }
    pictureRetentionDays.set(isDays && days >= 0 ? days : SettingsDefaults::pictureRetentionDays);

    // The second port is the one today's browsers reach: a value that is no
    // port keeps it rather than turning it off; only 0 does that.
    const QString portText = text("extraPort", QString::number(SettingsDefaults::extraPort)).trimmed();
    bool isNumber = false;
    int port = portText.toInt(&isNumber);
    if (!isNumber || port < 0 || port > 65535) {
        qWarning() << "Setup.ini: extraPort" << portText << "is no TCP port; port"
                   << SettingsDefaults::extraPort << "is served instead";
        port = SettingsDefaults::extraPort;
    }
    extraPort.set(port);
}

namespace {

// An empty "Setup.ini.lock", left by a writer killed while it made it, looks like a
// live writer's to QLockFile for half a minute. A lock that no process holds any
// more is removed here first; a held one is left to its holder.
bool clearAbandonedLock(const QString &settingsPath)
{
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

bool writeSettings(const QVector<SettingEntry> &entries)
{
    const QString path = settingsFilePath();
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
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!lock.tryLock(0)) {
        if (lock.error() == QLockFile::LockFailedError) {
            qWarning() << "Setup.ini:" << path
                       << "is locked by another running program; not written this time";
            return false;
        }
        return refuse(QStringLiteral("its lock cannot be made"));
    }

    // Only the entries' lines change; every other line, comment and key stays as it is.
    QByteArray text;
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
    if (file.write(newText) != newText.size() || !file.commit())
        return refuse(file.errorString());
    return true;
}

void writeSetting(const QString &key, const QString &group, const QVariant &value)
{
    writeSettings({{group, key, value}});
}
