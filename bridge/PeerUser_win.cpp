#include "bridge/PeerUser.h"

// Winsock 2 before windows.h, which would bring the first Winsock's header.
#include <winsock2.h>

#include <iphlpapi.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <cstring>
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

// The system's table of TCP connections of one address family with their
// owning processes; empty when it cannot be read.
std::vector<BYTE> tcpTable(ULONG family)
{
    std::vector<BYTE> buffer;
    for (int attempt = 0; attempt < 4; ++attempt) {
        ULONG size = ULONG(buffer.size());
        const DWORD result = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE,
            family, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
        if (result == NO_ERROR)
            return buffer;
        if (result != ERROR_INSUFFICIENT_BUFFER)
            return {};
        // Connections come and go between the two calls.
        buffer.resize(size + 16 * sizeof(MIB_TCP6ROW_OWNER_PID));
    }
    return {};
}

bool sameIpv6(const UCHAR (&bytes)[16], const QHostAddress &address)
{
    const Q_IPV6ADDR wanted = address.toIPv6Address();
    return std::memcmp(bytes, wanted.c, 16) == 0;
}

// The owning process of the peer's end (0 when none is found; `found` tells
// whether its row was there); false when a table cannot be read.
bool ownerOf(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local, quint16 localPort,
    DWORD *pid, bool *found)
{
    *pid = 0;
    *found = false;
    bool peerIsIpv4 = false;
    const quint32 peerIpv4 = peer.toIPv4Address(&peerIsIpv4);
    bool localIsIpv4 = false;
    const quint32 localIpv4 = local.toIPv4Address(&localIsIpv4);
    if (peerIsIpv4 && localIsIpv4) {
        const std::vector<BYTE> buffer = tcpTable(AF_INET);
        if (buffer.empty())
            return false;
        const auto *table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID *>(buffer.data());
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const MIB_TCPROW_OWNER_PID &row = table->table[i];
            if (ntohl(row.dwLocalAddr) == peerIpv4 && ntohs(u_short(row.dwLocalPort)) == peerPort
                && ntohl(row.dwRemoteAddr) == localIpv4 && ntohs(u_short(row.dwRemotePort)) == localPort) {
                *pid = row.dwOwningPid;
                *found = true;
                return true;
            }
        }
    }
    // An IPv6 connection, or an IPv4 one through a socket of both families.
    const std::vector<BYTE> buffer = tcpTable(AF_INET6);
    if (buffer.empty())
        return !(peer.protocol() == QAbstractSocket::IPv6Protocol && !peerIsIpv4);
    const auto *table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID *>(buffer.data());
    const QHostAddress peer6(peer.toIPv6Address());
    const QHostAddress local6(local.toIPv6Address());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCP6ROW_OWNER_PID &row = table->table[i];
        if (sameIpv6(row.ucLocalAddr, peer6) && ntohs(u_short(row.dwLocalPort)) == peerPort
            && sameIpv6(row.ucRemoteAddr, local6) && ntohs(u_short(row.dwRemotePort)) == localPort) {
            *pid = row.dwOwningPid;
            *found = true;
            return true;
        }
    }
    return true;
}

// A row of this machine's connection whose owner is not known yet (process 0,
// which owns no connection) is read again for a while: Wine, which reads the
// owners from its processes' open files, knows the peer's program only once
// that program has used its socket, as a page does with its handshake at once.
constexpr int ownerRetries = 25;
constexpr DWORD ownerRetryMs = 10;

} // namespace

// The owning process of the peer's end of the connection, from the system's
// TCP tables (IPv4 and IPv6), and its account against ours.
PeerUser::Row PeerUser::findPeerEnd(
    const QHostAddress &peer, quint16 peerPort, const QHostAddress &local, quint16 localPort, QString *who)
{
    DWORD pid = 0;
    bool found = false;
    for (int attempt = 0;; ++attempt) {
        if (!ownerOf(peer, peerPort, local, localPort, &pid, &found)) {
            *who = QStringLiteral("the system's table of TCP connections cannot be read");
            return Row::Unknown;
        }
        if (pid != 0 || !found || attempt == ownerRetries)
            break;
        Sleep(ownerRetryMs);
    }
    if (found && pid == 0) {
        // Under Wine a program outside it (a Linux program) has no Windows owner.
        *who = QStringLiteral("the system names no program for that connection");
        return Row::Unknown;
    }
    if (pid == 0)
        return Row::Missing;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) {
        // A process we may not even look at is not ours.
        *who = QStringLiteral("process %1").arg(pid);
        return Row::Other;
    }
    const std::vector<BYTE> theirs = processUser(process);
    CloseHandle(process);
    const std::vector<BYTE> ours = processUser(GetCurrentProcess());
    if (theirs.empty() || ours.empty()) {
        *who = QStringLiteral("the account of process %1 cannot be read").arg(pid);
        return Row::Unknown;
    }
    if (theirs == ours)
        return Row::Same;
    *who = QStringLiteral("process %1 of another account").arg(pid);
    return Row::Other;
}
