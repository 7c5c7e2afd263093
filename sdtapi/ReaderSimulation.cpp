/*
 * Builds the simulated reader's state from a JSON file named by the SDTAPI_SIM environment
 * variable, or from the built-in card when the variable is empty. load() starts from the built-in
 * fields and lets parse() overwrite only the keys the file contains. A file that cannot be read or
 * fails validation yields an absent reader instead of a partly applied one. The resulting object
 * serves the record bytes, the length to report, the photo and the trace lines of one call.
 */
#include "sdtapi/ReaderSimulation.h"

#include "sdtapi/BuiltInCard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <climits>
#include <cstdio>

namespace {

// A reader takes its time, but a typing error in a test file must not hang it.
constexpr int maxDelayMs = 60000;

// Every line carries the "SDTAPI: " prefix and is flushed at once, so it appears in order with
// other output on stderr.
void printLine(const QString &text)
{
    const QByteArray line = QStringLiteral("SDTAPI: %1\n").arg(text).toLocal8Bit();
    std::fputs(line.constData(), stderr);
    std::fflush(stderr);
}

// A missing key succeeds and leaves *index unchanged, which keeps the caller's default. Any other
// value must be a string from `choices`, and *index becomes its position in that list.
bool readChoice(
    const QJsonObject &object, const char *key, const QStringList &choices, int *index, QString *error)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined())
        return true;
    // A non-string value maps to -1 and fails like an unknown word.
    const int found = value.isString() ? choices.indexOf(value.toString()) : -1;
    if (found < 0) {
        *error = QStringLiteral("\"%1\" must be one of \"%2\"")
                     .arg(QLatin1String(key), choices.join(QStringLiteral("\", \"")));
        return false;
    }
    *index = found;
    return true;
}

} // namespace

ReaderSimulation ReaderSimulation::load()
{
    ReaderSimulation simulation;
    // The built-in fields are set before parsing, so a file without "fields" keeps them.
    simulation.fields = BuiltInCard::fields();
    const QString path = QString::fromLocal8Bit(qgetenv("SDTAPI_SIM"));
    if (path.isEmpty())
        return simulation;
    QString error;
    // On failure a fresh object is returned, dropping whatever parse() had already set.
    if (!simulation.parse(path, &error)) {
        printLine(QStringLiteral("reader simulation file %1 unusable, reader absent: %2").arg(path, error));
        ReaderSimulation absent;
        absent.readerOk = false;
        return absent;
    }
    return simulation;
}

bool ReaderSimulation::parse(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = parseError.errorString();
        return false;
    }
    if (!document.isObject()) {
        *error = QStringLiteral("not a JSON object");
        return false;
    }
    const QJsonObject object = document.object();

    // A missing key leaves 0 here, which means "ok" for the reader and "present" for the card.
    int reader = 0;
    int card = 0;
    if (!readChoice(object, "reader", {QStringLiteral("ok"), QStringLiteral("absent")}, &reader, error)
        || !readChoice(object, "card",
            {QStringLiteral("present"), QStringLiteral("absent"), QStringLiteral("unreadable")}, &card,
            error))
        return false;
    readerOk = reader == 0;
    // The cast maps the list positions 0, 1 and 2 straight to Card values.
    cardState = static_cast<Card>(card);

    const QJsonValue fieldsValue = object.value(QLatin1String("fields"));
    if (!fieldsValue.isUndefined()) {
        if (!fieldsValue.isArray()) {
            *error = QStringLiteral("\"fields\" must be an array of strings");
            return false;
        }
        // The old fields are cleared only once the value is known to be an array. A later bad item
        // still fails the whole file.
        fields.clear();
        for (const QJsonValue &item : fieldsValue.toArray()) {
            if (!item.isString()) {
                *error = QStringLiteral("\"fields\" must be an array of strings");
                return false;
            }
            fields.append(item.toString());
        }
    }

    const QJsonValue photoValue = object.value(QLatin1String("photo"));
    if (!photoValue.isUndefined()) {
        if (!photoValue.isString()) {
            *error = QStringLiteral("\"photo\" must be a string");
            return false;
        }
        // Any "photo" key turns off the built-in picture. An empty string leaves photoPath empty,
        // so photo() returns a null image and no photo is written.
        builtInPhoto = false;
        // A relative photo path is taken from the simulation file's folder.
        const QString photo = photoValue.toString();
        if (!photo.isEmpty())
            photoPath = QFileInfo(path).dir().absoluteFilePath(photo);
    }

    const QJsonValue delayValue = object.value(QLatin1String("delayMs"));
    if (!delayValue.isUndefined()) {
        if (!delayValue.isDouble()) {
            *error = QStringLiteral("\"delayMs\" must be a number");
            return false;
        }
        // The delay is clamped and truncated: -5 gives 0, 90000 gives 60000, and 12.9 gives 12.
        delay = int(qBound(0.0, delayValue.toDouble(), double(maxDelayMs)));
    }

    const QJsonValue lengthValue = object.value(QLatin1String("reportLength"));
    // JSON null is treated like a missing key, so the true length is reported.
    if (!lengthValue.isUndefined() && !lengthValue.isNull()) {
        if (!lengthValue.isDouble()) {
            *error = QStringLiteral("\"reportLength\" must be a number or null");
            return false;
        }
        hasReportLength = true;
        // Clamped to the int range. A negative value is allowed and is reported as it stands.
        reportLength = int(qBound(double(INT_MIN), lengthValue.toDouble(), double(INT_MAX)));
    }

    const QJsonValue traceValue = object.value(QLatin1String("trace"));
    if (!traceValue.isUndefined()) {
        if (!traceValue.isString()) {
            *error = QStringLiteral("\"trace\" must be a string");
            return false;
        }
        // An empty string turns tracing off (see trace()).
        tracePath = traceValue.toString();
    }
    return true;
}

QByteArray ReaderSimulation::message() const
{
    QByteArray bytes;
    for (const QString &field : fields) {
        bytes += field.toLocal8Bit();
        bytes += '\0';
    }
    // Every field is followed by a zero byte. The cut to maxMessageSize can fall inside a field
    // and drop its terminating zero.
    return bytes.left(maxMessageSize);
}

int ReaderSimulation::reportedLength(int trueLength) const
{
    return hasReportLength ? reportLength : trueLength;
}

QImage ReaderSimulation::photo() const
{
    // The built-in picture takes precedence, and a file is consulted only when a "photo" key
    // replaced it.
    if (builtInPhoto)
        return BuiltInCard::photo();
    if (photoPath.isEmpty())
        return QImage();
    QImageReader reader(photoPath);
    // The format is judged by the file's bytes, not its extension.
    reader.setDecideFormatFromContent(true);
    const QImage image = reader.read();
    // A failure is logged, and the null image tells the caller to write no photo.
    if (image.isNull())
        printLine(QStringLiteral("card photo %1 unreadable: %2").arg(photoPath, reader.errorString()));
    return image;
}

void ReaderSimulation::trace(const QString &line) const
{
    // The file is reopened in append mode for each line. If it cannot be opened, the line is
    // dropped silently.
    if (tracePath.isEmpty())
        return;
    QFile file(tracePath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(line.toUtf8() + '\n');
}
