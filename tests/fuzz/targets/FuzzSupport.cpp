/*
 * Lets fuzz targets discard log output, turn a broken property into an abort that libFuzzer
 * reports as a crash, and share one temporary folder that is made on the first call to workFolder.
 */
#include "tests/fuzz/targets/FuzzSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

namespace {

void dropMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "fatal: %s\n", qPrintable(message));
        std::abort();
    }
}

} // namespace

namespace FuzzSupport {

void silenceLog()
{
    qInstallMessageHandler(dropMessage);
}

void require(bool condition, const char *property)
{
    if (!condition) {
        std::fprintf(stderr, "property broken: %s\n", property);
        std::abort();
    }
}

QString workFolder()
{
    // A function-local static is made once, on the first call, and removed with its contents when
    // the process exits normally.
    static QTemporaryDir folder(QStringLiteral("%1/tolvane-fuzz-XXXXXX").arg(QDir::tempPath()));
    require(folder.isValid(), "a temporary folder can be made");
    return folder.path();
}

} // namespace FuzzSupport
