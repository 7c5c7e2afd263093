// libFuzzer target: a settings document from the settings server to the running settings
// and Setup.ini (in a temporary folder). A document is applied all or nothing, within the
// length bound, and what the file holds afterwards loads back as exactly what the running
// program took.
#include "config/Settings.h"
#include "config/SettingsRefresher.h"
#include "tests/fuzz/targets/FuzzSupport.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QVector>

#include <cstdint>
#include <tuple>

using FuzzSupport::require;

namespace {

// Passed as the place the document came from; when the base group has no fileUrl string, fileUrl
// is expected to become Settings::alternativeFileUrl of this URL.
const QString downloadedFrom
    = QStringLiteral("http://settings.example:8080/pravon/iccardURLTotal/facesetting.json");

// Every value a document may set.
struct Snapshot
{
    QVector<QString> texts;
    QVector<int> integers;
    QVector<double> numbers;

    // Reads every setting a document may change, always in the same order, so two snapshots can be
    // compared element by element.
    static Snapshot take()
    {
        Snapshot s;
        for (const SettingValue<QString> *v : {&Settings::fileUrl, &Settings::checkUrl, &Settings::authUrl,
                 &Settings::validUrl, &Settings::accessKeyValue, &Settings::accessSecretValue})
            s.texts.append(v->get());
        s.integers = {Settings::collectTimer.get(), Settings::verifyType.get()};
        for (const SettingValue<double> *v : {&Settings::occlusionMax, &Settings::illuminationMin,
                 &Settings::illuminationMax, &Settings::blurMax, &Settings::widthMin, &Settings::widthMax,
                 &Settings::heightMin, &Settings::heightMax, &Settings::leftMin, &Settings::leftMax,
                 &Settings::topMin, &Settings::topMax, &Settings::rotationMin, &Settings::rotationMax})
            s.numbers.append(v->get());
        return s;
    }

    // Equal only when all three vectors match element by element, in the order take() appended
    // them.
    bool operator==(const Snapshot &other) const
    {
        return std::tie(texts, integers, numbers) == std::tie(other.texts, other.integers, other.numbers);
    }
};

// True when no string value in the object is longer than SettingsRefresher::maxValueLength; values
// of other types are not checked, and an empty object passes.
bool withinBound(const QJsonObject &object)
{
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (it.value().isString() && it.value().toString().size() > SettingsRefresher::maxValueLength)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::silenceLog();
    Settings::setSettingsFilePath(FuzzSupport::workFolder() + QStringLiteral("/Setup.ini"));
    Settings::loadSettings();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Inputs over the refresher's own byte limit are skipped rather than fed in.
    if (size > SettingsRefresher::maxDocumentBytes)
        return 0;
    const QByteArray document(reinterpret_cast<const char *>(data), int(size));
    // Snapshots on both sides of the call, so a refused document can be shown to leave every value
    // as it was, not just some of them.
    const Snapshot before = Snapshot::take();
    const bool applied = SettingsRefresher::applyDocument(document, downloadedFrom);
    const Snapshot after = Snapshot::take();

    if (!applied) {
        require(after == before, "a refused document changes nothing");
        return 0;
    }
    // If the root is not an object, object() gives an empty one, so missing groups read as empty
    // objects and pass withinBound.
    const QJsonObject root = QJsonDocument::fromJson(document).object();
    const QJsonObject base = root.value(QLatin1String("base")).toObject();
    require(withinBound(root.value(QLatin1String("face")).toObject()) && withinBound(base),
        "an applied document holds no text over the bound");
    // Checked only when base is an object: fileUrl then takes the document's string, or without
    // one the URL derived from where the document was downloaded.
    if (root.value(QLatin1String("base")).isObject()) {
        const QJsonValue url = base.value(QLatin1String("fileUrl"));
        require(Settings::fileUrl.get()
                == (url.isString() ? url.toString() : Settings::alternativeFileUrl(downloadedFrom)),
            "the next download goes where the document says, or to the same server");
    }

    // The file agrees with the running program: a restart takes the same values.
    Settings::loadSettings();
    // loadSettings read Setup.ini back into the running values, so equality here means the file
    // holds exactly what applyDocument set.
    require(Snapshot::take() == after, "Setup.ini loads back as the values applied");
    return 0;
}
