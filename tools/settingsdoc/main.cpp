// Writes what documents Setup.ini from its table of keys:
//   settingsdoc --sample <file>    the package's sample Setup.ini
//   settingsdoc --readme <file>    README.md with its table of settings renewed
#include "config/SettingsDocument.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <cstdio>

namespace {

// An unreadable file gives an empty string rather than an error.
QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool writeAll(const QString &path, const QString &text)
{
    QSaveFile file(path);
    // QSaveFile replaces the file only when commit() succeeds, so a failed write leaves the old
    // file as it was.
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0 && file.commit();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // Exactly a mode and a file name: anything else prints the usage and ends with 2, while later
    // failures end with 1.
    if (arguments.size() != 3
        || (arguments.at(1) != QLatin1String("--sample") && arguments.at(1) != QLatin1String("--readme"))) {
        std::fprintf(stderr, "usage: settingsdoc --sample <file> | --readme <README.md>\n");
        return 2;
    }
    const QString path = arguments.at(2);
    QString text;
    // --sample builds its text from the key table alone and never reads the file it replaces.
    if (arguments.at(1) == QLatin1String("--sample")) {
        text = Settings::sampleFile();
    } else {
        text = Settings::withReadmeTable(readAll(path));
        // An empty result is taken as a README with no settings table, and nothing is written.
        if (text.isEmpty()) {
            std::fprintf(stderr, "%s has no table of settings (a line starting \"| Key | Group |\")\n",
                qPrintable(path));
            return 1;
        }
    }
    if (!writeAll(path, text)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    return 0;
}
