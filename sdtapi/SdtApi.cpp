/*
 * Exports four reader calls: open the port, detect a card, read the record and photo, and close
 * the port. Each call reloads the simulation through beginCall, so changes to the file apply from
 * the next call; it also writes the call's trace line and waits the configured delay. The only
 * state kept between calls is portOpen, set by InitComm and cleared by CloseComm. Authenticate and
 * ReadBaseMsgPhoto return 0 while it is clear. Every function returns 1 for success and 0
 * otherwise.
 */
#include "sdtapi/SdtApi.h"

#include "sdtapi/ReaderSimulation.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Between InitComm and CloseComm, like a real port.
std::atomic<bool> portOpen {false};

// The trace line is written before the delay, so the call shows in the trace while it is still
// waiting.
ReaderSimulation beginCall(const QString &traceLine)
{
    const ReaderSimulation simulation = ReaderSimulation::load();
    simulation.trace(traceLine);
    if (simulation.delayMs() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(simulation.delayMs()));
    return simulation;
}

bool validPort(int port)
{
    // Ports 1 to 16 and 1001 to 1016 are accepted. For example, 17 and 1000 are refused.
    return (port >= 1 && port <= 16) || (port >= 1001 && port <= 1016);
}

// Writes the card photo as "photo.bmp" into an existing, writable folder; like
// the maker's library it creates no folder and fails quietly.
void writePhoto(const ReaderSimulation &simulation, const QString &directory)
{
    const QImage photo = simulation.photo();
    if (photo.isNull() || directory.isEmpty())
        return;
    const QFileInfo folder(directory);
    if (!folder.isDir())
        return;
    // The image is converted to 24-bit RGB before saving as BMP. The result of save() is ignored.
    photo.convertToFormat(QImage::Format_RGB888)
        .save(QDir(directory).filePath(QStringLiteral("photo.bmp")), "BMP");
}

} // namespace

extern "C" {

SDTAPI_EXPORT int SDTAPI_CALL InitComm(int port)
{
    const ReaderSimulation simulation = beginCall(QStringLiteral("InitComm %1").arg(port));
    const bool ok = simulation.readerPresent() && validPort(port);
    // A failed InitComm also closes a port left open by an earlier call.
    portOpen = ok;
    return ok ? 1 : 0;
}

SDTAPI_EXPORT int SDTAPI_CALL Authenticate(void)
{
    const ReaderSimulation simulation = beginCall(QStringLiteral("Authenticate"));
    if (!portOpen || !simulation.readerPresent())
        return 0;
    // An unreadable card still passes; only an absent card fails here.
    return simulation.card() == ReaderSimulation::Card::Absent ? 0 : 1;
}

SDTAPI_EXPORT int SDTAPI_CALL ReadBaseMsgPhoto(unsigned char *message, int *length, char *directory)
{
    // A null directory becomes an empty folder name, and then no photo is written.
    const QString folder = directory ? QString::fromLocal8Bit(directory) : QString();
    const ReaderSimulation simulation = beginCall(QStringLiteral("ReadBaseMsgPhoto %1").arg(folder));
    if (!message || !length || !portOpen || !simulation.readerPresent()
        || simulation.card() != ReaderSimulation::Card::Present)
        return 0;
    const QByteArray text = simulation.message();
    // The caller's buffer must hold text.size() bytes, which message() caps at maxMessageSize.
    std::memcpy(message, text.constData(), size_t(text.size()));
    *length = simulation.reportedLength(text.size());
    writePhoto(simulation, folder);
    return 1;
}

SDTAPI_EXPORT int SDTAPI_CALL CloseComm(void)
{
    beginCall(QStringLiteral("CloseComm"));
    // exchange() yields the previous state, so only the first CloseComm after a successful
    // InitComm returns 1.
    return portOpen.exchange(false) ? 1 : 0;
}

} // extern "C"
