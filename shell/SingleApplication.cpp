/*
 * Makes this process the only running copy for its user, or hands over to the copy that runs. The
 * constructor gets the guard's name from instanceGuardName, reports its notes, and then
 * initLocalConnection tries to connect. If the listener there belongs to this user, it writes the
 * last argument and sets isRunning. Otherwise newLocalServer listens on the name. Each later
 * connection is read briefly and dropped, then startedAgain is emitted and mainWindow is brought
 * forward if one is set.
 */
#include "shell/SingleApplication.h"

#include "shell/InstanceGuard.h"

#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QScopedPointer>
#include <QStringList>
#include <QTextStream>

#include <cstdio>

namespace {
constexpr int connectTimeoutMs = 500;
constexpr int writeTimeoutMs = 30000;
constexpr int readTimeoutMs = 1000;

// Whoever started the program sees it, and so does the run log.
void tell(const QString &line)
{
    qWarning().noquote() << line;
    std::fprintf(stderr, "Tolvane: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}
} // namespace

SingleApplication::SingleApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
    QStringList notes;
    serverName
        = tolvane::instanceGuardName(QFileInfo(QCoreApplication::applicationFilePath()).fileName(), &notes);
    for (const QString &note : notes)
        tell(note);
    if (serverName.isEmpty()) {
        tell(QStringLiteral("The single-instance guard has no private place to listen; this start has no "
                            "guard"));
        return;
    }
    initLocalConnection();
}

SingleApplication::~SingleApplication() = default;

void SingleApplication::initLocalConnection()
{
    isRunning = false;
    QScopedPointer<QLocalSocket> socket(new QLocalSocket);
    socket->connectToServer(serverName, QIODevice::ReadWrite);
    // No answer within 500 ms means no copy listens, or a crashed copy left only its socket file,
    // so this process becomes the guard.
    if (!socket->waitForConnected(connectTimeoutMs)) {
        newLocalServer();
        return;
    }
    QString why;
    if (!tolvane::instanceGuardIsOwn(serverName, *socket, &why)) {
        // Not a word of this start goes to it.
        socket->abort();
        tell(QStringLiteral("The single-instance guard's socket %1 belongs to another user (%2); it is "
                            "ignored and this copy starts")
                 .arg(serverName, why));
        newLocalServer();
        return;
    }

    isRunning = true;
    const QStringList args = QCoreApplication::arguments();
    QTextStream stream(socket.data());
    // With no argument beyond the program's own, an empty string is written, and the connection
    // still counts as a hand-over.
    stream << (args.size() > 1 ? args.last() : QString());
    stream.flush();
    // main ends this process soon after construction; waiting up to 30 s lets the text leave
    // first.
    socket->waitForBytesWritten(writeTimeoutMs);
    qInfo() << "Another instance is running; this start ends";
}

void SingleApplication::newLocalServer()
{
    localServer = new QLocalServer(this);
    // Only this user may hand over to it.
    localServer->setSocketOptions(QLocalServer::UserAccessOption);
    connect(localServer, &QLocalServer::newConnection, this, &SingleApplication::newLocalConnection);
    if (localServer->listen(serverName))
        return;
    // A copy that crashed leaves its socket file behind; nobody answered on it.
    if (localServer->serverError() == QAbstractSocket::AddressInUseError) {
        // Deleting the stale socket file lets the second listen bind the same name.
        QLocalServer::removeServer(serverName);
        if (localServer->listen(serverName))
            return;
    }
    qWarning() << "Single-instance guard cannot listen on" << serverName << ":" << localServer->errorString();
}

void SingleApplication::newLocalConnection()
{
    QScopedPointer<QLocalSocket> socket(localServer->nextPendingConnection());
    if (!socket)
        return;
    // The hand-over text is not used; waiting only lets the peer finish writing.
    socket->waitForReadyRead(readTimeoutMs);
    socket.reset();
    emit startedAgain();

    if (!mainWindow)
        return;
    mainWindow->raise();
    mainWindow->activateWindow();
    // Clears only the minimised bit and keeps the others, so a maximised and minimised window
    // comes back maximised and active.
    mainWindow->setWindowState((mainWindow->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    mainWindow->show();
}
