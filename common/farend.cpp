#include "farend.h"

#include <QByteArray>
#include <QHostAddress>
#include <QtEndian>

#include <cstring>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#else
#include <QDir>
#include <QFile>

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

// The inode of the socket at `peer`:`peerPort` connected to `local`:`localPort`; 0 when none.
QByteArray connectionInode(const QByteArray &table, const QHostAddress &local, quint16 localPort,
                           const QHostAddress &peer, quint16 peerPort)
{
  for (const QList<QByteArray> &columns : tableRows(table)) {
    const Endpoint near = tableEndpoint(columns.at(LocalColumn));
    const Endpoint far = tableEndpoint(columns.at(RemoteColumn));
    if (near.port == peerPort && far.port == localPort && sameAddress(near.address, peer) &&
        sameAddress(far.address, local))
      return columns.at(InodeColumn);
  }
  return QByteArray();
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
  const QByteArray inode = connectionInode(socketTables(), local, localPort, peer, peerPort);
  return inode.isEmpty() || inode == "0" ? 0 : socketHolder(inode);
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
