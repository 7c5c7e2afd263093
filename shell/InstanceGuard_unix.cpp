#include "shell/InstanceGuard.h"

#include "shell/CurrentUser.h"
#include "shell/base/UserDataFolder.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QString lastError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Why the socket `fileName` cannot live in `folder`; empty when only this user
// may enter the folder.
QString refusal(const QString &folder, const QString &fileName)
{
    if (!QDir::isAbsolutePath(folder))
        return QStringLiteral("it is not an absolute path");
    // sockaddr_un holds the path with its terminating NUL.
    const int longest = int(sizeof(sockaddr_un::sun_path)) - 1;
    if (QFile::encodeName(folder + QLatin1Char('/') + fileName).size() > longest)
        return QStringLiteral("the socket's path would be longer than %1 bytes").arg(longest);
    struct stat info;
    // A link is not followed: in a shared folder its owner could point it
    // elsewhere after this check.
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0)
        return lastError();
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("it is not a folder");
    if (info.st_uid != ::geteuid())
        return QStringLiteral("it belongs to user id %1").arg(qulonglong(info.st_uid));
    if ((info.st_mode & 077) != 0)
        return QStringLiteral("other users may enter it (mode %1)")
            .arg(uint(info.st_mode & 07777), 4, 8, QLatin1Char('0'));
    return QString();
}

bool peerUser(int descriptor, uid_t *user)
{
#ifdef __linux__
    struct ucred credentials;
    socklen_t size = sizeof credentials;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    *user = credentials.uid;
    return true;
#else
    gid_t group;
    return ::getpeereid(descriptor, user, &group) == 0;
#endif
}

} // namespace

QString tolvane::instanceGuardName(const QString &programName, QStringList *notes)
{
    const QString fileName = programName + QLatin1Char('-') + tolvane::currentUserKey();
    const auto usable = [&](const QString &folder, const QString &what) {
        const QString why = refusal(folder, fileName);
        if (why.isEmpty())
            return true;
        notes->append(
            QStringLiteral("The single-instance guard does not use %1 %2: %3").arg(what, folder, why));
        return false;
    };

    // Each folder is made only for this user when missing, as the session would
    // make the runtime folder; one that is already there is checked like any other.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        if (QDir::isAbsolutePath(runtime))
            ::mkdir(QFile::encodeName(runtime).constData(), 0700);
        if (usable(runtime, QStringLiteral("XDG_RUNTIME_DIR")))
            return runtime + QLatin1Char('/') + fileName;
    }

    const QString temp = QDir::tempPath() + QLatin1Char('/') + fileName;
    ::mkdir(QFile::encodeName(temp).constData(), 0700);
    if (usable(temp, QStringLiteral("the folder")))
        return temp + QLatin1Char('/') + fileName;

    const QString data = tolvane::userDataFolder() + QStringLiteral("/run");
    QDir().mkpath(tolvane::userDataFolder());
    ::mkdir(QFile::encodeName(data).constData(), 0700);
    if (usable(data, QStringLiteral("the folder")))
        return data + QLatin1Char('/') + fileName;
    return QString();
}

bool tolvane::instanceGuardIsOwn(const QString &name, const QLocalSocket &socket, QString *why)
{
    struct stat info;
    if (::lstat(QFile::encodeName(name).constData(), &info) != 0) {
        *why = QStringLiteral("its file cannot be looked at: %1").arg(lastError());
        return false;
    }
    if (info.st_uid != ::geteuid()) {
        *why = QStringLiteral("its file belongs to user id %1").arg(qulonglong(info.st_uid));
        return false;
    }
    // The file may have been put there by someone else; the listener says who runs it.
    uid_t peer = 0;
    if (!peerUser(int(socket.socketDescriptor()), &peer)) {
        *why = QStringLiteral("its listener's user cannot be told: %1").arg(lastError());
        return false;
    }
    if (peer != ::geteuid()) {
        *why = QStringLiteral("its listener runs as user id %1").arg(qulonglong(peer));
        return false;
    }
    return true;
}
