#include "tools/facestandin/StandinOptions.h"

#include "config/Settings.h"

#include <QCommandLineParser>

#include <limits>

#ifndef TOLVANE_CASCADE_DIR
// The build may point this at another folder of OpenCV cascades; literal concatenation appends the
// two file names to it.
#define TOLVANE_CASCADE_DIR "/usr/share/opencv4/haarcascades"
#endif

namespace {

// An integer option within [min, max]; false with `message` set otherwise.
bool integerOption(const QCommandLineParser &parser, const QString &name, long long min, long long max,
    long long *value, std::string *message)
{
    // An option that is left out leaves *value as it was, so the field's default stands.
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    const long long number = parser.value(name).toLongLong(&ok);
    // toLongLong rejects text such as "80a" and numbers past long long. A value out of range, as
    // in --http-port 70000, gives: --http-port must be a whole number from 0 to 65535, not
    // "70000".
    if (!ok || number < min || number > max) {
        *message = "--" + name.toStdString() + " must be a whole number from " + std::to_string(min) + " to "
            + std::to_string(max) + ", not \"" + parser.value(name).toStdString() + "\"";
        return false;
    }
    *value = number;
    return true;
}

void textOption(const QCommandLineParser &parser, const QString &name, std::string *value)
{
    // An option given with an empty value still replaces the default with an empty string; the
    // checks at the end of parse() catch that for --ca-out and the two paths.
    if (parser.isSet(name))
        *value = parser.value(name).toStdString();
}

} // namespace

bool StandinOptions::parse(const QStringList &arguments, std::string *message, bool *help)
{
    // These come from the program's Settings defaults, not from the struct's initialisers; with
    // the cascade paths they are reset on every call, so each parse starts from the same values.
    accessKey = Settings::defaultOf(Settings::accessKeyValue).toStdString();
    accessSecret = Settings::defaultOf(Settings::accessSecretValue).toStdString();
    faceCascade = TOLVANE_CASCADE_DIR "/haarcascade_frontalface_default.xml";
    eyeCascade = TOLVANE_CASCADE_DIR "/haarcascade_eye.xml";

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Stand-in face services on 127.0.0.1 for trying and testing Tolvane: the face API\n"
                       "(/oauth/2.0/token, /rest/2.0/face/v3/detect), the face validation service (/auth,\n"
                       "/valid/detect), the face-check server and the settings server, over HTTP and over\n"
                       "HTTPS (a certificate from a test authority made at start, whose certificate\n"
                       "--ca-out writes for caFile). Faces are found and measured on the pictures.\n"
                       "Ends on SIGTERM or SIGINT."));
    parser.addHelpOption();
    // One row per option, each taking a value. A new row only makes the parser accept the option;
    // parse() must still read it into a field below.
    const struct
    {
        const char *name;
        const char *valueName;
        const char *description;
    } table[] = {
        {"http-port", "port", "HTTP port; 0 (default) lets the system choose"},
        {"https-port", "port", "HTTPS port; 0 (default) lets the system choose"},
        {"api-key", "key", "the face API key (default: the program's built-in one)"},
        {"secret-key", "secret", "the face API secret (default: the program's built-in one)"},
        {"token-lifetime", "seconds", "lifetime of face API tokens (default 2592000; 0: expired at once)"},
        {"access-key", "key", "the validation service's access key (default: the program's)"},
        {"access-secret", "secret", "the validation service's access secret (default: the program's)"},
        {"check-path", "path", "path of the face-check server (default /dunmere/faceCheck/baiduFaceCheck)"},
        {"settings-path", "path",
            "path of the face settings (default /pravon/iccardURLTotal/facesetting.json)"},
        {"settings-file", "file", "the face settings document served at the settings path"},
        {"demo-dir", "folder",
            "the demo page's folder (index.html, tolvane.classic.js), served under /demo/"},
        {"ca-out", "file",
            "write the HTTPS test authority's certificate (PEM) there, for caFile, once both ports listen"},
        {"ready-token", "text",
            "say it in the line \"facestandin: listening … ready <text>\" that ends the start"},
        {"face-cascade", "file", "OpenCV frontal face cascade (default: opencv-data's)"},
        {"eye-cascade", "file", "OpenCV eye cascade (default: opencv-data's)"},
        {"max-body", "bytes", "largest request body (default 8388608)"},
    };
    for (const auto &option : table) {
        parser.addOption(QCommandLineOption(QString::fromLatin1(option.name),
            QString::fromLatin1(option.description), QString::fromLatin1(option.valueName)));
    }
    *help = false;
    // parse() fails on an unknown option or one without its value, and the parser's error text is
    // passed on with a pointer to --help.
    if (!parser.parse(arguments)) {
        *message = parser.errorText().toStdString() + " (see --help)";
        return false;
    }
    // Help is checked only after a successful parse. It returns false with *help set, so the
    // caller prints to standard output and ends with 0.
    if (parser.isSet(QStringLiteral("help"))) {
        *help = true;
        *message = parser.helpText().toStdString();
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        *message = "unexpected argument \"" + parser.positionalArguments().first().toStdString()
            + "\" (see --help)";
        return false;
    }

    // Ports and body size pass through long long locals because integerOption works on long long;
    // their ranges fit int and size_t, so the casts below keep the values exactly.
    long long http = httpPort, https = httpsPort, body = (long long)maxBodyBytes;
    // Ranges: ports 0 to 65535, token lifetime up to 315360000 seconds (ten 365-day years), body
    // from 1024 to 268435456 bytes. The first failure ends parsing, and no port or body field has
    // been changed by then.
    if (!integerOption(parser, QStringLiteral("http-port"), 0, 65535, &http, message)
        || !integerOption(parser, QStringLiteral("https-port"), 0, 65535, &https, message)
        || !integerOption(parser, QStringLiteral("token-lifetime"), 0, 10LL * 365 * 24 * 3600,
            &tokenLifetimeSeconds, message)
        || !integerOption(parser, QStringLiteral("max-body"), 1024, 256LL * 1024 * 1024, &body, message))
        return false;
    httpPort = int(http);
    httpsPort = int(https);
    maxBodyBytes = std::size_t(body);

    textOption(parser, QStringLiteral("api-key"), &apiKey);
    textOption(parser, QStringLiteral("secret-key"), &secretKey);
    textOption(parser, QStringLiteral("access-key"), &accessKey);
    textOption(parser, QStringLiteral("access-secret"), &accessSecret);
    textOption(parser, QStringLiteral("check-path"), &checkPath);
    textOption(parser, QStringLiteral("settings-path"), &settingsPath);
    textOption(parser, QStringLiteral("settings-file"), &settingsFile);
    textOption(parser, QStringLiteral("demo-dir"), &demoDir);
    textOption(parser, QStringLiteral("ca-out"), &caOut);
    textOption(parser, QStringLiteral("ready-token"), &readyToken);
    textOption(parser, QStringLiteral("face-cascade"), &faceCascade);
    textOption(parser, QStringLiteral("eye-cascade"), &eyeCascade);
    // Only --ca-out given with an empty value fails here; leaving it out keeps caOut empty, and
    // then no file is written.
    if (parser.isSet(QStringLiteral("ca-out")) && caOut.empty()) {
        *message = "--ca-out needs a file name";
        return false;
    }
    // Both served paths must begin with "/". The defaults pass, but "--check-path check" or an
    // empty --settings-path stops here with this message.
    for (const std::string *path : {&checkPath, &settingsPath}) {
        if (path->empty() || path->front() != '/') {
            *message = "paths must start with \"/\", not \"" + *path + "\"";
            return false;
        }
    }
    return true;
}
