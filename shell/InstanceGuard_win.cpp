#include "shell/InstanceGuard.h"

#include "shell/CurrentUser.h"

#include <QLocalSocket>

#include <memory>

#include <windows.h>

#include <sddl.h>

namespace {

// The SID of the user `process` runs as, as text; empty when it cannot be told.
QString processUser(HANDLE process)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return QString();
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    QString text;
    if (size > 0) {
        std::unique_ptr<char[]> buffer(new char[size]);
        LPWSTR sid = nullptr;
        if (GetTokenInformation(token, TokenUser, buffer.get(), size, &size)
            && ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer.get())->User.Sid, &sid)) {
            text = QString::fromWCharArray(sid);
            LocalFree(sid);
        }
    }
    CloseHandle(token);
    return text;
}

} // namespace

QString tolvane::instanceGuardName(const QString &programName, QStringList *notes)
{
    // Pipe names are one name space for the whole machine, and another user may
    // take an account name's pipe first; the SID is the user's alone, and the
    // listener is checked all the same.
    const QString sid = processUser(GetCurrentProcess());
    if (!sid.isEmpty())
        return programName + QLatin1Char('-') + sid;
    notes->append(QStringLiteral("The single-instance guard cannot tell this user's SID (error %1); "
                                 "it uses the account name")
                      .arg(GetLastError()));
    return programName + QLatin1Char('-') + tolvane::currentUserKey();
}

bool tolvane::instanceGuardIsOwn(const QString &name, const QLocalSocket &socket, QString *why)
{
    Q_UNUSED(name)
    ULONG serverProcess = 0;
    if (!GetNamedPipeServerProcessId(reinterpret_cast<HANDLE>(socket.socketDescriptor()), &serverProcess)) {
        *why = QStringLiteral("its listener cannot be told (error %1)").arg(GetLastError());
        return false;
    }
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, serverProcess);
    if (!process) {
        *why = QStringLiteral("its listener, process %1, may not be asked for its user (error %2)")
                   .arg(serverProcess)
                   .arg(GetLastError());
        return false;
    }
    const QString user = processUser(process);
    CloseHandle(process);
    if (user.isEmpty() || user != processUser(GetCurrentProcess())) {
        *why = QStringLiteral("its listener, process %1, runs as user %2")
                   .arg(serverProcess)
                   .arg(user.isEmpty() ? QStringLiteral("unknown") : user);
        return false;
    }
    return true;
}
