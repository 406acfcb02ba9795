#include "farend.h"

#include <QByteArray>
#include <QHostAddress>
#include <QtEndian>

#include <cstring>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <sddl.h>

#include <vector>
#else
#include <QDir>
#include <QFile>

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// Columns of a row of /proc/net/tcp: "sl local_address rem_address st ... uid timeout inode".
constexpr int LocalColumn = 1;
constexpr int RemoteColumn = 2;
constexpr int StateColumn = 3;
constexpr int UidColumn = 7;
constexpr int InodeColumn = 9;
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

struct Endpoint {
  QHostAddress address;
  int port = -1;
};

Endpoint tableEndpoint(const QByteArray &text)
{
  const QList<QByteArray> parts = text.split(':');
  bool ok = false;
  const quint16 port = parts.value(1).toUShort(&ok, 16);
  if (parts.size() != 2 || !ok)
    return Endpoint();
  return Endpoint{tableAddress(parts.at(0)), port};
}

bool sameAddress(const QHostAddress &a, const QHostAddress &b)
{
  return a.isEqual(b, QHostAddress::ConvertV4MappedToIPv4);
}

bool takesConnectionsFor(const QHostAddress &bound, const QHostAddress &peer)
{
  // A dual-stack socket on "::" takes IPv4 connections too.
  return sameAddress(bound, peer) || bound == QHostAddress(QHostAddress::AnyIPv4) ||
         bound == QHostAddress(QHostAddress::AnyIPv6);
}

QList<QList<QByteArray>> tableRows(const QByteArray &table)
{
  QList<QList<QByteArray>> rows;
  for (const QByteArray &row : table.split('\n')) {
    const QList<QByteArray> columns = row.simplified().split(' ');
    if (columns.size() > InodeColumn)
      rows.append(columns);
  }
  return rows;
}

struct Ends {
  QHostAddress local;
  quint16 localPort = 0;
  QHostAddress peer;
  quint16 peerPort = 0;
};

}  // namespace

namespace FarEnd {

QList<uint> listenerUids(const QByteArray &table, const QHostAddress &peer, quint16 port)
{
  QList<uint> uids;
  for (const QList<QByteArray> &columns : tableRows(table)) {
    const Endpoint bound = tableEndpoint(columns.at(LocalColumn));
    bool uidOk = false;
    const uint uid = columns.at(UidColumn).toUInt(&uidOk);
    if (columns.at(StateColumn) == ListenState && bound.port == port && uidOk &&
        takesConnectionsFor(bound.address, peer))
      uids.append(uid);
  }
  return uids;
}

}  // namespace FarEnd

#ifdef Q_OS_WIN

namespace FarEnd {

QByteArray socketTables()
{
  return QByteArray();
}

// The row of the TCP table whose local end is the peer and whose remote end is us. Addresses
// and ports stand in the table in network order.
qint64 processId(const QHostAddress &local, quint16 localPort, const QHostAddress &peer,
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

namespace {

// The port stands at the same place in both address families' records, in network order.
quint16 portOf(const sockaddr_storage &address)
{
  return qFromBigEndian(reinterpret_cast<const sockaddr_in *>(&address)->sin_port);
}

Ends endsOf(qintptr descriptor)
{
  sockaddr_storage local = {};
  sockaddr_storage peer = {};
  int localSize = sizeof local;
  int peerSize = sizeof peer;
  Ends ends;
  if (getsockname(SOCKET(descriptor), reinterpret_cast<sockaddr *>(&local), &localSize) != 0 ||
      getpeername(SOCKET(descriptor), reinterpret_cast<sockaddr *>(&peer), &peerSize) != 0)
    return ends;
  ends.local = QHostAddress(reinterpret_cast<const sockaddr *>(&local));
  ends.localPort = portOf(local);
  ends.peer = QHostAddress(reinterpret_cast<const sockaddr *>(&peer));
  ends.peerPort = portOf(peer);
  return ends;
}

// Only an account with the system's rights may open the token of another user's process.
void readAccount(qint64 id, Caller *caller)
{
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(id));
  HANDLE token = nullptr;
  if (!process)
    return;
  if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<quint64> buffer(size / sizeof(quint64) + 1);
    if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
      const PSID sid = reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid;
      wchar_t *text = nullptr;
      if (ConvertSidToStringSidW(sid, &text)) {
        caller->account = QString::fromWCharArray(text);
        LocalFree(text);
      }
      wchar_t name[256];
      wchar_t domain[256];
      DWORD nameSize = 256;
      DWORD domainSize = 256;
      SID_NAME_USE use;
      if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use))
        caller->user =
            QString::fromWCharArray(domain) + QLatin1Char('\\') + QString::fromWCharArray(name);
    }
    CloseHandle(token);
  }
  CloseHandle(process);
}

}  // namespace

Caller callerOf(qintptr descriptor)
{
  const Ends ends = endsOf(descriptor);
  Caller caller;
  caller.processId = processId(ends.local, ends.localPort, ends.peer, ends.peerPort);
  if (caller.processId != 0)
    readAccount(caller.processId, &caller);
  return caller;
}

// The creation time in 100 ns steps since 1601; a plain user may open a process of another
// user only rarely, so this is often 0 for the far end.
qint64 processStartTime(qint64 id)
{
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(id));
  if (!process)
    return 0;
  FILETIME creation, exit, kernel, user;
  const bool read = GetProcessTimes(process, &creation, &exit, &kernel, &user);
  CloseHandle(process);
  return read ? qint64((quint64(creation.dwHighDateTime) << 32) | creation.dwLowDateTime) : 0;
}

}  // namespace FarEnd

#else

namespace {

// The row of the socket at `peer`:`peerPort` connected to `local`:`localPort`; empty when none.
QList<QByteArray> connectionRow(const QByteArray &table, const QHostAddress &local,
                                quint16 localPort, const QHostAddress &peer, quint16 peerPort)
{
  for (const QList<QByteArray> &columns : tableRows(table)) {
    const Endpoint near = tableEndpoint(columns.at(LocalColumn));
    const Endpoint far = tableEndpoint(columns.at(RemoteColumn));
    if (near.port == peerPort && far.port == localPort && sameAddress(near.address, peer) &&
        sameAddress(far.address, local))
      return columns;
  }
  return QList<QByteArray>();
}

quint16 portOf(const sockaddr_storage &address)
{
  if (address.ss_family == AF_INET)
    return ntohs(reinterpret_cast<const sockaddr_in *>(&address)->sin_port);
  if (address.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_port);
  return 0;
}

Ends endsOf(qintptr descriptor)
{
  sockaddr_storage local = {};
  sockaddr_storage peer = {};
  socklen_t localSize = sizeof local;
  socklen_t peerSize = sizeof peer;
  Ends ends;
  if (::getsockname(int(descriptor), reinterpret_cast<sockaddr *>(&local), &localSize) != 0 ||
      ::getpeername(int(descriptor), reinterpret_cast<sockaddr *>(&peer), &peerSize) != 0)
    return ends;
  ends.local = QHostAddress(reinterpret_cast<const sockaddr *>(&local));
  ends.localPort = portOf(local);
  ends.peer = QHostAddress(reinterpret_cast<const sockaddr *>(&peer));
  ends.peerPort = portOf(peer);
  return ends;
}

QString userName(uid_t uid)
{
  struct passwd entry;
  struct passwd *found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) != 0 || !found)
    return QString();
  return QString::fromLocal8Bit(found->pw_name);
}

// Only a privileged caller sees the open files of another user's process.
qint64 socketHolder(const QByteArray &inode)
{
  const QByteArray target = "socket:[" + inode + ']';
  const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
  for (const QString &process : processes) {
    bool numeric = false;
    const qint64 id = process.toLongLong(&numeric);
    if (!numeric)
      continue;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(process));
    for (const QString &fd : fds.entryList(QDir::Files | QDir::System)) {
      char link[64];
      const ssize_t size =
          ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), link, sizeof link);
      if (size > 0 && QByteArray(link, int(size)) == target)
        return id;
    }
  }
  return 0;
}

}  // namespace

namespace FarEnd {

QByteArray socketTables()
{
  QByteArray tables;
  for (const char *path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    QFile table(QString::fromLatin1(path));
    if (table.open(QIODevice::ReadOnly))
      tables += table.readAll();
  }
  return tables;
}

qint64 processId(const QHostAddress &local, quint16 localPort, const QHostAddress &peer,
                 quint16 peerPort)
{
  const QList<QByteArray> row = connectionRow(socketTables(), local, localPort, peer, peerPort);
  const QByteArray inode = row.value(InodeColumn);
  return inode.isEmpty() || inode == "0" ? 0 : socketHolder(inode);
}

// The table names the user of every socket to any reader; the process holding it only a
// privileged one sees.
Caller callerOf(qintptr descriptor)
{
  const Ends ends = endsOf(descriptor);
  Caller caller;
  const QList<QByteArray> row =
      connectionRow(socketTables(), ends.local, ends.localPort, ends.peer, ends.peerPort);
  if (row.isEmpty())
    return caller;
  bool ok = false;
  const uint uid = row.at(UidColumn).toUInt(&ok);
  if (ok) {
    caller.uid = uid;
    caller.account = QStringLiteral("uid %1").arg(uid);
    caller.user = userName(uid_t(uid));
  }
  const QByteArray inode = row.at(InodeColumn);
  caller.processId = inode == "0" ? 0 : socketHolder(inode);
  return caller;
}

// Field 22 of /proc/<id>/stat, in clock ticks since boot; the name before it, in parentheses,
// may hold blanks, so the fields are counted after its closing parenthesis.
qint64 processStartTime(qint64 id)
{
  QFile stat(QStringLiteral("/proc/%1/stat").arg(id));
  if (!stat.open(QIODevice::ReadOnly))
    return 0;
  const QByteArray text = stat.readAll();
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  return fields.value(19).toLongLong();
}

}  // namespace FarEnd

#endif
