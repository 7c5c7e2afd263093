// libFuzzer target: the text of Setup.ini (written to a temporary folder) to the settings,
// and a rewrite of one key of it. Whatever the file holds, every threshold is a finite
// number and the second port a TCP port; the rewritten key reads back as written, and
// every other key reads as it did.
#include "config/IniDocument.h"
#include "config/Settings.h"
#include "tests/fuzz/targets/FuzzSupport.h"

#include <QFile>
#include <QString>

#include <cmath>
#include <cstdint>

using FuzzSupport::require;

namespace {

QString settingsPath;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::silenceLog();
    settingsPath = FuzzSupport::workFolder() + QStringLiteral("/Setup.ini");
    Settings::setSettingsFilePath(settingsPath);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 64 * 1024)
        return 0;
    {
        QFile file(settingsPath);
        require(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "Setup.ini can be written");
        require(file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size),
            "Setup.ini is written whole");
    }
    Settings::loadSettings();

    for (const Settings::Key &key : Settings::keys) {
        if (key.kind != Settings::Kind::Range)
            continue;
        for (const QString &number : key.current().split(QLatin1Char('|')))
            require(std::isfinite(number.toDouble()), "a threshold is a finite number");
    }
    require(Settings::extraPort.get() >= 0 && Settings::extraPort.get() <= 65535,
        "the second port is a TCP port or 0");

    const QByteArray text(reinterpret_cast<const char *>(data), int(size));
    const IniDocument before(text);
    IniDocument changed(text);
    // Some of the input as the new value: control characters, quotes and all.
    const QString written = QString::fromUtf8(text.left(48));
    changed.setValue(QStringLiteral("base"), QStringLiteral("fileUrl"), written);
    const IniDocument after(changed.toByteArray());
    IniDocument::Reading reading;
    require(after.value(QStringLiteral("base"), QStringLiteral("fileUrl"), &reading) == QVariant(written)
            && reading == IniDocument::Reading::Text,
        "the rewritten key reads back as written");
    for (const QString &group : {QStringLiteral("base"), QStringLiteral("face")}) {
        for (const QString &key : before.keys(group)) {
            if (group == QLatin1String("base") && key == QLatin1String("fileUrl"))
                continue;
            IniDocument::Reading was, is;
            require(before.value(group, key, &was) == after.value(group, key, &is) && was == is,
                "every other key reads as it did");
        }
    }

    return 0;
}
