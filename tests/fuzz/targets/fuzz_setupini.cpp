// libFuzzer target: the text of Setup.ini (written to a temporary folder) to the settings.
// Whatever the file holds, every threshold is a finite number and the second port a
// TCP port.
#include "FuzzSupport.h"
#include "Settings.h"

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
    setSettingsFilePath(settingsPath);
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
    loadSettings();

    for (const FaceRangeSetting &setting : faceRangeSettings) {
        require(std::isfinite(setting.max->get()), "an upper threshold is a finite number");
        require(!setting.min || std::isfinite(setting.min->get()), "a lower threshold is a finite number");
    }
    require(extraPort.get() >= 0 && extraPort.get() <= 65535, "the second port is a TCP port or 0");

    return 0;
}
