#include "bridge/PeerUser.h"

#include <iphlpapi.h>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <memory>
#include <vector>

namespace {

// The user of a process as a SID; empty when it cannot be read.
std::vector<BYTE> processUser(HANDLE process)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    const bool ok = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    if (!ok)
        return {};
    const auto *user = reinterpret_cast<const TOKEN_USER *>(buffer.data());
    const DWORD length = GetLengthSid(user->User.Sid);
    const auto *sid = static_cast<const BYTE *>(user->User.Sid);
    return std::vector<BYTE>(sid, sid + length);
}

// The process that owns the IPv4 connection whose local end is the peer's; 0 when none.
DWORD ownerOf(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local, quint16 localPort)
{
    ULONG size = 0;
    GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    std::vector<BYTE> buffer(size);
    if (GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS, 0)
        != NO_ERROR)
        return 0;
    const auto *table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID *>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID &row = table->table[i];
        if (ntohl(row.dwLocalAddr) == peer.toIPv4Address() && ntohs(u_short(row.dwLocalPort)) == peerPort
            && ntohl(row.dwRemoteAddr) == local.toIPv4Address()
            && ntohs(u_short(row.dwRemotePort)) == localPort)
            return row.dwOwningPid;
    }
    return 0;
}

} // namespace

// The owning process of the peer's end of the connection, from the system's
// TCP table, and its account against ours. IPv6 connections are not looked up.
PeerUser::Owner PeerUser::ofConnection(
    const QHostAddress &peer, quint16 peerPort, const QHostAddress &local, quint16 localPort, QString *who)
{
    if (!peer.isLoopback() || peer.protocol() != QAbstractSocket::IPv4Protocol)
        return Owner::Unknown;
    const DWORD pid = ownerOf(peer, peerPort, local, localPort);
    if (pid == 0)
        return Owner::Unknown;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) {
        // A process we may not even look at is not ours.
        *who = QStringLiteral("process %1").arg(pid);
        return Owner::Other;
    }
    const std::vector<BYTE> theirs = processUser(process);
    CloseHandle(process);
    const std::vector<BYTE> ours = processUser(GetCurrentProcess());
    if (theirs.empty() || ours.empty())
        return Owner::Unknown;
    if (theirs == ours)
        return Owner::Same;
    *who = QStringLiteral("process %1 of another account").arg(pid);
    return Owner::Other;
}
