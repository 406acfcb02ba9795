#ifndef VELMOVPN_FAREND_H
#define VELMOVPN_FAREND_H

#include <QList>
#include <QString>
#include <QtGlobal>

class QByteArray;
class QHostAddress;

// Who holds the far end of a loopback TCP connection, as the system's socket tables show it:
// the client asks before a password goes out, the manager asks who sent a request. Quick: one
// read of the tables, no waiting.
namespace FarEnd {

// A process as the system knows it. The start time tells it from a later process that was
// given the same id; 0 where it cannot be read.
struct Process {
  qint64 id = 0;
  qint64 startTime = 0;
};

// Who sent a request: the process and the account holding the far end of an accepted
// connection. The manager may read every process's account (it runs as the system account);
// anything it cannot read stays empty, 0 or -1.
struct Caller {
  qint64 processId = 0;
  // Linux: the user id of the far end's socket; -1 elsewhere or when unknown.
  qint64 uid = -1;
  // The account as the system names it ("DOMAIN\\user", or a login name), and its identifier
  // (a SID, or "uid N").
  QString user;
  QString account;
};

// The caller at the far end of the connected socket `descriptor`.
Caller callerOf(qintptr descriptor);

// The owners of the listening sockets in one of Linux's socket tables (the text of
// /proc/net/tcp or /proc/net/tcp6) that take connections for `peer`:`port`: those bound to that
// address and those bound to the wildcard address.
QList<uint> listenerUids(const QByteArray &table, const QHostAddress &peer, quint16 port);

// Both of the system's socket tables, IPv4 and IPv6, as Linux prints them; empty elsewhere.
QByteArray socketTables();

// The process holding the socket at `peer`:`peerPort` that is connected to `local`:`localPort`
// (Windows: the TCP table's owning process); 0 when it cannot be told.
qint64 processId(const QHostAddress &local, quint16 localPort, const QHostAddress &peer,
                 quint16 peerPort);

// When process `id` started, in the platform's own units; 0 when it cannot be read (another
// user's process, say).
qint64 processStartTime(qint64 id);

}  // namespace FarEnd

#endif
