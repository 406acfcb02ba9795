#include "listenerowner.h"

#include <QByteArray>
#include <QHostAddress>
#include <QtEndian>

#include <cstring>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <sddl.h>
#include <wtsapi32.h>
#else
#include <QFile>
#include <unistd.h>
#endif

namespace {

// Columns of a row of /proc/net/tcp: "sl local_address rem_address st ... uid ...".
constexpr int LocalColumn = 1;
constexpr int StateColumn = 3;
constexpr int UidColumn = 7;
const QByteArray ListenState = QByteArrayLiteral("0A");

// The kernel prints each 32-bit word of an address as it lies in memory, read as a native
// integer; laid back into memory natively, the words give the address in network order.
QHostAddress tableAddress(const QByteArray &hex)
{
  if (hex.size() != 8 && hex.size() != 32)
    return QHostAddress();
  QByteArray bytes;
  for (int at = 0; at < hex.size(); at += 8) {
    bool ok = false;
    const quint32 word = hex.mid(at, 8).toUInt(&ok, 16);
    if (!ok)
      return QHostAddress();
    char raw[4];
    std::memcpy(raw, &word, sizeof raw);
    bytes.append(raw, sizeof raw);
  }
  if (bytes.size() == 4)
    return QHostAddress(qFromBigEndian<quint32>(bytes.constData()));
  return QHostAddress(reinterpret_cast<const quint8 *>(bytes.constData()));
}

bool takesConnectionsFor(const QHostAddress &bound, const QHostAddress &peer)
{
  // A dual-stack socket on "::" takes IPv4 connections too.
  return bound.isEqual(peer, QHostAddress::ConvertV4MappedToIPv4) ||
         bound == QHostAddress(QHostAddress::AnyIPv4) ||
         bound == QHostAddress(QHostAddress::AnyIPv6);
}

}  // namespace

namespace ListenerOwner {

QList<uint> listenerUids(const QByteArray &table, const QHostAddress &peer, quint16 port)
{
  QList<uint> uids;
  const QList<QByteArray> rows = table.split('\n');
  for (const QByteArray &row : rows) {
    const QList<QByteArray> columns = row.simplified().split(' ');
    if (columns.size() <= UidColumn || columns.at(StateColumn) != ListenState)
      continue;
    const QList<QByteArray> endpoint = columns.at(LocalColumn).split(':');
    bool portOk = false;
    bool uidOk = false;
    const uint uid = columns.at(UidColumn).toUInt(&uidOk);
    if (endpoint.size() != 2 || endpoint.at(1).toUShort(&portOk, 16) != port || !portOk || !uidOk)
      continue;
    if (takesConnectionsFor(tableAddress(endpoint.at(0)), peer))
      uids.append(uid);
  }
  return uids;
}

Finding judgeUids(const QList<uint> &uids, uint ownUid)
{
  if (uids.isEmpty())
    return Finding{Unknown, QStringLiteral("no listening socket in the socket tables")};
  for (uint uid : uids) {
    if (uid != 0 && uid != ownUid)
      return Finding{Stranger, QStringLiteral("uid %1").arg(uid)};
  }
  return Finding{Trusted, QStringLiteral("uid %1").arg(uids.first())};
}

}  // namespace ListenerOwner

#ifdef Q_OS_WIN

namespace {

struct Handle {
  HANDLE handle = nullptr;
  ~Handle()
  {
    if (handle)
      CloseHandle(handle);
  }
};

// The process holding the far end: the row of the TCP table whose local end is our peer and
// whose remote end is us. Addresses and ports stand in the table in network order. Wine lists
// every connection with process 0, so under Wine no password leaves.
DWORD farEndProcess(const QHostAddress &local, quint16 localPort, const QHostAddress &peer,
                    quint16 peerPort)
{
  QByteArray buffer;
  ULONG size = 0;
  DWORD result = ERROR_INSUFFICIENT_BUFFER;
  while (result == ERROR_INSUFFICIENT_BUFFER) {
    buffer.resize(int(size));
    result = GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET,
                                 TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
  }
  if (result != NO_ERROR)
    return 0;
  const auto *table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID *>(buffer.constData());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID &row = table->table[i];
    if (qFromBigEndian<quint32>(&row.dwLocalAddr) == peer.toIPv4Address() &&
        qFromBigEndian<quint16>(&row.dwLocalPort) == peerPort &&
        qFromBigEndian<quint32>(&row.dwRemoteAddr) == local.toIPv4Address() &&
        qFromBigEndian<quint16>(&row.dwRemotePort) == localPort)
      return row.dwOwningPid;
  }
  return 0;
}

QByteArray copySid(PSID sid)
{
  if (!sid || !IsValidSid(sid))
    return QByteArray();
  return QByteArray(static_cast<const char *>(sid), int(GetLengthSid(sid)));
}

QByteArray tokenUser(HANDLE process)
{
  Handle token;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token.handle))
    return QByteArray();
  DWORD size = 0;
  GetTokenInformation(token.handle, TokenUser, nullptr, 0, &size);
  QByteArray buffer(int(size), '\0');
  if (!GetTokenInformation(token.handle, TokenUser, buffer.data(), size, &size))
    return QByteArray();
  return copySid(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid);
}

QByteArray processUser(DWORD pid)
{
  Handle process;
  process.handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  return process.handle ? tokenUser(process.handle) : QByteArray();
}

// The Remote Desktop service names the user of every process, also of those whose token a
// plain user may not open.
QByteArray sessionListUser(DWORD pid)
{
  WTS_PROCESS_INFOW *info = nullptr;
  DWORD count = 0;
  if (!WTSEnumerateProcessesW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &info, &count))
    return QByteArray();
  QByteArray sid;
  for (DWORD i = 0; i < count; ++i) {
    if (info[i].ProcessId == pid)
      sid = copySid(info[i].pUserSid);
  }
  WTSFreeMemory(info);
  return sid;
}

// Session 0 holds the services and, since session isolation, no one's desktop: another user's
// programs run in that user's own session. Installing a service takes an administrator, who
// could read the stored password anyway. So a process we may not look into, in session 0,
// is taken for a service.
bool inServiceSession(DWORD pid)
{
  DWORD session = 0;
  return ProcessIdToSessionId(pid, &session) && session == 0;
}

QString sidText(const QByteArray &sid)
{
  wchar_t *text = nullptr;
  if (!ConvertSidToStringSidW(PSID(sid.constData()), &text))
    return QStringLiteral("an unreadable SID");
  const QString result = QString::fromWCharArray(text);
  LocalFree(text);
  return result;
}

}  // namespace

namespace ListenerOwner {

Finding check(const QHostAddress &local, quint16 localPort, const QHostAddress &peer,
              quint16 peerPort)
{
  const DWORD pid = farEndProcess(local, localPort, peer, peerPort);
  if (pid == 0)
    return Finding{Unknown, QStringLiteral("no process in the TCP table")};
  QByteArray sid = processUser(pid);
  if (sid.isEmpty())
    sid = sessionListUser(pid);
  if (sid.isEmpty()) {
    if (inServiceSession(pid))
      return Finding{Trusted, QStringLiteral("a service, process %1").arg(pid)};
    return Finding{Unknown, QStringLiteral("process %1 of an unknown user").arg(pid)};
  }
  const QByteArray own = processUser(GetCurrentProcessId());
  const bool trusted = (!own.isEmpty() && EqualSid(PSID(sid.data()), PSID(own.data()))) ||
                       IsWellKnownSid(PSID(sid.data()), WinLocalSystemSid);
  return Finding{trusted ? Trusted : Stranger, sidText(sid)};
}

}  // namespace ListenerOwner

#else

namespace ListenerOwner {

// Linux keeps no owner per connection that a plain user may read, but its socket tables name
// the user of every listening socket; the far end of a loopback connection is accepted from one.
Finding check(const QHostAddress &, quint16, const QHostAddress &peer, quint16 peerPort)
{
  QList<uint> uids;
  for (const char *path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    QFile table(QString::fromLatin1(path));
    if (table.open(QIODevice::ReadOnly))
      uids += listenerUids(table.readAll(), peer, peerPort);
  }
  return judgeUids(uids, uint(::geteuid()));
}

}  // namespace ListenerOwner

#endif
